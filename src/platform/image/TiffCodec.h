#pragma once

#include <cstdint>
#include <span>

#include "platform/image/Bitmap.h"

// TIFF over libtiff (read only), from memory. Warnings are silenced; errors throw CodecError.
namespace stillory::image::tiff {

// Number of directories (pages) in the file.
int countImages(std::span<const uint8_t> data);

// Decodes the first page: 8-bit stays uint8, 16-bit becomes uint16, alpha kept as straight
// alpha, grey kept grey; the ICC profile tag fills color; the Orientation tag fills
// orientation. Throws CodecError.
DecodedImage decode(std::span<const uint8_t> data);

} // namespace stillory::image::tiff
