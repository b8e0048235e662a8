#pragma once

#include <cstdint>
#include <span>

#include "platform/image/Bitmap.h"

// HEIC and HEIF over libheif, from memory.
namespace stillory::image::heif {

// Top-level images in the file; a file that holds an image sequence counts as 2 or more.
int countImages(std::span<const uint8_t> data);

// Decodes the primary image with its transformations (rotation, mirror, clean aperture)
// applied by libheif: 8-bit to uint8 RGB(A), 10- and 12-bit to uint16 RGB(A) scaled to
// the full 16-bit range. nclx fills color.cicp, an ICC profile color.iccProfile.
// orientation is always 1. Throws CodecError.
DecodedImage decode(std::span<const uint8_t> data);

} // namespace stillory::image::heif
