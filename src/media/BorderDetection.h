#pragma once

#include <QSizeF>
#include <QString>

#include <functional>
#include <stop_token>
#include <vector>

#include "model/CropMargins.h"
#include "platform/image/Bitmap.h"

namespace stillory {

// What one picture's borders are: runs of whole rows or columns at its edges whose pixels
// all stay within a tolerance of one colour (any flat colour; fully transparent counts as
// flat). `flat` when the whole picture is one such colour: it says nothing about borders.
struct PictureBorders {
    CropMargins margins; // all >= 0, in the picture's pixels
    bool flat = false;
    // The same under a tolerance a quarter as wide: rows and columns that are plainly bars,
    // not dim picture (a dark scene, a fade) that passes for border under the full tolerance.
    CropMargins plain;
    bool operator==(const PictureBorders&) const = default;
};

// The crop that takes the borders away from a source.
struct ContentCrop {
    CropMargins crop;
    int samples = 0;     // pictures that had something to say (not flat)
    bool varies = false; // many samples show plain bars beyond the crop
    bool operator==(const ContentCrop&) const = default;
    bool removesSomething() const { return crop != CropMargins{}; }
};

struct BorderDetection {
    // How far (in 8-bit levels per channel) a border pixel may stray from the border's
    // colour: above film grain and JPEG noise in flat areas, below what picture content is.
    static constexpr int defaultTolerance = 24;
    // Movies are sampled at least this many times, between the first and last 2 %.
    static constexpr int movieSamples = 24;
    // Frames whose crop on an edge goes beyond the least by more than this differ from it.
    static constexpr int64_t varianceAllowance = 4;

    static PictureBorders analyse(const image::Bitmap& picture, int tolerance = defaultTolerance);

    // The crop for a still image (multiple 1), or for any picture with `multiple`: dimensions
    // rounded to the multiple toward keeping picture.
    static ContentCrop forPicture(const image::Bitmap& picture, int64_t multiple);

    // Combines per-frame borders: the least crop on each edge, so that no sampled frame loses
    // picture; flat frames are left out. The crop keeps dimensions that are multiples of
    // `multiple` of `size`, rounding toward keeping picture.
    static ContentCrop combine(const std::vector<PictureBorders>& frames, QSizeF size,
                               int64_t multiple);

    // Samples a movie and combines its frames' borders (multiple 2). `size` is the upright
    // size the crop is for; when empty, the frames' own, told through `frameSize`.
    // `progress` receives 0...1 from the calling thread. Throws PlatformError,
    // VideoExporterFailure (a movie that can't be opened for editing), CancellationError.
    // Blocking: call it off the GUI thread.
    static ContentCrop forMovie(const QString& path, QSizeF size, std::stop_token stop = {},
                                const std::function<void(double)>& progress = {},
                                QSizeF* frameSize = nullptr);

    // The crop's dimensions rounded to `multiple` by giving back rows and columns (margins
    // only shrink, except where the source itself is not a multiple, as in fullImage).
    static CropMargins keepingPicture(CropMargins crop, QSizeF size, int64_t multiple);

private:
    static void sampleMovie(const QString& path, QSizeF& size, std::stop_token stop,
                            const std::function<void(double)>& progress,
                            std::vector<PictureBorders>& frames);
};

} // namespace stillory
