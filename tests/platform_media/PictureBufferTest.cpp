// swscale stores whole SIMD blocks: given a tightly sized destination it writes past the last
// line, into whatever the heap put there. AddressSanitizer does not see stores made inside
// FFmpeg, so the converters here write into pictures followed by guard bytes, and every
// picture's guard is checked when the picture is released.

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/FFmpeg.h"
#include "platform/media/FrameConversion.h"
#include "platform/media/PlayerConversion.h"

using namespace stillory;
using namespace stillory::ffmpeg;

namespace {

constexpr size_t guardBytes = 4096;
constexpr uint8_t guardValue = 0xA5;

// Hands out pictures laid out as pictureLayout says, each followed by guard bytes; a picture
// whose guard changed is recorded when it is released.
class GuardedPictures {
public:
    struct Block {
        GuardedPictures* owner;
        std::unique_ptr<uint8_t[]> memory;
        size_t bytes;
        std::string what;
    };

    std::string current; // what is being converted, for the report
    std::vector<std::string> damaged;

    PictureAllocator allocator() {
        return [this](AVPixelFormat format, QSize size) {
            const PictureLayout layout = pictureLayout(format, size);
            auto* block = new Block{this, nullptr, layout.bytes, current};
            // Over-allocated to align the picture as FFmpeg's allocator does.
            constexpr size_t alignment = PictureLayout::alignment;
            block->memory.reset(new uint8_t[layout.bytes + guardBytes + alignment]);
            uint8_t* start = align(block->memory.get());
            std::memset(start + layout.bytes, guardValue, guardBytes);
            AVBufferRef* buffer =
                av_buffer_create(start, layout.bytes, &GuardedPictures::release, block, 0);
            if (!buffer) {
                delete block;
                throw std::bad_alloc();
            }
            return pictureOver(buffer, format, size);
        };
    }

private:
    static uint8_t* align(uint8_t* memory) {
        const auto address = reinterpret_cast<uintptr_t>(memory);
        const uintptr_t alignment = PictureLayout::alignment;
        return memory + (alignment - address % alignment) % alignment;
    }

