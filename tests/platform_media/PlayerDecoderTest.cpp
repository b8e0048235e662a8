#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "Fixtures.h"
#include "FrameIndexReader.h"
#include "platform/media/PlayerDecoder.h"

using namespace stillory;

namespace {

// The frame number drawn into a picture (none when unreadable).
std::optional<int> frameIndex(const QImage& frame) {
    const QImage rgb = frame.convertToFormat(QImage::Format_RGB888);
    image::Bitmap bitmap(rgb.width(), rgb.height(), 3, image::SampleFormat::uint8);
    for (int y = 0; y < rgb.height(); ++y) {
        std::memcpy(bitmap.row(y), rgb.constScanLine(y), size_t(rgb.width()) * 3);
    }
    return readFrameIndex(bitmap);
}

// The presentation times of the video packets on the stream's time base, sorted: frame i of
// the movie is at times[i] (the decoder works on stream times).
std::vector<int64_t> frameTimes(const QString& path) {
    const ffmpeg::FormatContext format = ffmpeg::openInput(path);
    const AVStream* stream = ffmpeg::firstVideoStream(format.get());
    std::vector<int64_t> times;
    const ffmpeg::Packet packet = ffmpeg::makePacket();
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == stream->index && !(packet->flags & AV_PKT_FLAG_DISCARD)) {
            times.push_back(packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts);
        }
        av_packet_unref(packet.get());
    }
    std::sort(times.begin(), times.end());
    return times;
}

ffmpeg::PlayerDecoder openDecoder(const QString& path) {
    return ffmpeg::PlayerDecoder(ffmpeg::openInput(path), QStringLiteral("movie"));
}

// Cancels at the `n`th check: a request abandoned after n - 1 frame boundaries.
ffmpeg::PlayerDecoder::Cancelled cancelAt(int n) {
    return [n, checks = 0]() mutable { return ++checks >= n; };
}

class PlayerDecoderMovies : public testing::TestWithParam<const char*> {
protected:
    QString path() const { return fixture(QStringLiteral("movies/") + GetParam()); }
};

} // namespace

// A seek given up between two frames leaves the decoder able to answer the next request
// exactly, wherever it lies: before the abandoned target, after it, or at it.
TEST_P(PlayerDecoderMovies, AbandonedSeekLeavesTheNextRequestExact) {
    const std::vector<int64_t> times = frameTimes(path());
    ASSERT_GE(times.size(), 40u);
    ffmpeg::PlayerDecoder decoder = openDecoder(path());
    const int count = int(times.size());
    struct Case {
        int abandoned;
        int checks;
        int next;
    };
    const Case cases[] = {
        {count - 2, 1, 5}, {count - 2, 4, count - 9}, {30, 12, 31},       {30, 12, 29},
        {30, 25, 30},      {count / 2, 6, 2},         {10, 3, count - 1}, {20, 18, 19},
    };
    int abandoned = 0;
    for (const Case& c : cases) {
        // A request that the decoder can answer before the cut is answered exactly.
        try {
            const ffmpeg::PlayerFrame frame =
                decoder.frameAt(times[size_t(c.abandoned)], cancelAt(c.checks));
            EXPECT_EQ(frameIndex(frame.image), std::optional<int>(c.abandoned));
        } catch (const CancellationError&) {
            ++abandoned;
        }
        const ffmpeg::PlayerFrame frame = decoder.frameAt(times[size_t(c.next)], nullptr);
        EXPECT_EQ(frame.pts, times[size_t(c.next)]) << "after abandoning " << c.abandoned;
        EXPECT_EQ(frameIndex(frame.image), std::optional<int>(c.next))
            << "after abandoning " << c.abandoned;
    }
    EXPECT_GE(abandoned, 4);
}

// Whatever the cache holds (filled behind the playhead, partly pushed out by its limit,
// emptied by a size change, filled while a request cuts in), every frame it gives is the one
// asked for: seeks, steps either way and steps across key frames.
TEST_P(PlayerDecoderMovies, CachedFramesAreAlwaysTheFramesAskedFor) {
    const std::vector<int64_t> times = frameTimes(path());
    const int count = int(times.size());
    ASSERT_GE(count, 40);
    for (const size_t frames : {size_t(3), size_t(1000)}) {
        ffmpeg::PlayerDecoder decoder = openDecoder(path());
        decoder.setCacheLimit(frames * 320 * 240 * 4);
        const auto expectFrame = [&](const ffmpeg::PlayerFrame& frame, int wanted) {
            EXPECT_EQ(frame.pts, times[size_t(wanted)]) << "frame " << wanted;
            EXPECT_EQ(frameIndex(frame.image), std::optional<int>(wanted)) << "frame " << wanted;
        };
        int at = count - 5;
        expectFrame(decoder.frameAt(times[size_t(at)], nullptr), at);
        decoder.fillBehind(times[size_t(at)], nullptr);
        // Back across the movie's middle in steps, then forward again.
        for (; at > count - 40; --at) {
            expectFrame(decoder.frameAt(times[size_t(at - 1)], nullptr), at - 1);
        }
        for (int i = 0; i < 12; ++i, ++at) {
            const std::optional<ffmpeg::PlayerFrame> next =
                decoder.frameAfter(times[size_t(at)], nullptr);
            ASSERT_TRUE(next.has_value());
            expectFrame(*next, at + 1);
        }
        // A fill cut short, then steps back over what it did and did not reach.
        at = count / 2;
        expectFrame(decoder.frameAt(times[size_t(at)], nullptr), at);
        try {
            decoder.fillBehind(times[size_t(at)], cancelAt(20));
        } catch (const CancellationError&) {
            // The usual case; a short interval may be filled before the cut.
        }
        for (int step = 1; step <= 25; ++step) {
            expectFrame(decoder.frameAt(times[size_t(at - step)], nullptr), at - step);
        }
        // Between two frames: the earlier one, also when it came from the cache.
        const int64_t gap = times[size_t(at - 2)] - times[size_t(at - 3)];
        if (gap > 1) { // AVI counts in frames: nothing lies between them
            expectFrame(decoder.frameAt(times[size_t(at - 3)] + gap / 2, nullptr), at - 3);
        }
        // A new size: no picture of the old size comes back.
        decoder.setOutputSize(QSize(160, 120));
        const ffmpeg::PlayerFrame resized = decoder.frameAt(times[size_t(at - 2)], nullptr);
        EXPECT_EQ(resized.image.size(), QSize(160, 120));
        EXPECT_EQ(resized.pts, times[size_t(at - 2)]);
        decoder.setOutputSize(QSize());
        expectFrame(decoder.frameAt(times[size_t(at - 1)], nullptr), at - 1);
        // The end: the last frame has no successor.
        expectFrame(decoder.frameAt(times.back(), nullptr), count - 1);
        EXPECT_FALSE(decoder.frameAfter(times.back(), nullptr).has_value());
    }
}

