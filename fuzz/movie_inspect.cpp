// VideoSource::inspect on a file of the fuzzer's bytes: the asset, the track description and
// the frame index (every frame's time). Every outcome must be a movie with frames or an Error
// with a message.
#include "FuzzInput.h"
#include "media/VideoSource.h"
#include "platform/Error.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    stillory::fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = stillory::fuzz::writeInput(data, size, QStringLiteral("input.mov"));
    try {
        const stillory::VideoSource source = stillory::VideoSource::inspect(path);
        if (source.sourceSize.isEmpty())
            std::abort();
    } catch (const stillory::Error& error) {
        if (error.message().isEmpty())
            std::abort();
    }
    return 0;
}
