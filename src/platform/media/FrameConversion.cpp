#include "platform/media/FrameConversion.h"

#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace stillory::ffmpeg {

namespace {

PlatformError noPicture() {
    return PlatformError(QStringLiteral("The video frame’s pixels couldn’t be converted."));
}

} // namespace

PictureLayout pictureLayout(AVPixelFormat format, QSize size) {
    constexpr int alignment = PictureLayout::alignment;
    if (!av_pix_fmt_desc_get(format) || size.width() <= 0 || size.height() <= 0 ||
        size.width() > 16384 || size.height() > 16384) {
        throw noPicture();
    }
    // The width padded to the alignment, so that every plane's lines are padded as well.
    int linesize[4] = {};
    if (av_image_fill_linesizes(linesize, format, FFALIGN(size.width(), alignment)) < 0) {
        throw noPicture();
    }
    PictureLayout layout;
    ptrdiff_t strides[4] = {};
    for (size_t i = 0; i < 4; ++i) {
        layout.linesize[i] = FFALIGN(linesize[i], alignment);
        strides[i] = layout.linesize[i];
    }
    size_t planeSizes[4] = {};
    if (av_image_fill_plane_sizes(planeSizes, format, size.height(), strides) < 0) {
        throw noPicture();
    }
    for (size_t i = 0; i < 4; ++i) {
        if (planeSizes[i] == 0) {
            continue;
        }
        layout.offset[i] = layout.bytes;
        layout.bytes += FFALIGN(planeSizes[i], size_t(alignment)) + size_t(alignment);
    }
    return layout;
}

Frame pictureOver(AVBufferRef* buffer, AVPixelFormat format, QSize size) {
    Frame picture(av_frame_alloc());
    if (!picture) {
        av_buffer_unref(&buffer);
        throw std::bad_alloc();
    }
    picture->buf[0] = buffer; // owned by the frame from here on
    const PictureLayout layout = pictureLayout(format, size);
    if (!buffer || size_t(buffer->size) < layout.bytes) {
        throw std::bad_alloc();
    }
    picture->format = format;
    picture->width = size.width();
    picture->height = size.height();
    for (size_t i = 0; i < 4; ++i) {
        if (layout.linesize[i] > 0 || layout.offset[i] > 0) {
            picture->data[i] = buffer->data + layout.offset[i];
            picture->linesize[i] = layout.linesize[i];
        }
    }
    return picture;
}

Frame allocatePicture(AVPixelFormat format, QSize size) {
    const PictureLayout layout = pictureLayout(format, size);
    AVBufferRef* buffer = av_buffer_alloc(layout.bytes);
    if (!buffer) {
        throw std::bad_alloc();
    }
    return pictureOver(buffer, format, size);
}

QImage wrapPicture(Frame picture, QImage::Format format) {
    const auto release = [](void* info) {
        auto* frame = static_cast<AVFrame*>(info);
        av_frame_free(&frame);
    };
    AVFrame* frame = picture.get();
    QImage image(frame->data[0], frame->width, frame->height, frame->linesize[0], format, release,
                 frame);
    if (image.isNull()) {
        throw std::bad_alloc(); // `picture` still owns the frame
    }
    picture.release(); // the image's release function owns it now
    return image;
}

// Deprecated full-range ("J") formats become their plain twins with the range said
// explicitly, as swscale wants.
AVPixelFormat withoutJpegRange(AVPixelFormat format, bool& fullRange) {
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        fullRange = true;
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        fullRange = true;
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        fullRange = true;
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        fullRange = true;
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        fullRange = true;
        return AV_PIX_FMT_YUV411P;
    default:
        return format;
    }
}

