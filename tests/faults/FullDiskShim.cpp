// A full disk for one folder, for the fault-injection tests: preloaded (LD_PRELOAD) into the
// program under test, it lets the files below STILLORY_FULL_DISK_FOLDER take
// STILLORY_FULL_DISK_BYTES bytes in all, then fails every further write to them with ENOSPC,
// as a file system that has run out of space does. Other files, terminals and pipes write
// as usual. Covers the calls through which Qt, libpng, libjpeg, libtiff, libheif and FFmpeg
// write: write, pwrite, writev, pwritev, fwrite, copy_file_range and sendfile.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<long long> written{0};

template <typename Function> Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Whether `fd` is a regular file below the full folder.
bool watched(int fd) {
    const char* folder = std::getenv("STILLORY_FULL_DISK_FOLDER");
    if (!folder || !*folder)
        return false;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return false;
    path[length] = '\0';
    const size_t prefix = std::strlen(folder);
    return std::strncmp(path, folder, prefix) == 0 && (path[prefix] == '/' || path[prefix] == 0);
}

// How many of `wanted` bytes still fit; 0 sets ENOSPC.
size_t room(int fd, size_t wanted) {
    if (wanted == 0 || !watched(fd))
        return wanted;
    const char* limitText = std::getenv("STILLORY_FULL_DISK_BYTES");
    const long long limit = limitText ? std::atoll(limitText) : 0;
    long long used = written.load();
    for (;;) {
        const long long left = limit - used;
        if (left <= 0) {
            errno = ENOSPC;
            return 0;
        }
        const auto granted =
            static_cast<long long>(wanted) < left ? static_cast<long long>(wanted) : left;
        if (written.compare_exchange_weak(used, used + granted))
            return size_t(granted);
    }
}

} // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t count) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    const size_t allowed = room(fd, count);
    if (allowed == 0 && count > 0)
        return -1;
    return real(fd, data, allowed);
}

ssize_t pwrite(int fd, const void* data, size_t count, off_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    const size_t allowed = room(fd, count);
    if (allowed == 0 && count > 0)
        return -1;
    return real(fd, data, allowed, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t count, off64_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    const size_t allowed = room(fd, count);
    if (allowed == 0 && count > 0)
        return -1;
    return real(fd, data, allowed, offset);
}

// Vectored writes go all or nothing: enough to look like a full disk.
ssize_t writev(int fd, const struct iovec* vector, int count) {
    static const auto real = next<ssize_t (*)(int, const struct iovec*, int)>("writev");
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += vector[i].iov_len;
    if (total > 0 && room(fd, total) < total) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, vector, count);
}

ssize_t pwritev(int fd, const struct iovec* vector, int count, off_t offset) {
    static const auto real = next<ssize_t (*)(int, const struct iovec*, int, off_t)>("pwritev");
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += vector[i].iov_len;
    if (total > 0 && room(fd, total) < total) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, vector, count, offset);
}

// stdio buffers: what fwrite accepts is what later reaches the file.
size_t fwrite(const void* data, size_t size, size_t items, FILE* stream) {
    static const auto real = next<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
    if (size == 0 || items == 0)
        return real(data, size, items, stream);
    const size_t allowed = room(fileno(stream), size * items) / size;
    if (allowed < items) {
        real(data, size, allowed, stream);
        errno = ENOSPC;
        return allowed;
    }
    return real(data, size, items, stream);
}

ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t count,
                        unsigned flags) {
    static const auto real =
        next<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range");
    const size_t allowed = room(out, count);
    if (allowed == 0 && count > 0)
        return -1;
    return real(in, inOffset, out, outOffset, allowed, flags);
}

ssize_t sendfile(int out, int in, off_t* offset, size_t count) {
    static const auto real = next<ssize_t (*)(int, int, off_t*, size_t)>("sendfile");
    const size_t allowed = room(out, count);
    if (allowed == 0 && count > 0)
        return -1;
    return real(out, in, offset, allowed);
}

} // extern "C"
