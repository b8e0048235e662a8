#include "platform/image/ImageFormat.h"

#include <cstring>

namespace stillory::image {

namespace {

bool startsWith(std::span<const uint8_t> data, const char* signature, size_t length) {
    return data.size() >= length && std::memcmp(data.data(), signature, length) == 0;
}

} // namespace

std::optional<ImageFormat> sniffImageFormat(std::span<const uint8_t> data) {
    if (startsWith(data, "\x89PNG\r\n\x1a\n", 8)) {
        return ImageFormat::png;
    }
    if (startsWith(data, "\xff\xd8\xff", 3)) {
        return ImageFormat::jpeg;
    }
    // Classic TIFF (version 42) and BigTIFF (version 43, 64-bit offsets), either byte order.
    if (startsWith(data, "II*\0", 4) || startsWith(data, "MM\0*", 4) ||
        startsWith(data, "II+\0", 4) || startsWith(data, "MM\0+", 4)) {
        return ImageFormat::tiff;
    }
    // ISO base media: a box of type ftyp first, its major brand names the kind of file.
    if (data.size() >= 12 && std::memcmp(data.data() + 4, "ftyp", 4) == 0) {
        const char* brand = reinterpret_cast<const char*>(data.data() + 8);
        for (const char* heic : {"heic", "heix", "heim", "heis"}) {
            if (std::memcmp(brand, heic, 4) == 0) {
                return ImageFormat::heic;
            }
        }
        // Still-image and image-sequence brands of the HEIF family; whether the file holds
        // one image is judged after the type.
        for (const char* heif : {"mif1", "msf1", "hevc", "hevx"}) {
            if (std::memcmp(brand, heif, 4) == 0) {
                return ImageFormat::heif;
            }
        }
    }
    return std::nullopt;
}

} // namespace stillory::image
