// ImageSource::load on a file of the fuzzer's bytes: every outcome must be an image or an
// Error with a message, within the raster cap.
#include <new>

#include "FuzzInput.h"
#include "media/ImageSource.h"
#include "platform/Error.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    stillory::fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = stillory::fuzz::writeInput(data, size, QStringLiteral("input.png"));
    try {
        const stillory::ImageSource source = stillory::ImageSource::load(path);
        if (source.image.width() <= 0 || source.image.height() <= 0)
            std::abort();
    } catch (const stillory::Error& error) {
        if (error.message().isEmpty())
            std::abort();
    }
    return 0;
}
