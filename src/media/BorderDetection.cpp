#include "media/BorderDetection.h"

#include <QPoint>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/Error.h"
#include "media/VideoTrackInfo.h"
#include "platform/media/KeyFrameSampler.h"
#include "platform/media/MediaAsset.h"

namespace stillory {

namespace {

using image::Bitmap;
using image::SampleFormat;

// Reads samples of any depth on one 16-bit scale, so that one tolerance serves them all.
class Samples {
public:
    Samples(const Bitmap& picture, int tolerance)
        : m_picture(picture), m_channels(picture.channels()),
          m_alpha(picture.hasAlpha() ? picture.channels() - 1 : -1),
          m_colourChannels(picture.hasAlpha() ? picture.channels() - 1 : picture.channels()),
          m_tolerance(tolerance * 257) {}

    int value(int x, int y, int channel) const {
        const uint8_t* row = m_picture.row(y);
        const size_t index = size_t(x) * size_t(m_channels) + size_t(channel);
        switch (m_picture.format()) {
        case SampleFormat::uint8:
            return row[index] * 257;
        case SampleFormat::uint16: {
            uint16_t v;
            std::memcpy(&v, row + index * 2, 2);
            return v;
        }
        case SampleFormat::float16: {
            uint16_t v;
            std::memcpy(&v, row + index * 2, 2);
            const float f = std::clamp(image::halfToFloat(v), 0.0f, 1.0f);
            return int(std::lround(f * 65535.0f));
        }
        }
        return 0;
    }

    bool transparent(int x, int y) const {
        return m_alpha >= 0 && value(x, y, m_alpha) <= m_tolerance;
    }

    // A border's colour: its outermost line's mean, or transparency when the line is all
    // transparent.
    struct Reference {
        bool transparent = false;
        std::array<int, 4> colour{};
    };

    // The pixels of a line: `count` of them from (x, y) stepping by (dx, dy).
    Reference reference(int x, int y, int dx, int dy, int count) const {
        Reference ref;
        ref.transparent = m_alpha >= 0;
        std::array<int64_t, 4> sums{};
        for (int i = 0; i < count; ++i, x += dx, y += dy) {
            ref.transparent = ref.transparent && transparent(x, y);
            for (int c = 0; c < m_channels; ++c) {
                sums[size_t(c)] += value(x, y, c);
            }
        }
        for (int c = 0; c < m_channels; ++c) {
            ref.colour[size_t(c)] = int(sums[size_t(c)] / std::max(1, count));
        }
        return ref;
    }

    bool matches(const Reference& ref, int x, int y, int dx, int dy, int count) const {
        if (m_picture.format() == SampleFormat::uint8) {
            return matches8(ref, x, y, dx, dy, count);
        }
        for (int i = 0; i < count; ++i, x += dx, y += dy) {
            if (ref.transparent) {
                if (!transparent(x, y)) {
                    return false;
                }
                continue;
            }
            for (int c = 0; c < m_channels; ++c) {
                if (std::abs(value(x, y, c) - ref.colour[size_t(c)]) > m_tolerance) {
                    return false;
                }
            }
        }
        return true;
    }

    int colourChannels() const { return m_colourChannels; }

private:
    // The common case in one plain loop over the bytes: a movie frame's rows are long.
    bool matches8(const Reference& ref, int x, int y, int dx, int dy, int count) const {
        const auto channels = ptrdiff_t(m_channels);
        const ptrdiff_t step = dx * channels + dy * ptrdiff_t(m_picture.stride());
        const uint8_t* p = m_picture.row(y) + x * channels;
        if (ref.transparent) {
            for (int i = 0; i < count; ++i, p += step) {
                if (p[m_alpha] * 257 > m_tolerance) {
                    return false;
                }
            }
            return true;
        }
        for (int i = 0; i < count; ++i, p += step) {
            for (ptrdiff_t c = 0; c < channels; ++c) {
                const int difference = p[c] * 257 - ref.colour[size_t(c)];
                if (difference > m_tolerance || difference < -m_tolerance) {
                    return false;
                }
            }
        }
        return true;
    }

