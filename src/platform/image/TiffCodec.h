#pragma once

#include <cstdint>
#include <span>

#include "platform/image/Bitmap.h"

// TIFF over libtiff (read only), from memory. Warnings are silenced; errors throw CodecError.
namespace stillory::image::tiff {

// Number of pages: directories of the main chain that hold a full-resolution image (not a
// reduced-resolution copy or a transparency mask; SubIFDs are never pages). A file whose
// directories are all such copies counts as one image, its first directory. Counting stops
// at 2.
int countImages(std::span<const uint8_t> data);

// Decodes the first page: 8-bit stays uint8, 16-bit becomes uint16, other depths of grey or
// RGB are scaled to uint8 (below 8 bits) or uint16 (above), alpha kept as straight alpha, grey
// kept grey; the ICC profile tag fills color; the Orientation tag fills orientation.
// CIELab becomes sRGB of the same depth.
// CMYK with a CMYK profile is converted through it into RGB (the profile of
// transforms::cmykTargetProfile(); the file's profile in convertedFrom).
// Floating-point samples (16, 32 or 64 bits) are light: with all colour samples within
// 0...1 they become uint16, encoded with the sRGB curve when untagged (untagged float data
// is linear BT.709) or kept as they are under the file's profile; beyond 1 they become
// float16 linear BT.709 RGB(A) (converted out of the file's profile when there is one) with
// headroom = the largest value. Throws CodecError.
DecodedImage decode(std::span<const uint8_t> data);

} // namespace stillory::image::tiff
