#pragma once

#include <tiffio.h>

#include <QString>

#include <cstdint>
#include <span>

// A TIFF file in memory, opened through libtiff's client procedures: libtiff reads it with
// no file descriptor, and its errors are recorded instead of printed.
namespace stillory::image::tiff {

QString damaged();

// What the client procedures read from.
struct MemoryFile {
    const uint8_t* data = nullptr;
    toff_t size = 0;
    toff_t position = 0;
    bool failed = false; // libtiff reported an error
};

class TiffFile {
public:
    // Opens the first directory; throws CodecError when libtiff cannot read the header.
    explicit TiffFile(std::span<const uint8_t> data);
    ~TiffFile();
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    TIFF* tiff() const { return m_tiff; }
    bool failed() const { return m_file.failed; }

private:
    MemoryFile m_file;
    TIFF* m_tiff = nullptr;
};

} // namespace stillory::image::tiff
