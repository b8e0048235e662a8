#pragma once

#include "platform/image/Bitmap.h"

namespace stillory::image {

// Turns stored pixels upright for an EXIF orientation (1...8), at full resolution.
// Orientation 1 (or any value outside 2...8) returns the bitmap itself, uncopied.
Bitmap applyOrientation(const Bitmap& bitmap, int orientation);

} // namespace stillory::image