// swscale's default matrix is BT.601; an unspecified matrix is BT.709 for HD sizes and
// BT.2020 beside BT.2020 primaries, as players assume.
int scaleMatrix(AVColorSpace space, AVColorPrimaries primaries, int width, int height) {
    switch (space) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        return SWS_CS_ITU601;
    default:
        if (primaries == AVCOL_PRI_BT2020) {
            return SWS_CS_BT2020;
        }
        return width >= 1280 || height > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

namespace {

// swscale widens alpha by shifting (12-bit opaque 4095 becomes 65520, not 65535), so a
// 16-bit result takes its alpha from the frame, scaled exactly.
void copyAlpha(const AVFrame& frame, const AVPixFmtDescriptor& desc, image::Bitmap& bitmap) {
    const int component = desc.nb_components - 1; // FFmpeg puts alpha last
    const int depth = desc.comp[component].depth;
    if (depth <= 0 || depth >= 16) {
        return;
    }
    const uint32_t maximum = (1u << depth) - 1;
    std::vector<uint32_t> line(size_t(frame.width));
    for (int y = 0; y < frame.height; ++y) {
        av_read_image_line2(line.data(), const_cast<const uint8_t**>(frame.data), frame.linesize,
                            &desc, 0, y, component, frame.width, 0, 4);
        uint8_t* row = bitmap.row(y);
        for (int x = 0; x < frame.width; ++x) {
            const uint16_t alpha = uint16_t((line[size_t(x)] * 65535u + maximum / 2) / maximum);
            std::memcpy(row + (size_t(x) * 4 + 3) * 2, &alpha, 2);
        }
    }
}

bool isSpecified(int code) {
    // 0 and 3 are reserved, 2 is "unspecified" (the same numbers for primaries and transfer).
    return code > 0 && code != 2 && code != 3 && code < 256;
}

// SDR video that leaves its colour open, or gives it as standard definition's (BT.601
// primaries, a video gamma), has no profile of its own that viewers know: displays show its
// RGB as sRGB, and so does our player.
bool isShownAsSrgb(AVColorPrimaries primaries, AVColorTransferCharacteristic transfer) {
    const bool videoGamma = !isSpecified(transfer) || transfer == AVCOL_TRC_BT709 ||
                            transfer == AVCOL_TRC_SMPTE170M || transfer == AVCOL_TRC_BT2020_10 ||
                            transfer == AVCOL_TRC_BT2020_12;
    const bool sdPrimaries = !isSpecified(primaries) || primaries == AVCOL_PRI_BT470BG ||
                             primaries == AVCOL_PRI_SMPTE170M;
    // BT.709 tagged in primaries only: the transfer it leaves open is shown as sRGB too.
    const bool hdPrimariesOnly = primaries == AVCOL_PRI_BT709 && !isSpecified(transfer);
    return (sdPrimaries && videoGamma) || hdPrimariesOnly;
}

} // namespace

int exifOrientation(const QTransform& transform) {
    const double a = transform.m11();
    const double b = transform.m12();
    const double c = transform.m21();
    const double d = transform.m22();
    if (std::abs(a) + std::abs(d) >= std::abs(b) + std::abs(c)) {
        // x' = a·x, y' = d·y: at most mirrored.
        if (a < 0) {
            return d < 0 ? 3 : 2;
        }
        return d < 0 ? 4 : 1;
    }
    // x' = c·y, y' = b·x: the axes swap (y down, so b > 0, c < 0 turns clockwise).
    if (b > 0) {
        return c > 0 ? 5 : 6;
    }
    return c > 0 ? 8 : 7;
}

image::Bitmap frameToBitmap(const AVFrame& frame, const AVCodecParameters& parameters,
                            ScaleContext& scale, int width, const PictureAllocator& allocate,
                            bool rough) {
    bool fullRange = false;
    const AVPixelFormat source = withoutJpegRange(AVPixelFormat(frame.format), fullRange);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(source);
    if (!desc || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) || frame.width <= 0 || frame.height <= 0) {
        throw noPicture();
    }
    const AVColorPrimaries primaries = frame.color_primaries != AVCOL_PRI_UNSPECIFIED
                                           ? frame.color_primaries
                                           : parameters.color_primaries;
    const AVColorTransferCharacteristic transfer =
        frame.color_trc != AVCOL_TRC_UNSPECIFIED ? frame.color_trc : parameters.color_trc;
    const AVColorSpace matrix =
        frame.colorspace != AVCOL_SPC_UNSPECIFIED ? frame.colorspace : parameters.color_space;
    const AVColorRange range =
        frame.color_range != AVCOL_RANGE_UNSPECIFIED ? frame.color_range : parameters.color_range;
    fullRange = fullRange || range == AVCOL_RANGE_JPEG;

    const bool alpha = (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    const bool hdr = transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67;
    const bool deep = !rough && (desc->comp[0].depth > 8 || hdr);
    const AVPixelFormat target = deep ? (alpha ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGB48)
                                      : (alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24);

    const int outputWidth = width > 0 ? width : frame.width;

    scale.reset(sws_getCachedContext(
        scale.release(), frame.width, frame.height, source, outputWidth, frame.height, target,
        rough ? SWS_POINT : SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
        nullptr));
    if (!scale) {
        throw noPicture();
    }
    if (!(desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL))) {
        const int* coefficients =
            sws_getCoefficients(scaleMatrix(matrix, primaries, frame.width, frame.height));
        sws_setColorspaceDetails(scale.get(), coefficients, fullRange ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    }
    // swscale writes into a padded picture; the bitmap takes its rows.
    const Frame picture = allocate(target, QSize(outputWidth, frame.height));
    if (sws_scale(scale.get(), frame.data, frame.linesize, 0, frame.height, picture->data,
                  picture->linesize) != frame.height) {
        throw noPicture();
    }
    image::Bitmap bitmap(outputWidth, frame.height, alpha ? 4 : 3,
                         deep ? image::SampleFormat::uint16 : image::SampleFormat::uint8,
                         image::Bitmap::Fill::none);
    const size_t rowBytes = bitmap.bytesPerPixel() * size_t(outputWidth);
    for (int y = 0; y < frame.height; ++y) {
        std::memcpy(bitmap.row(y), picture->data[0] + ptrdiff_t(y) * picture->linesize[0],
                    rowBytes);
    }
    if (alpha && deep && outputWidth == frame.width) {
        copyAlpha(frame, *desc, bitmap);
    }

    // The output is RGB, so the matrix is identity and the range full.
    if (isShownAsSrgb(primaries, transfer)) {
        bitmap.color.cicp = image::Cicp{image::Cicp::bt709, image::Cicp::srgbTransfer,
                                        image::Cicp::identityMatrix, true};
    } else if (isSpecified(primaries) || isSpecified(transfer)) {
        image::Cicp cicp;
        cicp.primaries = isSpecified(primaries) ? uint8_t(primaries) : image::Cicp::unspecified;
        cicp.transfer = isSpecified(transfer) ? uint8_t(transfer) : image::Cicp::unspecified;
        cicp.matrix = image::Cicp::identityMatrix;
        cicp.fullRange = true;
        bitmap.color.cicp = cicp;
    }
    return bitmap;
}

} // namespace stillory::ffmpeg
