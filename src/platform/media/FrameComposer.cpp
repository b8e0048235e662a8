#include "platform/media/FrameComposer.h"

#include "platform/image/ColorMath.h"
#include "platform/media/FrameConversion.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace stillory::ffmpeg {

namespace {

PlatformError cannotCompose() {
    return PlatformError(
        QStringLiteral("The movie’s video frames can’t be cropped and converted for export."));
}

bool isFullRange(const SourceFormat& source) {
    switch (source.format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return source.range == AVCOL_RANGE_JPEG;
    }
}

// The matrices swscale converts with; anything else counts as unspecified.
AVColorSpace convertibleMatrix(int code) {
    switch (code) {
    case AVCOL_SPC_BT709:
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_FCC:
    case AVCOL_SPC_SMPTE240M:
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return AVColorSpace(code);
    default:
        return AVCOL_SPC_UNSPECIFIED;
    }
}

// An unspecified matrix is what players assume: BT.2020 beside BT.2020 primaries, BT.709
// for HD sizes, BT.601 below (as FrameConversion reads frames).
AVColorSpace assumedMatrix(const SourceFormat& source) {
    const AVColorSpace given = convertibleMatrix(source.matrix);
    if (given != AVCOL_SPC_UNSPECIFIED) {
        return given;
    }
    if (source.primaries == AVCOL_PRI_BT2020) {
        return AVCOL_SPC_BT2020_NCL;
    }
    return source.width >= 1280 || source.height > 576 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
}

const char* scaleMatrixName(AVColorSpace matrix) {
    switch (matrix) {
    case AVCOL_SPC_BT709:
        return "bt709";
    case AVCOL_SPC_BT470BG:
        return "bt470";
    case AVCOL_SPC_FCC:
        return "fcc";
    case AVCOL_SPC_SMPTE240M:
        return "smpte240m";
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return "bt2020";
    default:
        return "smpte170m";
    }
}

// Kr and Kb of a matrix.
std::pair<double, double> lumaCoefficients(AVColorSpace matrix) {
    switch (matrix) {
    case AVCOL_SPC_BT709:
        return {0.2126, 0.0722};
    case AVCOL_SPC_FCC:
        return {0.30, 0.11};
    case AVCOL_SPC_SMPTE240M:
        return {0.212, 0.087};
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return {0.2627, 0.0593};
    default:
        return {0.299, 0.114};
    }
}

// The upright rectangle `rect` in the stored (natural) frame of width w and height h, for
// the EXIF orientation that turns the stored frame upright.
QRect naturalRect(const QRect& rect, int orientation, int w, int h) {
    const int x = rect.x(), y = rect.y(), rw = rect.width(), rh = rect.height();
    switch (orientation) {
    case 2:
        return {w - x - rw, y, rw, rh};
    case 3:
        return {w - x - rw, h - y - rh, rw, rh};
    case 4:
        return {x, h - y - rh, rw, rh};
    case 5:
        return {y, x, rh, rw};
    case 6:
        return {y, h - x - rw, rh, rw};
    case 7:
        return {w - y - rh, h - x - rw, rh, rw};
    case 8:
        return {w - y - rh, x, rh, rw};
    default:
        return rect;
    }
}

// The filters that turn the stored frame upright, as ffmpeg's own autorotate does.
const char* orientationFilters(int orientation) {
    switch (orientation) {
    case 2:
        return "hflip";
    case 3:
        return "hflip,vflip";
    case 4:
        return "vflip";
    case 5:
        return "transpose=cclock_flip";
    case 6:
        return "transpose=clock";
    case 7:
        return "transpose=clock_flip";
    case 8:
        return "transpose=cclock";
    default:
        return nullptr;
    }
}

std::string cropFilter(const QRect& rect) {
    return "crop=w=" + std::to_string(rect.width()) + ":h=" + std::to_string(rect.height()) +
           ":x=" + std::to_string(rect.x()) + ":y=" + std::to_string(rect.y()) + ":exact=1";
}

// A conversion that keeps the matrix (YUV to YUV or RGB) and ends in limited range.
std::string conversion(bool rgb, AVColorSpace from, AVColorSpace to, bool fullRange) {
    if (rgb) {
        return std::string("scale=out_color_matrix=") + scaleMatrixName(to) + ":out_range=tv";
    }
    return std::string("scale=in_color_matrix=") + scaleMatrixName(from) +
           ":out_color_matrix=" + scaleMatrixName(to) + ":in_range=" + (fullRange ? "pc" : "tv") +
           ":out_range=tv";
}

// The sRGB fill colour as the output encodes it. An SDR output takes it as it is; in a PQ
// or HLG output it is converted into the output's primaries and stands at SDR reference
// white (203 cd/m², ITU-R BT.2408), so white padding is paper white, not peak brightness
// (PQ signal 0.58, HLG 0.75).
std::array<double, 3> encodedFill(const FrameComposition& composition) {
    std::array<double, 3> rgb{};
    for (size_t c = 0; c < 3; ++c) {
        rgb[c] = std::clamp(composition.fill[c], 0.0, 1.0);
    }
    const int transfer = composition.transferCharacteristic;
    if (transfer != image::Cicp::pq && transfer != image::Cicp::hlg) {
        return rgb;
    }
    namespace color = image::color;
    const color::Matrix3 m = color::primariesConversion(
        image::Cicp::bt709, uint8_t(std::clamp(composition.colorPrimaries, 0, 255)));
    std::array<float, 3> linear{};
    for (size_t c = 0; c < 3; ++c) {
        linear[c] = color::srgbToLinear(float(rgb[c]));
    }
    for (size_t c = 0; c < 3; ++c) {
        const float value =
            m[c * 3] * linear[0] + m[c * 3 + 1] * linear[1] + m[c * 3 + 2] * linear[2];
        const float clipped = std::max(value, 0.0f);
        rgb[c] =
            transfer == image::Cicp::pq ? color::linearToPq(clipped) : color::linearToHlg(clipped);
    }
    return rgb;
}

// Paints the canvas with the (encoded) fill colour: exact RGB for a planar RGB canvas, else
// limited range YUV in `matrix` at the canvas's depth.
void paint(AVFrame& frame, const std::array<double, 3>& fill, AVColorSpace matrix) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(frame.format));
    const int depth = desc->comp[0].depth;
    const double r = fill[0];
    const double g = fill[1];
    const double b = fill[2];
    std::array<double, 3> planes{}; // in plane order, code values
    if (desc->flags & AV_PIX_FMT_FLAG_RGB) {
        const double maximum = double((1 << depth) - 1);
        planes = {g * maximum, b * maximum, r * maximum}; // planar RGB stores G, B, R
    } else {
        const auto [kr, kb] = lumaCoefficients(matrix);
        const double y = kr * r + (1 - kr - kb) * g + kb * b;
        const double cb = (b - y) / (2 * (1 - kb));
        const double cr = (r - y) / (2 * (1 - kr));
        const double unit = double(1 << (depth - 8));
        planes = {(16 + 219 * y) * unit, (128 + 224 * cb) * unit, (128 + 224 * cr) * unit};
    }
    for (int plane = 0; plane < 3; ++plane) {
        const bool chroma = plane > 0 && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
        const int width = chroma ? AV_CEIL_RSHIFT(frame.width, desc->log2_chroma_w) : frame.width;
        const int height =
            chroma ? AV_CEIL_RSHIFT(frame.height, desc->log2_chroma_h) : frame.height;
        const auto value = int(std::lround(planes[size_t(plane)]));
        for (int row = 0; row < height; ++row) {
            uint8_t* line = frame.data[plane] + ptrdiff_t(row) * frame.linesize[plane];
            if (depth <= 8) {
                std::memset(line, value, size_t(width));
            } else {
                const auto sample = uint16_t(value);
                for (int x = 0; x < width; ++x) {
                    std::memcpy(line + size_t(x) * 2, &sample, 2);
                }
            }
        }
    }
}

