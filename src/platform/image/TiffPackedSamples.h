#pragma once

#include <tiffio.h>

#include <cstdint>
#include <functional>

#include "platform/image/Bitmap.h"

// Unsigned integer samples of depths other than 8 and 16 (1 to 15 bits: 12-bit scans and
// camera files, 2- and 4-bit grey with alpha), which libtiff hands over packed and its RGBA
// reader does not take.
namespace stillory::image::tiff {

struct PackedLayout {
    uint32_t width = 0;
    uint32_t height = 0;
    int samples = 1; // samples per pixel in the file
    int bits = 1;    // 1...15
    bool separatePlanes = false;
};

// Reads the current directory's strips or tiles into a bitmap of `channels` (the first
// samples; the rest are dropped), scaled to 8 bits for depths below 8 and to 16 bits above.
// `failed` tells whether libtiff reported an error. Throws CodecError for damaged data.
Bitmap readPackedSamples(TIFF* tiff, const PackedLayout& layout, int channels,
                         const std::function<bool()>& failed);

} // namespace stillory::image::tiff
