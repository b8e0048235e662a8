/*
 * Turns decoded frames into display images. convert picks the stored size, transposed when the
 * orientation swaps axes. It then either tone-maps PQ and HLG frames through 16-bit RGB in
 * toneMapped, or has swscale write 8-bit RGBA straight into an allocated picture. Both paths call
 * configure, which rebuilds the swscale context only when the Setup differs from the last one. The
 * image is turned upright by the EXIF orientation last.
 */
#include "platform/media/PlayerConversion.h"

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/image/ColorMath.h"
#include "platform/media/FrameConversion.h"

namespace stillory::ffmpeg {

namespace {

// Turns stored pixels upright for an EXIF orientation, exactly (quarter turns and mirrors).
QImage upright(const QImage& image, int orientation) {
    // Orientations 5 to 8 swap width and height, which is why convert transposes the requested
    // size for them; any value outside 2 to 8, 1 included, returns the image as it is.
    switch (orientation) {
    case 2:
        return image.mirrored(true, false);
    case 3:
        return image.mirrored(true, true);
    case 4:
        return image.mirrored(false, true);
    case 5:
        return image.transformed(QTransform().rotate(90)).mirrored(true, false);
    case 6:
        return image.transformed(QTransform().rotate(90));
    case 7:
        return image.transformed(QTransform().rotate(90)).mirrored(false, true);
    case 8:
        return image.transformed(QTransform().rotate(270));
    default:
        return image;
    }
}

// Linear light relative to reference white, squeezed into 0...1: unchanged up to a knee,
// then a Reinhard-type shoulder that approaches 1 (continuous in value and slope).
float toneCurve(float x) {
    // Both pieces meet at the knee with value 0.8 and slope 1. For example, x = 1.8 gives t = 5
    // and 0.8 + 0.2 × 5/6 ≈ 0.967. Negative light clamps to 0.
    constexpr float knee = 0.8f;
    if (x <= knee) {
        return std::max(x, 0.0f);
    }
    const float t = (x - knee) / (1.0f - knee);
    return knee + (1.0f - knee) * t / (1.0f + t);
}

// The display table has displaySteps + 1 entries, so a curve value of exactly 1 maps to the last
// entry.
constexpr int displaySteps = 4096;

} // namespace

PlayerFrameConverter::PlayerFrameConverter(const AVStream& stream, PictureAllocator allocate)
    : m_parameters(*stream.codecpar), m_orientation(exifOrientation(displayTransform(&stream))),
      m_sampleAspect(sampleAspect(&stream)), m_allocate(std::move(allocate)) {}

void PlayerFrameConverter::configure(const AVFrame& frame, QSize stored, AVPixelFormat target) {
    // Setting the colour details rebuilds swscale's tables, which costs more than converting
    // a frame: done only when something changed.
    const Setup setup{frame.width, frame.height,     frame.format,      stored,
                      target,      frame.colorspace, frame.color_range, frame.color_primaries};
    // A null m_scale forces a build on the first frame even when the default Setup happens to
    // compare equal.
    if (m_scale && setup == m_setup) {
        return;
    }
    m_setup = setup;
    bool fullRange = false;
    // fullRange may be set here from a JPEG-range format and is later also set by a JPEG colour
    // range.
    const AVPixelFormat source = withoutJpegRange(AVPixelFormat(frame.format), fullRange);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(source);
    // Hardware frames and empty frames throw before any context is made.
    if (!desc || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) || frame.width <= 0 || frame.height <= 0) {
        throw PlatformError(QStringLiteral("The video frame’s pixels couldn’t be converted."));
    }
    // Point sampling when only the format changes, bilinear when the size changes too.
    const bool scaling = stored != QSize(frame.width, frame.height);
    // m_scale gives up the old context so sws_getCachedContext can reuse or free it, then takes
    // ownership of the result.
    m_scale.reset(sws_getCachedContext(
        m_scale.release(), frame.width, frame.height, source, stored.width(), stored.height(),
        target, scaling ? SWS_BILINEAR : SWS_POINT, nullptr, nullptr, nullptr));
    if (!m_scale) {
        throw PlatformError(QStringLiteral("The video frame’s pixels couldn’t be converted."));
    }
    // Only non-RGB, non-palette sources get matrix and range details; unspecified frame values
    // fall back to the stream's parameters.
    if (!(desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL))) {
        const AVColorPrimaries primaries = frame.color_primaries != AVCOL_PRI_UNSPECIFIED
                                               ? frame.color_primaries
                                               : m_parameters.color_primaries;
        const AVColorSpace matrix =
            frame.colorspace != AVCOL_SPC_UNSPECIFIED ? frame.colorspace : m_parameters.color_space;
        const AVColorRange range = frame.color_range != AVCOL_RANGE_UNSPECIFIED
                                       ? frame.color_range
                                       : m_parameters.color_range;
        fullRange = fullRange || range == AVCOL_RANGE_JPEG;
        // The destination is full range, with brightness 0 and contrast and saturation of 1 in
        // 16.16 fixed point.
        sws_setColorspaceDetails(
            m_scale.get(),
            sws_getCoefficients(scaleMatrix(matrix, primaries, frame.width, frame.height)),
            fullRange ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    }
}

