#include "platform/image/Orientation.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace stillory::image {

namespace {

// Where output pixel (x, y) comes from: sx = x0 + xx * x + xy * y, sy = y0 + yx * x + yy * y.
struct SourceMap {
    int x0, xx, xy;
    int y0, yx, yy;
};

SourceMap sourceMap(int orientation, int w, int h) {
    switch (orientation) {
    case 2: // mirrored horizontally
        return {w - 1, -1, 0, 0, 0, 1};
    case 3: // rotated 180°
        return {w - 1, -1, 0, h - 1, 0, -1};
    case 4: // mirrored vertically
        return {0, 1, 0, h - 1, 0, -1};
    case 5: // transposed
        return {0, 0, 1, 0, 1, 0};
    case 6: // to be rotated 90° clockwise
        return {0, 0, 1, h - 1, -1, 0};
    case 7: // transversed
        return {w - 1, 0, -1, h - 1, -1, 0};
    case 8: // to be rotated 90° counter-clockwise
        return {w - 1, 0, -1, 0, 1, 0};
    default:
        return {0, 1, 0, 0, 0, 1};
    }
}

// Walks the output in square tiles: a quarter turn reads the source down its columns, and
// a tile keeps those reads within a few cache lines (a 200-megapixel photo turned row by row
// spends its time waiting on memory).
template <size_t PixelBytes> void remap(const Bitmap& in, Bitmap& out, int orientation) {
    constexpr int tile = 64;
    const SourceMap m = sourceMap(orientation, in.width(), in.height());
    const ptrdiff_t stride = ptrdiff_t(in.stride());
    const ptrdiff_t stepX = ptrdiff_t(m.xx) * ptrdiff_t(PixelBytes) + ptrdiff_t(m.yx) * stride;
    for (int ty = 0; ty < out.height(); ty += tile) {
        const int yEnd = std::min(out.height(), ty + tile);
        for (int tx = 0; tx < out.width(); tx += tile) {
            const int xEnd = std::min(out.width(), tx + tile);
            for (int y = ty; y < yEnd; ++y) {
                const int sx = m.x0 + m.xx * tx + m.xy * y;
                const int sy = m.y0 + m.yx * tx + m.yy * y;
                const uint8_t* src = in.row(sy) + size_t(sx) * PixelBytes;
                uint8_t* dst = out.row(y) + size_t(tx) * PixelBytes;
                for (int x = tx; x < xEnd; ++x, dst += PixelBytes, src += stepX) {
                    std::memcpy(dst, src, PixelBytes);
                }
            }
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
