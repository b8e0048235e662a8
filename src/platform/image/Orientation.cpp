#include "platform/image/Orientation.h"

#include <cstring>

namespace stillory::image {

namespace {

template <size_t PixelBytes> void remap(const Bitmap& in, Bitmap& out, int orientation) {
    const int w = in.width();
    const int h = in.height();
    for (int y = 0; y < out.height(); ++y) {
        uint8_t* dst = out.row(y);
        for (int x = 0; x < out.width(); ++x, dst += PixelBytes) {
            int sx = x;
            int sy = y;
            switch (orientation) {
            case 2: // mirrored horizontally
                sx = w - 1 - x;
                break;
            case 3: // rotated 180°
                sx = w - 1 - x;
                sy = h - 1 - y;
                break;
            case 4: // mirrored vertically
                sy = h - 1 - y;
                break;
            case 5: // transposed
                sx = y;
                sy = x;
                break;
            case 6: // to be rotated 90° clockwise
                sx = y;
                sy = h - 1 - x;
                break;
            case 7: // transversed
                sx = w - 1 - y;
                sy = h - 1 - x;
                break;
            case 8: // to be rotated 90° counter-clockwise
                sx = w - 1 - y;
                sy = x;
                break;
            default:
                break;
            }
            std::memcpy(dst, in.row(sy) + size_t(sx) * PixelBytes, PixelBytes);
        }
    }
}

} // namespace

Bitmap applyOrientation(const Bitmap& bitmap, int orientation) {
    if (orientation < 2 || orientation > 8) {
        return bitmap;
    }
    const bool swaps = orientation >= 5;
    Bitmap out(swaps ? bitmap.height() : bitmap.width(), swaps ? bitmap.width() : bitmap.height(),
               bitmap.channels(), bitmap.format());
    out.color = bitmap.color;
    out.headroom = bitmap.headroom;
    switch (bitmap.bytesPerPixel()) {
    case 1:
        remap<1>(bitmap, out, orientation);
        break;
    case 2:
        remap<2>(bitmap, out, orientation);
        break;
    case 3:
        remap<3>(bitmap, out, orientation);
        break;
    case 4:
        remap<4>(bitmap, out, orientation);
        break;
    case 6:
        remap<6>(bitmap, out, orientation);
        break;
    default:
        remap<8>(bitmap, out, orientation);
        break;
    }
    return out;
}

} // namespace stillory::image