QImage PlayerFrameConverter::convert(const AVFrame& frame, QSize size) {
    const bool swaps = m_orientation >= 5;
    // Without a size asked for, frames come out at their shape with square pixels.
    QSize stored = size.isEmpty()
                       ? QSize(squarePixelWidth(frame.width, m_sampleAspect), frame.height)
                       : (swaps ? size.transposed() : size);
    // Each side is kept within 1 to 16384, so a request of 20000×10 becomes 16384×10.
    stored = stored.boundedTo(QSize(16384, 16384)).expandedTo(QSize(1, 1));

    const AVColorTransferCharacteristic transfer =
        frame.color_trc != AVCOL_TRC_UNSPECIFIED ? frame.color_trc : m_parameters.color_trc;
    const AVColorPrimaries primaries = frame.color_primaries != AVCOL_PRI_UNSPECIFIED
                                           ? frame.color_primaries
                                           : m_parameters.color_primaries;
    QImage image;
    // Only PQ and HLG transfers are tone-mapped; every other transfer converts directly to 8 bits.
    if (transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67) {
        image = toneMapped(frame, stored, transfer == AVCOL_TRC_SMPTE2084, primaries);
    } else {
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(frame.format));
        const bool alpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
        // RGBA bytes; without alpha in the source swscale writes it opaque. The image wraps
        // the padded picture swscale writes, so a played frame is not copied again.
        configure(frame, stored, AV_PIX_FMT_RGBA);
        Frame picture = m_allocate(AV_PIX_FMT_RGBA, stored);
        // sws_scale returns the number of output rows written; anything short of the stored height
        // is treated as failure.
        if (sws_scale(m_scale.get(), frame.data, frame.linesize, 0, frame.height, picture->data,
                      picture->linesize) != stored.height()) {
            throw PlatformError(QStringLiteral("The video frame’s pixels couldn’t be converted."));
        }
        image = wrapPicture(std::move(picture),
                            alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    }
    return upright(image, m_orientation);
}

QImage PlayerFrameConverter::toneMapped(const AVFrame& frame, QSize stored, bool pq,
                                        AVColorPrimaries primaries) {
    namespace color = image::color;
    // The table is indexed by the 16-bit codes RGB48 yields and is rebuilt only when the transfer
    // switches between PQ and HLG.
    if (m_toLinear.empty() || m_tableIsPq != pq) {
        m_toLinear.resize(65536);
        for (size_t code = 0; code < m_toLinear.size(); ++code) {
            const float signal = float(code) / 65535.0f;
            m_toLinear[code] = pq ? color::pqToLinear(signal) : color::hlgToLinear(signal);
        }
        m_tableIsPq = pq;
    }
    if (m_toDisplay.empty()) {
        m_toDisplay.resize(displaySteps + 1);
        for (int i = 0; i <= displaySteps; ++i) {
            // Entry i holds the 8-bit sRGB value of linear light i/4096.
            const float encoded = color::linearToSrgb(float(i) / displaySteps);
            m_toDisplay[size_t(i)] = uint8_t(std::lround(std::clamp(encoded, 0.0f, 1.0f) * 255));
        }
    }
    configure(frame, stored, AV_PIX_FMT_RGB48);
    const int width = stored.width();
    const int height = stored.height();
    // The 16-bit scratch picture is reallocated only when the stored size changes.
    if (!m_deep || m_deep->width != width || m_deep->height != height) {
        m_deep.reset();
        m_deep = m_allocate(AV_PIX_FMT_RGB48, stored);
    }
    if (sws_scale(m_scale.get(), frame.data, frame.linesize, 0, frame.height, m_deep->data,
                  m_deep->linesize) != height) {
        throw PlatformError(QStringLiteral("The video frame’s pixels couldn’t be converted."));
    }

    // BT.2020 is mapped to its Cicp constant; any other primaries value is passed through as its
    // number.
    const color::Matrix3 m = color::primariesConversion(
        primaries == AVCOL_PRI_BT2020 ? image::Cicp::bt2020 : uint8_t(primaries),
        image::Cicp::bt709);
    QImage image(stored, QImage::Format_RGBX8888);
    if (image.isNull()) {
        throw std::bad_alloc();
    }
    const auto display = [&](float linear) {
        // The curve's 0 to 1 output is scaled to a table index; for example, linear 0.5 stays 0.5
        // under the curve and reads entry 2048.
        return m_toDisplay[size_t(std::lround(toneCurve(linear) * displaySteps))];
    };
    for (int y = 0; y < height; ++y) {
        // Each RGB48 row holds three 16-bit samples per pixel, with rows spaced by linesize rather
        // than by width.
        const auto* in =
            reinterpret_cast<const uint16_t*>(m_deep->data[0] + ptrdiff_t(y) * m_deep->linesize[0]);
        uint8_t* out = image.scanLine(y);
        for (int x = 0; x < width; ++x, in += 3, out += 4) {
            const float r = m_toLinear[in[0]];
            const float g = m_toLinear[in[1]];
            const float b = m_toLinear[in[2]];
            out[0] = display(m[0] * r + m[1] * g + m[2] * b);
            out[1] = display(m[3] * r + m[4] * g + m[5] * b);
            out[2] = display(m[6] * r + m[7] * g + m[8] * b);
            // The alpha byte is always opaque, because this path makes RGBX images only.
            out[3] = 255;
        }
    }
    // The image is still in stored orientation here; convert applies upright afterwards.
    return image;
}

} // namespace stillory::ffmpeg