struct InOutFree {
    void operator()(AVFilterInOut* list) const { avfilter_inout_free(&list); }
};

} // namespace

FrameComposer::FrameComposer(const SourceFormat& source, const FrameComposition& composition) {
    build(source, composition);
}

void FrameComposer::build(const SourceFormat& source, const FrameComposition& composition) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(source.format);
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)) ||
        source.width <= 0 || source.height <= 0) {
        throw PlatformError(QStringLiteral("The movie’s video has a pixel format that can’t be "
                                           "converted for export."));
    }
    const QRectF& cropF = composition.crop;
    const QRect crop(int(std::lround(cropF.x())), int(std::lround(cropF.y())),
                     int(std::lround(cropF.width())), int(std::lround(cropF.height())));
    if (crop.width() <= 0 || crop.height() <= 0 || crop.width() % 2 || crop.height() % 2 ||
        crop.width() > 16384 || crop.height() > 16384) {
        throw PlatformError(
            QStringLiteral("The crop rectangle must have whole, even, positive sides."));
    }
    m_width = source.width;
    m_height = source.height;
    m_format = source.format;

    const bool rgb = (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) != 0;
    const bool alpha = (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    const bool deep = desc->comp[0].depth > 8;
    bool fullRange = !rgb && isFullRange(source);
    AVColorSpace inputMatrix = rgb ? AVCOL_SPC_RGB : assumedMatrix(source);
    // Left open, the output keeps the source's declared matrix; a source that declares none
    // is converted to what the movie will be tagged with: BT.709, or BT.2020 for HDR.
    m_outputMatrix = convertibleMatrix(composition.matrixCoefficients);
    if (m_outputMatrix == AVCOL_SPC_UNSPECIFIED && !rgb) {
        m_outputMatrix = convertibleMatrix(source.matrix);
    }
    if (m_outputMatrix == AVCOL_SPC_UNSPECIFIED) {
        m_outputMatrix = composition.tenBit ? AVCOL_SPC_BT2020_NCL : AVCOL_SPC_BT709;
    }
    const AVPixelFormat outputFormat =
        composition.tenBit ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;

    const int orientation = exifOrientation(composition.transform);
    const bool swapped = orientation >= 5;
    const QRect upright(0, 0, swapped ? source.height : source.width,
                        swapped ? source.width : source.height);
    QRect covered = crop.intersected(upright);
    QPoint offset = covered.topLeft() - crop.topLeft();
    if (covered.isEmpty()) {
        // Nothing of the video shows: a token piece of it is laid beyond the canvas.
        covered = QRect(0, 0, std::min(2, upright.width()), std::min(2, upright.height()));
        offset = QPoint(crop.width(), crop.height());
    }
    const bool composed = covered.size() != crop.size() || alpha;

    std::vector<std::string> chain;
    AVPixelFormat working = source.format;
    const QRect natural = naturalRect(covered, orientation, source.width, source.height);
    const int maskX = rgb ? 0 : (1 << desc->log2_chroma_w) - 1;
    const int maskY = rgb ? 0 : (1 << desc->log2_chroma_h) - 1;
    if ((natural.x() & maskX) || (natural.y() & maskY)) {
        // A crop would shift the chroma against the luma by half a sample: cut a chroma-aligned
        // piece around it, unsubsample only that piece, then cut exactly.
        const int left = natural.x() & ~maskX;
        const int top = natural.y() & ~maskY;
        const int right = std::min(source.width, (natural.right() + 1 + maskX) & ~maskX);
        const int bottom = std::min(source.height, (natural.bottom() + 1 + maskY) & ~maskY);
        chain.push_back(cropFilter(QRect(left, top, right - left, bottom - top)));
        working = alpha ? (deep ? AV_PIX_FMT_YUVA444P16LE : AV_PIX_FMT_YUVA444P)
                        : (deep ? AV_PIX_FMT_YUV444P16LE : AV_PIX_FMT_YUV444P);
        chain.push_back(conversion(false, inputMatrix, inputMatrix, fullRange) +
                        ",format=pix_fmts=" + av_get_pix_fmt_name(working));
        fullRange = false;
        chain.push_back(cropFilter(natural.translated(-left, -top)));
    } else if (natural != QRect(0, 0, source.width, source.height)) {
        chain.push_back(cropFilter(natural));
    }
    if (const char* turn = orientationFilters(orientation)) {
        chain.emplace_back(turn);
    }

    std::string description = "[in]";
    auto appendChain = [&] {
        for (size_t i = 0; i < chain.size(); ++i) {
            description += (i ? "," : "") + chain[i];
        }
        if (chain.empty()) {
            description += "null";
        }
        chain.clear();
    };

    if (composed) {
        // The video is laid over a crop-sized canvas of the fill colour; the canvas is ours,
        // so its colour is exact in the output's matrix (the pad and color filters would
        // convert it with BT.601). 8-bit odd placements work unsubsampled so that chroma
        // stays with luma; 10-bit ones stay 4:2:0 (the overlay has no 10-bit 4:4:4), with
        // chroma half a sample off along the video's edge.
        const char* overlayFormat = nullptr;
        AVPixelFormat canvas = AV_PIX_FMT_NONE;
        const bool odd = (offset.x() | offset.y() | covered.width() | covered.height()) & 1;
        if (rgb) {
            overlayFormat = "gbrp";
            canvas = AV_PIX_FMT_GBRP;
        } else if (composition.tenBit) {
            overlayFormat = "yuv420p10";
            canvas = AV_PIX_FMT_YUV420P10LE;
        } else if (odd) {
            overlayFormat = "yuv444";
            canvas = AV_PIX_FMT_YUV444P;
        } else {
            overlayFormat = "yuv420";
            canvas = AV_PIX_FMT_YUV420P;
        }
        if (!rgb) {
            // The video takes the output's matrix and range on its way in, so the canvas is
            // painted in the output's matrix and the composed frame needs no second matrix
            // conversion.
            chain.push_back(conversion(false, inputMatrix, m_outputMatrix, fullRange));
            fullRange = false;
            inputMatrix = m_outputMatrix;
        }
        appendChain();
        description += "[video];[fill][video]overlay=x=" + std::to_string(offset.x()) +
                       ":y=" + std::to_string(offset.y()) + ":format=" + overlayFormat +
                       ":eval=init:repeatlast=0";
        working = canvas;

        m_fill = makeFrame();
        m_fill->format = canvas;
        m_fill->width = crop.width();
        m_fill->height = crop.height();
        if (av_frame_get_buffer(m_fill.get(), 0) < 0) {
            throw std::bad_alloc();
        }
        paint(*m_fill, encodedFill(composition), m_outputMatrix);
    }

    const bool convert =
        working != outputFormat || fullRange || rgb || (!rgb && inputMatrix != m_outputMatrix);
    if (convert) {
        chain.push_back(conversion(rgb, inputMatrix, m_outputMatrix, fullRange));
    }
    chain.push_back(std::string("format=pix_fmts=") + av_get_pix_fmt_name(outputFormat));
    if (composed) {
        description += ",";
        for (size_t i = 0; i < chain.size(); ++i) {
            description += (i ? "," : "") + chain[i];
        }
        chain.clear();
    } else {
        appendChain();
    }
    description += "[out]";
    m_description = description;

    m_graph.reset(avfilter_graph_alloc());
    if (!m_graph) {
        throw std::bad_alloc();
    }
    const AVRational aspect = source.sampleAspect.num > 0 && source.sampleAspect.den > 0
                                  ? source.sampleAspect
                                  : AVRational{1, 1};
    const std::string videoArgs =
        "video_size=" + std::to_string(source.width) + "x" + std::to_string(source.height) +
        ":pix_fmt=" + av_get_pix_fmt_name(source.format) + ":time_base=1/1000" +
        ":pixel_aspect=" + std::to_string(aspect.num) + "/" + std::to_string(aspect.den);
    if (avfilter_graph_create_filter(&m_videoSource, avfilter_get_by_name("buffer"), "in",
                                     videoArgs.c_str(), nullptr, m_graph.get()) < 0 ||
        avfilter_graph_create_filter(&m_sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                     nullptr, m_graph.get()) < 0) {
        throw cannotCompose();
    }
    std::unique_ptr<AVFilterInOut, InOutFree> outputs(avfilter_inout_alloc());
    std::unique_ptr<AVFilterInOut, InOutFree> inputs(avfilter_inout_alloc());
    if (!outputs || !inputs) {
        throw std::bad_alloc();
    }
    outputs->name = av_strdup("in");
    outputs->filter_ctx = m_videoSource;
    if (m_fill) {
        const std::string fillArgs =
            "video_size=" + std::to_string(m_fill->width) + "x" + std::to_string(m_fill->height) +
            ":pix_fmt=" + av_get_pix_fmt_name(AVPixelFormat(m_fill->format)) +
            ":time_base=1/1000:pixel_aspect=" + std::to_string(aspect.num) + "/" +
            std::to_string(aspect.den);
        if (avfilter_graph_create_filter(&m_fillSource, avfilter_get_by_name("buffer"), "fill",
                                         fillArgs.c_str(), nullptr, m_graph.get()) < 0) {
            throw cannotCompose();
        }
        outputs->next = avfilter_inout_alloc();
        if (!outputs->next) {
            throw std::bad_alloc();
        }
        outputs->next->name = av_strdup("fill");
        outputs->next->filter_ctx = m_fillSource;
    }
    inputs->name = av_strdup("out");
    inputs->filter_ctx = m_sink;
    AVFilterInOut* openInputs = inputs.release();
    AVFilterInOut* openOutputs = outputs.release();
    const int parsed = avfilter_graph_parse_ptr(m_graph.get(), m_description.c_str(), &openInputs,
                                                &openOutputs, nullptr);
    avfilter_inout_free(&openInputs);
    avfilter_inout_free(&openOutputs);
    if (parsed < 0 || avfilter_graph_config(m_graph.get(), nullptr) < 0) {
        throw cannotCompose();
    }
}