// Requests as a window makes them, in a random order: seeks, steps either way, fills behind
// the playhead cut short after a random number of frames. Every answer is the frame asked for.
TEST_P(PlayerDecoderMovies, RandomRequestsAndCutFillsGiveExactFrames) {
    const std::vector<int64_t> times = frameTimes(path());
    const int count = int(times.size());
    ASSERT_GE(count, 40);
    // Both seeds once asked for a frame that a cut-short fill had skipped.
    for (const unsigned seed : {13u, 14u}) {
        ffmpeg::PlayerDecoder decoder = openDecoder(path());
        decoder.setCacheLimit(size_t(24) * 320 * 240 * 4);
        std::mt19937 random(seed);
        int at = 0;
        for (int i = 0; i < 150; ++i) {
            const unsigned kind = random() % 4;
            if (kind == 0) {
                at = int(random() % unsigned(count));
            } else if (kind == 1) {
                at = std::max(0, at - 1);
            } else if (kind == 2) {
                at = std::min(count - 1, at + 1);
            } else {
                try {
                    decoder.fillBehind(times[size_t(at)], cancelAt(1 + int(random() % 40)));
                } catch (const CancellationError&) {
                }
                continue;
            }
            const ffmpeg::PlayerFrame frame = decoder.frameAt(times[size_t(at)], nullptr);
            ASSERT_EQ(frame.pts, times[size_t(at)])
                << "seed " << seed << ", request " << i << ", frame " << at;
            ASSERT_EQ(frameIndex(frame.image), std::optional<int>(at))
                << "seed " << seed << ", request " << i;
        }
    }
}

// Holding step-back: each step cuts the fill behind the playhead short after a few frames,
// as the next step does in a player. The fill resumes where it stands, starts at key frames
// and keeps what it converted, so that most steps find their frame ready and each frame is
// decoded about twice at most (once skipped over, once converted). Containers without an
// index (transport and program streams) give no key frames to fill from: exact frames only.
TEST_P(PlayerDecoderMovies, ReverseHoldFindsItsFramesDecodedAhead) {
    const std::vector<int64_t> times = frameTimes(path());
    const int count = int(times.size());
    ASSERT_GE(count, 40);
    ffmpeg::PlayerDecoder decoder = openDecoder(path());
    // Less than a key-frame interval behind the playhead by the limit alone, as with 4K.
    decoder.setCacheLimit(size_t(20) * 320 * 240 * 4);
    int at = count - 1;
    decoder.frameAt(times[size_t(at)], nullptr);
    uint64_t inSteps = 0;
    uint64_t total = 0;
    const int steps = count * 2 / 3;
    for (int step = 0; step < steps; ++step) {
        const uint64_t before = ffmpeg::PlayerDecoder::framesDecoded();
        try {
            // Cut after three frames, about what a 4K decoder makes between two steps.
            decoder.fillBehind(times[size_t(at)], [before] {
                return ffmpeg::PlayerDecoder::framesDecoded() - before >= 3;
            });
        } catch (const CancellationError&) {
        }
        const uint64_t filled = ffmpeg::PlayerDecoder::framesDecoded();
        --at;
        const ffmpeg::PlayerFrame frame = decoder.frameAt(times[size_t(at)], nullptr);
        ASSERT_EQ(frameIndex(frame.image), std::optional<int>(at));
        inSteps += ffmpeg::PlayerDecoder::framesDecoded() - filled;
        total += ffmpeg::PlayerDecoder::framesDecoded() - before;
    }
    const QString name = QString::fromLatin1(GetParam());
    if (!name.endsWith(QLatin1String(".mts")) && !name.endsWith(QLatin1String(".mpg"))) {
        EXPECT_LE(inSteps, uint64_t(steps * 6 / 10)) << "frames decoded while a step waited";
        EXPECT_LE(total, uint64_t(steps * 5 / 2)) << "frames decoded in all";
    }
}

// Reordered frames (B-frames, open GOPs), containers that seek by estimate or give times
// only in decode order, and codecs that skip differently.
INSTANTIATE_TEST_SUITE_P(Fixtures, PlayerDecoderMovies,
                         testing::Values("frames-h264-bframes.mov", "frames-hevc-opengop.mov",
                                         "frames-h264-ts.mts", "frames-h264.avi",
                                         "frames-mpeg2.mpg"));
