#pragma once

#include <cstdint>

#include "platform/image/Bitmap.h"
#include "platform/image/GainMapXmp.h"

// The maths of a gain-map JPEG: an SDR rendition and its gain map turned into HDR, and HDR
// split into the two.
namespace stillory::image::gainmap {

// HDR at full capacity from an 8-bit SDR rendition (grey or RGB) and its 8-bit gain map
// (grey or RGB, any size: sampled bilinearly): float16 RGB, linear, 1.0 = SDR white.
Bitmap applyGainMap(const Bitmap& sdr, const Bitmap& map, const Metadata& metadata);

struct Rendition {
    Bitmap sdr; // 8-bit RGB, sRGB transfer, in `primaries`, with its ICC profile
    Bitmap map; // 8-bit grey, one gain per pixel
    Metadata metadata;
    uint8_t primaries = Cicp::bt709;
};

// Splits linear float16 RGB(A) (1.0 = SDR white, primaries from hdr.color.cicp) into a
// tone-mapped SDR rendition and the luminance gain map that restores the HDR.
Rendition split(const Bitmap& hdr);

} // namespace stillory::image::gainmap