    static void release(void* opaque, uint8_t* data) {
        std::unique_ptr<Block> block(static_cast<Block*>(opaque));
        const uint8_t* guard = data + block->bytes;
        size_t last = 0; // how far past the end the farthest changed byte lies
        for (size_t i = 0; i < guardBytes; ++i) {
            if (guard[i] != guardValue) {
                last = i + 1;
            }
        }
        if (last > 0) {
            block->owner->damaged.push_back(block->what + ": " + std::to_string(last) +
                                            " bytes written past the end");
        }
    }
};

// A video stream description: the converters read colour, aspect and display matrix from it.
class StreamInfo {
public:
    StreamInfo(AVPixelFormat format, AVColorTransferCharacteristic transfer, bool transposed)
        : m_context(avformat_alloc_context()) {
        m_stream = avformat_new_stream(m_context.get(), nullptr);
        m_stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        m_stream->codecpar->format = format;
        m_stream->codecpar->color_trc = transfer;
        if (transfer != AVCOL_TRC_UNSPECIFIED) {
            m_stream->codecpar->color_primaries = AVCOL_PRI_BT2020;
            m_stream->codecpar->color_space = AVCOL_SPC_BT2020_NCL;
        }
        if (transposed) { // a mirrored portrait clip: x and y swap
            auto* matrix = reinterpret_cast<int32_t*>(
                av_stream_new_side_data(m_stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
            const int32_t values[9] = {0, 1 << 16, 0, 1 << 16, 0, 0, 0, 0, 1 << 30};
            std::memcpy(matrix, values, sizeof values);
        }
    }
    const AVStream& stream() const { return *m_stream; }

private:
    struct Free {
        void operator()(AVFormatContext* context) const { avformat_free_context(context); }
    };
    std::unique_ptr<AVFormatContext, Free> m_context;
    AVStream* m_stream = nullptr;
};

// A uniform mid-grey frame (limited-range YUV, or RGB and grey at half scale), allocated and
// padded by FFmpeg as decoders' frames are.
Frame greyFrame(AVPixelFormat format, int width, int height) {
    Frame frame = makeFrame();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        throw std::bad_alloc();
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    const bool yuv = !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->nb_components >= 3;
    const int depth = desc->comp[0].depth;
    for (int plane = 0; plane < 4 && frame->data[plane]; ++plane) {
        const bool chroma = yuv && (plane == 1 || plane == 2);
        const int rows = chroma ? AV_CEIL_RSHIFT(height, desc->log2_chroma_h) : height;
        int value = 128;
        bool fullRange = false;
        withoutJpegRange(format, fullRange);
        if (yuv && plane == 0 && !fullRange) {
            value = 126; // (126 - 16) / 219 of full scale: mid-grey
        } else if (yuv && plane == 3) {
            value = 255; // opaque
        }
        for (int y = 0; y < rows; ++y) {
            uint8_t* line = frame->data[plane] + ptrdiff_t(y) * frame->linesize[plane];
            if (depth <= 8) {
                std::memset(line, value, size_t(frame->linesize[plane]));
            } else {
                // Formats such as P010 keep their bits at the top of the sample.
                const int code = plane == 3 ? (1 << depth) - 1 : value << (depth - 8);
                const auto sample = uint16_t(code << desc->comp[plane == 0 ? 0 : 1].shift);
                for (int x = 0; x < frame->linesize[plane] / 2; ++x) {
                    std::memcpy(line + 2 * x, &sample, 2);
                }
            }
        }
    }
    return frame;
}

struct FormatCase {
    AVPixelFormat format;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
};

const FormatCase formats[] = {
    {AV_PIX_FMT_YUV420P},
    {AV_PIX_FMT_YUVJ420P},
    {AV_PIX_FMT_YUV420P10LE},
    {AV_PIX_FMT_YUV422P},
    {AV_PIX_FMT_YUV422P10LE},
    {AV_PIX_FMT_YUV444P},
    {AV_PIX_FMT_YUV444P10LE},
    {AV_PIX_FMT_NV12},
    {AV_PIX_FMT_P010LE},
    {AV_PIX_FMT_RGBA},
    {AV_PIX_FMT_GRAY8},
    {AV_PIX_FMT_YUVA444P10LE},
    // PQ and HLG go through the player's 16-bit tone mapping.
    {AV_PIX_FMT_YUV420P10LE, AVCOL_TRC_SMPTE2084},
    {AV_PIX_FMT_YUV420P10LE, AVCOL_TRC_ARIB_STD_B67},
};

std::string describe(const FormatCase& c, QSize source, QSize destination, const char* path) {
    return std::string(path) + " " + av_get_pix_fmt_name(c.format) +
           (c.transfer != AVCOL_TRC_UNSPECIFIED ? " HDR " : " ") + std::to_string(source.width()) +
           "x" + std::to_string(source.height()) + " to " + std::to_string(destination.width()) +
           "x" + std::to_string(destination.height());
}

// Sizes a player is asked for: the frame's own and the canvas's first step below it (1/√2).
std::vector<QSize> requestedSizes(QSize upright, bool resized) {
    const double width = std::ceil(upright.width() / std::sqrt(2.0));
    const double height = std::round(width * upright.height() / upright.width());
    std::vector<QSize> sizes = {QSize(), // the frame's own size
                                QSize(int(std::max(2.0, width)), int(std::max(2.0, height)))};
    if (resized) {
        sizes.emplace_back(std::max(1, upright.width() - 1), std::max(1, upright.height() - 1));
    }
    return sizes;
}

// Whether every pixel of `image` is the same grey (mid-grey for SDR, give or take swscale's
// fast rounding): a wrong stride or a short conversion shows as a stripe.
bool isUniformGrey(const QImage& image, bool sdr) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    const uint8_t* first = rgb.constScanLine(0);
    for (int y = 0; y < rgb.height(); ++y) {
        const uint8_t* line = rgb.constScanLine(y);
        for (int x = 0; x < rgb.width() * 3; ++x) {
            if (std::abs(line[x] - (sdr ? 128 : first[x % 3])) > (sdr ? 3 : 1)) {
                return false;
            }
        }
    }
    return true;
}

bool isUniformGrey(const image::Bitmap& bitmap) {
    const int samples = bitmap.width() * bitmap.channels();
    const auto sample = [&](int y, int i) {
        const uint8_t* row = bitmap.row(y);
        if (bitmap.format() == image::SampleFormat::uint8) {
            return double(row[i]) / 255;
        }
        uint16_t value;
        std::memcpy(&value, row + 2 * i, 2);
        return double(value) / 65535;
    };
    for (int y = 0; y < bitmap.height(); ++y) {
        for (int i = 0; i < samples; ++i) {
            if (std::abs(sample(y, i) - sample(0, i % bitmap.channels())) > 1.5 / 255) {
                return false;
            }
        }
    }
    return true;
}

struct SizeCase {
    QSize size;
    bool transposed; // also shown as a mirrored portrait clip, width and height swapped
    bool resized;    // also asked for one pixel short each way, as a resized window asks
};

// Converts grey frames of each size in every format through the player (at the frame's own
// size and at the sizes the canvas asks for) and into frame-grab bitmaps (own width, and
// stretched as non-square pixels are). Converters are kept across sizes, as the player keeps
// its converter while the window is resized.
void convertEverywhere(const std::vector<SizeCase>& sizes, GuardedPictures& pictures) {
    for (const FormatCase& c : formats) {
        const bool sdr = c.transfer == AVCOL_TRC_UNSPECIFIED;
        const StreamInfo straight(c.format, c.transfer, false);
        const StreamInfo turned(c.format, c.transfer, true);
        PlayerFrameConverter straightPlayer(straight.stream(), pictures.allocator());
        PlayerFrameConverter turnedPlayer(turned.stream(), pictures.allocator());
        ScaleContext scale;
        for (const SizeCase& sizeCase : sizes) {
            const QSize size = sizeCase.size;
            const Frame frame = greyFrame(c.format, size.width(), size.height());
            for (bool turn : {false, true}) {
                if (turn && !sizeCase.transposed) {
                    continue;
                }
                const QSize upright = turn ? size.transposed() : size;
                for (const QSize& requested : requestedSizes(upright, sizeCase.resized)) {
                    const QSize shown = requested.isEmpty() ? upright : requested;
                    pictures.current =
                        describe(c, size, shown, turn ? "player (transposed)" : "player");
                    const QImage image =
                        (turn ? turnedPlayer : straightPlayer).convert(*frame, requested);
                    ASSERT_EQ(image.size(), shown) << pictures.current;
                    ASSERT_TRUE(isUniformGrey(image, sdr)) << pictures.current;
                }
            }
            for (int width : {size.width(), std::min(16384, size.width() * 4 / 3 + 1)}) {
                pictures.current = describe(c, size, QSize(width, size.height()), "frame grab");
                const image::Bitmap bitmap = frameToBitmap(*frame, *straight.stream().codecpar,
                                                           scale, width, pictures.allocator());
                ASSERT_EQ(bitmap.size(), QSize(width, size.height())) << pictures.current;
                ASSERT_TRUE(isUniformGrey(bitmap)) << pictures.current;
            }
        }
    }
}

} // namespace

TEST(PictureBuffers, NoLayoutForEmptySizesOrUnknownFormats) {
    EXPECT_THROW(pictureLayout(AV_PIX_FMT_RGBA, QSize(0, 10)), PlatformError);
    EXPECT_THROW(pictureLayout(AV_PIX_FMT_RGBA, QSize(10, 16385)), PlatformError);
    EXPECT_THROW(pictureLayout(AV_PIX_FMT_NONE, QSize(10, 10)), PlatformError);
}

TEST(PictureBuffers, ConvertersStayInsideTheirPicturesAtEveryNarrowWidth) {
    av_log_set_level(AV_LOG_QUIET); // as the application keeps it
    std::vector<SizeCase> sizes;
    for (int width = 1; width <= 130; ++width) {
        // Every width is a destination width as it is; scaled, a width that was not.
        for (int height : {1, 7}) {
            sizes.push_back({QSize(width, height), height == 7, false});
        }
    }
    GuardedPictures pictures;
    convertEverywhere(sizes, pictures);
    EXPECT_EQ(pictures.damaged, std::vector<std::string>());
}

TEST(PictureBuffers, ConvertersStayInsideTheirPicturesAtSizesThatCorruptedTheHeap) {
    av_log_set_level(AV_LOG_QUIET);
    // A 540-wide export played back, its neighbours, and a phone clip stored landscape.
    const std::vector<SizeCase> sizes = {{QSize(540, 540), true, true},
                                         {QSize(540, 303), true, true},
                                         {QSize(541, 540), true, true},
                                         {QSize(500, 281), true, true},
                                         {QSize(1080, 720), true, true}};
    GuardedPictures pictures;
    convertEverywhere(sizes, pictures);
    EXPECT_EQ(pictures.damaged, std::vector<std::string>());
}
