#pragma once

// Private to the media layer: decoded video frames to bitmaps.

#include "platform/image/Bitmap.h"
#include "platform/media/FFmpeg.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <QTransform>

#include <memory>

namespace stillory::ffmpeg {

struct ScaleContextFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using ScaleContext = std::unique_ptr<SwsContext, ScaleContextFree>;

// The EXIF orientation (1...8) whose turn or flip is the display transform's (see
// displayTransform): 6 for a phone's portrait movie, shown turned a quarter clockwise.
// Matrices that are not a multiple of a quarter turn snap to the nearest one; translation
// does not matter.
int exifOrientation(const QTransform& transform);

// The frame as RGB (RGBA when its pixel format has alpha) at its stored size: 8-bit for
// 8-bit SDR sources, 16-bit for deeper ones and for PQ or HLG. The YUV matrix and range come
// from the frame, else from `parameters`; color.cicp carries the primaries and transfer when
// either is specified. `scale` is kept between calls. Throws PlatformError.
image::Bitmap frameToBitmap(const AVFrame& frame, const AVCodecParameters& parameters,
                            ScaleContext& scale);

} // namespace stillory::ffmpeg
