#pragma once

// Private to the media layer: decoded video frames to bitmaps.

#include "platform/image/Bitmap.h"
#include "platform/media/FFmpeg.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <QImage>
#include <QSize>
#include <QTransform>

#include <array>
#include <functional>
#include <memory>

namespace stillory::ffmpeg {

struct ScaleContextFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using ScaleContext = std::unique_ptr<SwsContext, ScaleContextFree>;

// How a picture that FFmpeg writes into is laid out. swscale (like decoders and filters)
// stores whole SIMD blocks, so it writes past the last pixel of a line, and of the last line,
// of a tightly sized buffer: every line here starts aligned and is padded to the alignment,
// as av_frame_get_buffer pads them, and spare bytes follow each plane, as av_image_alloc
// leaves them. `bytes` covers the planes and their spare bytes.
struct PictureLayout {
    static constexpr int alignment = 64; // the widest SIMD store (AVX-512)
    std::array<int, 4> linesize{};
    std::array<size_t, 4> offset{};
    size_t bytes = 0;
};
// Throws PlatformError for sizes or formats that have no layout.
PictureLayout pictureLayout(AVPixelFormat format, QSize size);

// Where converted pixels go: a frame of `format` and `size` whose buffer (buf[0]) holds the
// planes as pictureLayout lays them out. Tests hand the converters guarded memory this way.
using PictureAllocator = std::function<Frame(AVPixelFormat format, QSize size)>;
// FFmpeg's own allocator (aligned, reference counted); throws std::bad_alloc.
Frame allocatePicture(AVPixelFormat format, QSize size);
// A frame of `format` and `size` over `buffer` (at least pictureLayout's bytes, aligned);
// takes the reference.
Frame pictureOver(AVBufferRef* buffer, AVPixelFormat format, QSize size);

// The picture's first plane as an image of `format` that shares its pixels: no copy; the
// buffer is released with the last copy of the image, from whichever thread drops it.
QImage wrapPicture(Frame picture, QImage::Format format);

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
// PlatformError. `rough` trades exactness for speed where only rough colours matter (border
// analysis): nearest samples and 8 bits whatever the source's depth.
image::Bitmap frameToBitmap(const AVFrame& frame, const AVCodecParameters& parameters,
                            ScaleContext& scale, int width = 0,
                            const PictureAllocator& allocate = allocatePicture, bool rough = false);

} // namespace stillory::ffmpeg