bool FrameComposer::accepts(const AVFrame& frame) const {
    return frame.width == m_width && frame.height == m_height && frame.format == m_format;
}

void FrameComposer::push(AVFrame* frame) {
    // The graph sees a plain sequence (1 ms apart): the overlay pairs video and canvas by
    // time, and damaged streams can repeat timestamps. Real times are kept by the caller.
    const int64_t pts = m_sequence++;
    frame->pts = pts;
    if (m_fillSource) {
        m_fill->pts = pts;
        if (av_buffersrc_add_frame_flags(m_fillSource, m_fill.get(), AV_BUFFERSRC_FLAG_KEEP_REF) <
            0) {
            av_frame_unref(frame);
            throw cannotCompose();
        }
    }
    if (av_buffersrc_add_frame_flags(m_videoSource, frame, 0) < 0) {
        av_frame_unref(frame);
        throw cannotCompose();
    }
}

void FrameComposer::close() {
    if (av_buffersrc_add_frame_flags(m_videoSource, nullptr, 0) < 0 ||
        (m_fillSource && av_buffersrc_add_frame_flags(m_fillSource, nullptr, 0) < 0)) {
        throw cannotCompose();
    }
}

FrameComposer::Pull FrameComposer::pull(AVFrame* output) {
    const int received = av_buffersink_get_frame(m_sink, output);
    if (received >= 0) {
        return Pull::frame;
    }
    if (received == AVERROR(EAGAIN)) {
        return Pull::again;
    }
    if (received == AVERROR_EOF) {
        return Pull::ended;
    }
    throw cannotCompose();
}

} // namespace stillory::ffmpeg