    const Bitmap& m_picture;
    int m_channels;
    int m_alpha;
    int m_colourChannels;
    int m_tolerance;
};

// How many lines from one edge inward are border: lines start at `first` and move by
// `inward`; each line has `count` pixels along `along`.
int borderRun(const Samples& samples, QPoint first, QPoint inward, QPoint along, int count,
              int lines) {
    const Samples::Reference ref =
        samples.reference(first.x(), first.y(), along.x(), along.y(), count);
    int run = 0;
    QPoint start = first;
    while (run < lines && samples.matches(ref, start.x(), start.y(), along.x(), along.y(), count)) {
        ++run;
        start += inward;
    }
    return run;
}

// Gives back rows or columns from the larger of two margins (or shrinks at the far end
// when there is nothing to give back) until `extent` minus both is a multiple.
void roundExtent(int64_t extent, int64_t& first, int64_t& second, int64_t multiple) {
    int64_t remainder = (extent - first - second) % multiple;
    if (remainder == 0) {
        return;
    }
    int64_t grow = multiple - remainder;
    while (grow > 0 && (first > 0 || second > 0)) {
        int64_t& larger = first >= second ? first : second;
        const int64_t give = std::min(grow, larger);
        larger -= give;
        grow -= give;
    }
    if (grow > 0) {
        // The whole extent is kept and still not a multiple: trim the far end, as the
        // full-frame crop does.
        second += (extent - first - second) % multiple;
    }
}

} // namespace

namespace {

// Borders under one tolerance; false when the picture is all border.
bool measure(const Bitmap& picture, int tolerance, CropMargins& margins) {
    const Samples samples(picture, tolerance);
    const int w = picture.width();
    const int h = picture.height();
    const int top = borderRun(samples, {0, 0}, {0, 1}, {1, 0}, w, h);
    const int bottom = borderRun(samples, {0, h - 1}, {0, -1}, {1, 0}, w, h);
    if (top + bottom >= h) {
        return false;
    }
    const int rows = h - top - bottom;
    const int left = borderRun(samples, {0, top}, {1, 0}, {0, 1}, rows, w);
    const int right = borderRun(samples, {w - 1, top}, {-1, 0}, {0, 1}, rows, w);
    if (left + right >= w) {
        return false;
    }
    margins = {left, top, right, bottom};
    return true;
}

} // namespace

PictureBorders BorderDetection::analyse(const Bitmap& picture, int tolerance) {
    PictureBorders result;
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0 ||
        !measure(picture, tolerance, result.margins)) {
        result.flat = true;
        result.margins = {};
        return result;
    }
    // Within the looser run, so it always exists.
    measure(picture, tolerance / 4, result.plain);
    return result;
}

CropMargins BorderDetection::keepingPicture(CropMargins crop, QSizeF size, int64_t multiple) {
    multiple = std::max<int64_t>(1, multiple);
    for (CropMargins::Edge edge : CropMargins::allEdges) {
        crop[edge] = std::max<int64_t>(0, crop[edge]);
    }
    roundExtent(int64_t(size.width()), crop.left, crop.right, multiple);
    roundExtent(int64_t(size.height()), crop.top, crop.bottom, multiple);
    return crop;
}

ContentCrop BorderDetection::forPicture(const Bitmap& picture, int64_t multiple) {
    return combine({analyse(picture)}, QSizeF(picture.width(), picture.height()), multiple);
}

ContentCrop BorderDetection::combine(const std::vector<PictureBorders>& frames, QSizeF size,
                                     int64_t multiple) {
    ContentCrop result;
    CropMargins least;
    for (const PictureBorders& frame : frames) {
        if (frame.flat) {
            continue;
        }
        for (CropMargins::Edge edge : CropMargins::allEdges) {
            least[edge] = result.samples == 0 ? frame.margins[edge]
                                              : std::min(least[edge], frame.margins[edge]);
        }
        ++result.samples;
    }
    // Borders vary when a good share of the frames (a quarter) show plain bars beyond the least
    // crop; dim picture (a fade, a dark scene) and a few odd frames do not make it so.
    for (CropMargins::Edge edge : CropMargins::allEdges) {
        int wider = 0;
        for (const PictureBorders& frame : frames) {
            wider += !frame.flat && frame.plain[edge] - least[edge] > varianceAllowance;
        }
        result.varies = result.varies || (result.samples > 0 && wider * 4 >= result.samples);
    }
    result.crop = keepingPicture(result.samples > 0 ? least : CropMargins{}, size, multiple);
    return result;
}

ContentCrop BorderDetection::forMovie(const QString& path, QSizeF size, std::stop_token stop,
                                      const std::function<void(double)>& progress,
                                      QSizeF* frameSize) {
    // A movie the window refuses to open is refused here in the same words (an encrypted
    // one, say), not as a decoding failure or as one without frames.
    const auto refuseAsTheWindowDoes = [&] { videotrack::geometry(*MediaAsset::open(path)); };
    std::vector<PictureBorders> frames;
    try {
        sampleMovie(path, size, stop, progress, frames);
    } catch (const PlatformError&) {
        refuseAsTheWindowDoes();
        throw;
    }
    if (frames.empty()) {
        refuseAsTheWindowDoes();
    }
    if (frameSize) {
        *frameSize = size;
    }
    return combine(frames, size, 2);
}

void BorderDetection::sampleMovie(const QString& path, QSizeF& size, std::stop_token stop,
                                  const std::function<void(double)>& progress,
                                  std::vector<PictureBorders>& frames) {
    KeyFrameSampler sampler(path);
    const double duration = sampler.duration();
    for (int i = 0; i < movieSamples; ++i) {
        // Spread evenly between the first and last 2 %, where fades and titles sit.
        const double at = duration * (0.02 + 0.96 * (i + 0.5) / movieSamples);
        if (std::optional<Bitmap> frame = sampler.frameNear(at, stop)) {
            if (size.isEmpty()) {
                size = QSizeF(frame->width(), frame->height());
            }
            PictureBorders borders = analyse(*frame);
            // Margins belong to the size the caller shows; scale if a stream says otherwise,
            // rounding toward keeping picture.
            const double sx = size.width() / frame->width();
            const double sy = size.height() / frame->height();
            if (sx != 1.0 || sy != 1.0) {
                for (CropMargins* m : {&borders.margins, &borders.plain}) {
                    *m = {int64_t(double(m->left) * sx), int64_t(double(m->top) * sy),
                          int64_t(double(m->right) * sx), int64_t(double(m->bottom) * sy)};
                }
            }
            frames.push_back(borders);
        }
        if (progress) {
            progress(double(i + 1) / movieSamples);
        }
    }
}

} // namespace stillory
