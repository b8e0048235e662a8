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

// Deprecated full-range ("J") formats as their plain twins, with the range said explicitly.
AVPixelFormat withoutJpegRange(AVPixelFormat format, bool& fullRange);

// The swscale matrix for a frame: its own, else BT.709 for HD sizes (BT.2020 beside BT.2020
// primaries), BT.601 below, as players assume.
int scaleMatrix(AVColorSpace space, AVColorPrimaries primaries, int width, int height);

// The EXIF orientation (1...8) whose turn or flip is the display transform's (see
// displayTransform): 6 for a phone's portrait movie, shown turned a quarter clockwise.
// Matrices that are not a multiple of a quarter turn snap to the nearest one; translation
// does not matter.
int exifOrientation(const QTransform& transform);

// The frame as RGB (RGBA when its pixel format has alpha) at its stored size, or scaled to
// `width` pixels across (0: the stored width; non-square pixels are made square this way):
// 8-bit for 8-bit SDR sources, 16-bit for deeper ones and for PQ or HLG. The YUV matrix and
// range come from the frame, else from `parameters`; color.cicp carries the primaries and
// transfer when either is specified, and sRGB for SDR frames that leave their colour open or
// give it as BT.601 (how displays show them). `scale` is kept between calls. Throws
// PlatformError.
image::Bitmap frameToBitmap(const AVFrame& frame, const AVCodecParameters& parameters,
                            ScaleContext& scale, int width = 0);

} // namespace stillory::ffmpeg
