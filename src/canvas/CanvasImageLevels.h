#pragma once

#include <QImage>

#include <vector>

#include "platform/image/Bitmap.h"

namespace stillory {

// A still image prepared for display: the full-size picture in a format the painter draws
// directly, and pre-scaled levels, each half the size of the one before, down to a few hundred
// pixels. Panning and zooming a 24-megapixel image then never rescales the whole raster.
//
// 8-bit rasters are shown without a copy (the full-size picture shares the bitmap's pixels);
// 16-bit and HDR rasters are converted once, HDR tone-mapped to SDR. The levels together cost
// about a third of the full-size picture.
struct CanvasImageLevels {
    QImage full;
    std::vector<QImage> levels; // levels[0] is half of `full`, levels[1] a quarter, ...

    bool isNull() const { return full.isNull(); }

    // The full-size picture alone, when it can be had without converting (8-bit rasters);
    // null otherwise. Cheap: meant for the GUI thread.
    static QImage wrap(const image::Bitmap& bitmap);
    // Everything: blocking, meant for a worker thread.
    static CanvasImageLevels build(const image::Bitmap& bitmap);

    // The picture to draw at `deviceScale` device pixels per source pixel, with its own scale
    // relative to the source (1 for the full size, 0.5 for the first level ...).
    const QImage& pick(double deviceScale, double* levelScale) const;
};

} // namespace stillory
