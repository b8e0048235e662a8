#pragma once

#include <QByteArray>

#include <vector>

#include "platform/image/Bitmap.h"

namespace stillory::image {

// Floating-point samples that hold light, as float TIFFs store them: interleaved, 1 (grey)
// or 3 (RGB) colours and an optional alpha.
struct FloatPixels {
    std::vector<float> samples;
    int width = 0;
    int height = 0;
    int colors = 3;
    bool alpha = false;
    bool premultiplied = false;
};

// The bitmap for such samples. Negative and NaN values are 0, infinities the largest half
// float. With every colour sample within 0...1 the result is uint16: the samples as they are
// under `profile` when it fits them, else (untagged data is linear BT.709) encoded with the
// sRGB curve. Beyond 1 the result is float16 linear BT.709 RGB(A) (converted out of `profile`
// when it fits, which sets convertedFromProfile), cicp {BT.709, linear}, headroom = the
// largest colour value.
Bitmap bitmapFromLight(FloatPixels pixels, const QByteArray& profile, bool& convertedFromProfile);

} // namespace stillory::image
