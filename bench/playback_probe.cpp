// Drives PlaybackState against the real player for one movie, headless, and checks after
// each settled operation that the frame on screen is the frame selectedFrame names. Prints
// latencies as multiples of the movie's sequential decode time per frame, so the figures
// hold on slow machines:
//
//   playback_probe MOVIE [WIDTHxHEIGHT]
//
// The sink asks for frames fitted into WIDTHxHEIGHT, as a canvas does (default 1280x720;
// "natural" asks for none, so frames come at the movie's own size).
//
// Frame identity: for the self-indexing fixtures (tests/fixtures/movies-frames.sh) the
// number drawn into the frame; otherwise the presented frame must look most like the image
// generator's frame at that time among it and its neighbours.

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QRegularExpression>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "FrameIndexReader.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/FrameConversion.h"
#include "platform/media/ImageGenerator.h"
#include "platform/media/MediaPlayer.h"
#include "platform/media/PlayerDecoder.h"
#include "playback/PlaybackState.h"

using namespace stillory;

namespace {

// Keeps the last presented frame, its time and a count of presentations. onPresent, if set, runs
// after each present; the reverse hold and scrub sections use it to collect frames.
class ProbeSink : public VideoSink {
public:
    QImage image;
    MediaTime time;
    int presented = 0;
    std::function<void()> onPresent;

    // An empty size asks for frames at the movie's own size. main leaves it empty when the movie
    // already fits in the box, or when the size is "natural".
    QSize requested;

    QSize requestedFrameSize() const override { return requested; }
    void present(const QImage& frame, const MediaTime& frameTime) override {
        image = frame;
        time = frameTime;
        ++presented;
        if (onPresent) {
            onPresent();
        }
    }
};

// times holds the video packets' pts in presentation order, in timeBase units. keyFrames holds
// indexes into times. duration is in seconds, and decodeMs is the time of one sequential decode
// per frame.
struct Movie {
    AVRational timeBase{};
    std::vector<int64_t> times;
    std::vector<int> keyFrames;
    double duration = 0;
    double decodeMs = 0;
};

// Frame times from the packets (no decoding), then one sequential decode of every frame.
Movie readMovie(const QString& path) {
    // First pass: packets only, nothing is decoded.
    Movie movie;
    {
        const ffmpeg::FormatContext format = ffmpeg::openInput(path);
        const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index < 0) {
            throw PlatformError(QStringLiteral("The movie has no video track."));
        }
        AVStream* stream = format->streams[index];
        movie.timeBase = stream->time_base;
        std::vector<int64_t> keys;
        const ffmpeg::Packet packet = ffmpeg::makePacket();
        int64_t end = 0;
        while (av_read_frame(format.get(), packet.get()) >= 0) {
            // Packets flagged for discard are skipped, so times lists only frames that are
            // presented.
            if (packet->stream_index == index && !(packet->flags & AV_PKT_FLAG_DISCARD)) {
                movie.times.push_back(packet->pts);
                // The end is the largest pts + duration. With a time base of 1/30000, a last pts
                // of 299299 and a duration of 1001, the end is 300300, which is 10.01 s.
                end = std::max(end, packet->pts + packet->duration);
                if (packet->flags & AV_PKT_FLAG_KEY) {
                    keys.push_back(packet->pts);
                }
            }
            av_packet_unref(packet.get());
        }
        // Packets come in decode order, which may differ from presentation order, so the times are
        // sorted before key frames are looked up.
        std::sort(movie.times.begin(), movie.times.end());
        // Each key frame's pts is turned into its index in the sorted times.
        for (int64_t key : keys) {
            movie.keyFrames.push_back(
                int(std::lower_bound(movie.times.begin(), movie.times.end(), key) -
                    movie.times.begin()));
        }
        std::sort(movie.keyFrames.begin(), movie.keyFrames.end());
        movie.duration = double(end) * av_q2d(movie.timeBase);
    }
    // Second pass, on a fresh context, with every other stream discarded so that only video is
    // read and decoded.
    const ffmpeg::FormatContext format = ffmpeg::openInput(path);
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (int(i) != index) {
            format->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    const ffmpeg::CodecContext decoder = ffmpeg::openDecoder(format->streams[index]);
    const ffmpeg::Packet packet = ffmpeg::makePacket();
    const ffmpeg::Frame frame = ffmpeg::makeFrame();
    int decoded = 0;
    QElapsedTimer timer;
    timer.start();
    bool ended = false;
    // Drains every ready frame first. On EAGAIN it feeds the next packet, and at end of file a
    // null packet flushes the decoder. The loop stops on any other result, or on EAGAIN after the
    // flush.
    while (true) {
        const int received = avcodec_receive_frame(decoder.get(), frame.get());
        if (received >= 0) {
            ++decoded;
            av_frame_unref(frame.get());
            continue;
        }
        if (received != AVERROR(EAGAIN) || ended) {
            break;
        }
        if (av_read_frame(format.get(), packet.get()) < 0) {
            avcodec_send_packet(decoder.get(), nullptr);
            ended = true;
        } else if (packet->stream_index == index) {
            avcodec_send_packet(decoder.get(), packet.get());
        }
        av_packet_unref(packet.get());
    }
    // The time is per decoded frame and includes demuxing. max(1, decoded) prevents a division by
    // zero when nothing decodes.
    movie.decodeMs = double(timer.nsecsElapsed()) / 1e6 / std::max(1, decoded);
    return movie;
}

// The short sleep keeps the waiting loops from spinning a core at full load between event passes.
void spin() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Returns false if the condition is still false after the timeout, 20 s by default.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        spin();
    }
    return true;
}

void runFor(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        spin();
    }
}

// The image is copied row by row because QImage scanlines can be padded, while the bitmap is
// filled with width×3 bytes per row.
image::Bitmap toBitmap(const QImage& frame) {
    const QImage rgb = frame.convertToFormat(QImage::Format_RGB888);
    image::Bitmap bitmap(rgb.width(), rgb.height(), 3, image::SampleFormat::uint8);
    for (int y = 0; y < rgb.height(); ++y) {
        std::memcpy(bitmap.row(y), rgb.constScanLine(y), size_t(rgb.width()) * 3);
    }
    return bitmap;
}

// A small grey thumbnail, normalised to zero mean and unit spread, so that tone mapping
// and scaling matter little when frames are compared.
std::vector<double> signature(const QImage& image) {
    // 48×48 gives 2304 values. The added 1e-6 keeps a flat frame from dividing by zero; such a
    // frame normalises to all zeros.
    const QImage small = image.scaled(48, 48, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_Grayscale8);
    std::vector<double> values;
    for (int y = 0; y < small.height(); ++y) {
        for (int x = 0; x < small.width(); ++x) {
            values.push_back(small.constScanLine(y)[x]);
        }
    }
    double mean = 0;
    for (double v : values) {
        mean += v;
    }
    mean /= double(values.size());
    double spread = 0;
    for (double v : values) {
        spread += (v - mean) * (v - mean);
    }
    spread = std::sqrt(spread / double(values.size())) + 1e-6;
    for (double& v : values) {
        v = (v - mean) / spread;
    }
    return values;
}

// Mean absolute difference, element by element. Both arguments come from signature(), so their
// sizes match.
double distance(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        sum += std::abs(a[i] - b[i]);
    }
    return sum / double(a.size());
}

// Bitmaps with fewer than three channels repeat channel 0 into R, G and B. Formats other than
// uint8 are read as two-byte samples and keep the high byte, so 0xABCD becomes 0xAB. memcpy avoids
// unaligned reads.
QImage toImage(const image::Bitmap& bitmap) {
    QImage image(bitmap.width(), bitmap.height(), QImage::Format_RGB888);
    const int channels = bitmap.channels();
    const bool deep = bitmap.format() != image::SampleFormat::uint8;
    for (int y = 0; y < bitmap.height(); ++y) {
        const uint8_t* in = bitmap.row(y);
        uint8_t* out = image.scanLine(y);
        for (int x = 0; x < bitmap.width(); ++x) {
            for (int c = 0; c < 3; ++c) {
                const int channel = channels >= 3 ? c : 0;
                const size_t sample = size_t(x) * size_t(channels) + size_t(channel);
                if (deep) {
                    uint16_t value;
                    std::memcpy(&value, in + sample * 2, 2);
                    out[x * 3 + c] = uint8_t(value >> 8);
                } else {
                    out[x * 3 + c] = in[sample];
                }
            }
        }
    }
    return image;
}

struct Stats {
    double median = 0;
    double p95 = 0;
};

// On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives megabytes.
double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

Stats stats(std::vector<double> values) {
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        // The index is q·(n−1) rounded to the nearest integer. With 30 values the median is index
        // 15 and p95 is index 28.
        return values[std::min(values.size() - 1, size_t(q * double(values.size() - 1) + 0.5))];
    };
    return {at(0.5), at(0.95)};
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: playback_probe MOVIE [WIDTHxHEIGHT|natural]\n");
        return 2;
    }
    // An empty box ("natural") means no fitted size is requested.
    QSize box(1280, 720);
    if (argc == 3) {
        const QString size = QString::fromLocal8Bit(argv[2]);
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^(\\d+)x(\\d+)$")).match(size);
        if (match.hasMatch()) {
            box = QSize(match.captured(1).toInt(), match.captured(2).toInt());
        } else if (size == QLatin1String("natural")) {
            box = QSize();
        } else {
            std::fprintf(stderr, "the size must be WIDTHxHEIGHT or natural\n");
            return 2;
        }
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    try {
        const Movie movie = readMovie(path);
        if (movie.times.empty()) {
            std::fprintf(stderr, "the movie has no frames\n");
            return 1;
        }
        const int count = int(movie.times.size());
        std::vector<MediaTime> times;
        for (int64_t time : movie.times) {
            times.push_back(ffmpeg::mediaTime(time, movie.timeBase));
        }

        ProbeSink sink;
        {
            // The canvas shows the movie fitted into its box, with square pixels.
            const ffmpeg::FormatContext format = ffmpeg::openInput(path);
            const AVStream* stream = ffmpeg::firstVideoStream(format.get());
            QSize natural(stream->codecpar->width, stream->codecpar->height);
            // EXIF orientations 5 to 8 swap width and height, so the natural size is transposed
            // before fitting.
            if (ffmpeg::exifOrientation(ffmpeg::displayTransform(stream)) >= 5) {
                natural.transpose();
            }
            // Frames are only ever scaled down. With a 1280×720 box, 3840×2160 is requested at
            // 1280×720 and a 1080×1920 portrait at 405×720; a movie that fits is left unrequested.
            if (!box.isEmpty() &&
                (natural.width() > box.width() || natural.height() > box.height())) {
                sink.requested = natural.scaled(box, Qt::KeepAspectRatio);
            }
        }
        std::unique_ptr<MediaPlayer> player = makeMediaPlayer(path);
        player->setVideoSink(&sink);
        // Waits until the status leaves unknown, then requires readyToPlay.
        if (!waitFor([&] { return player->itemStatus() != MediaPlayer::ItemStatus::unknown; }) ||
            player->itemStatus() != MediaPlayer::ItemStatus::readyToPlay) {
            std::fprintf(stderr, "the player did not get ready: %s\n",
                         qPrintable(player->errorMessage()));
            return 1;
        }
        PlaybackState state;
        state.connect(player.get(), VideoFrameIndex(times), movie.duration);

        waitFor([&] { return sink.presented > 0; });
        // If the first presented frame carries the number 0, the movie is treated as
        // self-indexing. Otherwise an ImageGenerator is made, to render reference frames for
        // comparison.
        const bool selfIndexing = readFrameIndex(toBitmap(sink.image)) == std::optional<int>(0);
        std::unique_ptr<ImageGenerator> generator;
        if (!selfIndexing) {
            generator = std::make_unique<ImageGenerator>(path);
        }

        int passed = 0;
        int failed = 0;
        // The frame on screen is the frame the state selected.
        const auto check = [&](const char* operation) {
            const qint64 selected = state.selectedFrame();
            bool same = sink.time == times[size_t(selected)];
            if (same && selfIndexing) {
                same = readFrameIndex(toBitmap(sink.image)) == std::optional<int>(int(selected));
            } else if (same) {
                const std::vector<double> shown = signature(sink.image);
                const double own =
                    distance(shown, signature(toImage(generator->image(times[size_t(selected)]))));
                for (qint64 other : {selected - 1, selected + 1}) {
                    if (other >= 0 && other < count &&
                        distance(shown, signature(toImage(
                                            generator->image(times[size_t(other)])))) < own) {
                        same = false;
                    }
                }
            }
            if (same) {
                ++passed;
            } else {
                ++failed;
                std::fprintf(stderr, "%s: frame %lld selected, the frame at %.4f s shown\n",
                             operation, static_cast<long long>(selected), sink.time.seconds());
            }
        };
        // Waits until the selected frame is on screen and nothing plays; the milliseconds
        // it took from `timer`'s start.
        const auto settle = [&](const QElapsedTimer& timer) {
            // Waits until playback has stopped and both the sink and the player sit at the
            // selected frame's time. The returned time starts at the caller's timer, so it
            // includes the operation itself.
            waitFor([&] {
                return !state.isPlaying() && sink.time == times[size_t(state.selectedFrame())] &&
                       player->currentTime() == times[size_t(state.selectedFrame())];
            });
            return double(timer.nsecsElapsed()) / 1e6;
        };

        // Single steps forward, then back.
        std::vector<double> forward;
        std::vector<double> backward;
        for (int i = 0; i < 30; ++i) {
            QElapsedTimer timer;
            timer.start();
            state.step(1);
            forward.push_back(settle(timer));
            check("step forward");
        }
        for (int i = 0; i < 30; ++i) {
            QElapsedTimer timer;
            timer.start();
            state.step(-1);
            backward.push_back(settle(timer));
            check("step back");
        }

        // Exact seeks to random frames.
        std::mt19937 random(20240601);
        std::vector<double> seeks;
        std::vector<double> seekDecodes; // frames the decoder gave out for each seek
        double keyDistance = 0;
        for (int i = 0; i < 30; ++i) {
            int frame = int(random() % unsigned(count));
            // A target equal to the current frame is moved half the movie away, so each seek
            // changes frame. With 300 frames, 120 becomes 270.
            if (frame == state.selectedFrame()) {
                frame = (frame + count / 2) % count;
            }
            // Counts the frames back to the key frame at or before the target. With keys {0, 48,
            // 96} and target 60 that is 12; before the first key it is the target itself.
            const auto key =
                std::upper_bound(movie.keyFrames.begin(), movie.keyFrames.end(), frame);
            keyDistance += key == movie.keyFrames.begin() ? frame : frame - *std::prev(key);
            QElapsedTimer timer;
            timer.start();
            // The decoder's frame counter is read before and after the seek, so the difference is
            // the number of frames that seek decoded.
            const uint64_t decodedBefore = ffmpeg::PlayerDecoder::framesDecoded();
            state.setFramePosition(frame);
            seeks.push_back(settle(timer));
            seekDecodes.push_back(double(ffmpeg::PlayerDecoder::framesDecoded() - decodedBefore));
            check("seek");
        }

        // Holding the step-back control for a second, from the end.
        {
            QElapsedTimer timer;
            timer.start();
            // The hold starts from the last frame so that there is room to step back.
            state.setFramePosition(count - 1);
            settle(timer);
        }
        std::vector<MediaTime> shownBackward;
        sink.onPresent = [&] { shownBackward.push_back(sink.time); };
        state.beginFrameHold(-1);
        runFor(PlaybackState::holdDelayMilliseconds);
        // Frames shown during the hold delay are dropped, so the first rate covers only the second
        // that follows it.
        shownBackward.clear();
        QElapsedTimer reverse;
        reverse.start();
        runFor(1000);
        const double reverseSeconds = double(reverse.nsecsElapsed()) / 1e9;
        const size_t reverseFrames = shownBackward.size();
        // Held on for two more seconds: the rate once the cache behind the playhead is
        // refilled in batches, after the first second's start from nothing.
        reverse.restart();
        const uint64_t decodedBeforeSustained = ffmpeg::PlayerDecoder::framesDecoded();
        runFor(2000);
        const double sustainedDecodes =
            double(ffmpeg::PlayerDecoder::framesDecoded() - decodedBeforeSustained);
        const double sustainedSeconds = double(reverse.nsecsElapsed()) / 1e9;
        // Frames presented in the two sustained seconds, apart from those of the first second.
        const size_t sustainedFrames = shownBackward.size() - reverseFrames;
        sink.onPresent = nullptr;
        state.endFrameHold();
        {
            QElapsedTimer timer;
            timer.start();
            settle(timer);
        }
        check("reverse hold");

        // Two seconds of playback from the start.
        {
            QElapsedTimer timer;
            timer.start();
            state.setFramePosition(0);
            settle(timer);
            // Playback is toggled off only if it is still playing, so a movie that stopped within
            // the two seconds is not started again.
            state.togglePlayback();
            runFor(2000);
            if (state.isPlaying()) {
                state.togglePlayback();
            }
            timer.restart();
            settle(timer);
            check("play");
        }

        // The slider dragged across the whole movie at 10 s of movie per wall second, moved
        // every 16 ms like a mouse: distinct frames presented per second, each an exact frame.
        double scrubFps = 0;
        std::vector<std::pair<MediaTime, std::vector<double>>> scrubbed;
        {
            QElapsedTimer timer;
            timer.start();
            state.setFramePosition(0);
            settle(timer);
            std::set<std::pair<int64_t, int32_t>> distinct;
            sink.onPresent = [&] {
                // Only the first presentation of each time, keyed on value and timescale, is
                // counted and keeps its signature.
                if (distinct.insert({sink.time.value, sink.time.timescale}).second) {
                    scrubbed.emplace_back(sink.time, signature(sink.image));
                }
            };
            state.setScrubbing(true);
            // The drag lasts a tenth of the movie's duration, at least 0.5 s, so a 60 s movie
            // takes 6 s. The fraction of elapsed time is clamped to 1 and mapped onto 0..count−1,
            // which may fall between frames.
            const double seconds = std::max(movie.duration / 10.0, 0.5);
            QElapsedTimer drag;
            drag.start();
            while (drag.elapsed() < qint64(seconds * 1000)) {
                const double at = double(drag.elapsed()) / 1000.0 / seconds;
                state.setFramePosition(std::min(1.0, at) * double(count - 1));
                runFor(16);
            }
            const double dragSeconds = double(drag.nsecsElapsed()) / 1e9;
            scrubFps = double(distinct.size()) / dragSeconds;
            sink.onPresent = nullptr;
            state.setScrubbing(false);
            timer.restart();
            settle(timer);
            check("scrub to the end");
        }
        // A sample of the scrubbed frames, each against the frame at its time.
        for (size_t i = 0; i < scrubbed.size(); i += std::max<size_t>(1, scrubbed.size() / 8)) {
            const auto& [time, shown] = scrubbed[i];
            const auto at = std::find(times.begin(), times.end(), time);
            bool same = at != times.end();
            if (same && generator) {
                const qint64 frame = at - times.begin();
                const double own = distance(shown, signature(toImage(generator->image(time))));
                for (qint64 other : {frame - 1, frame + 1}) {
                    if (other >= 0 && other < count &&
                        distance(shown, signature(toImage(
                                            generator->image(times[size_t(other)])))) < own) {
                        same = false;
                    }
                }
            }
            if (same) {
                ++passed;
            } else {
                ++failed;
                std::fprintf(stderr, "scrub: the frame shown at %.4f s is not that frame\n",
                             time.seconds());
            }
        }

        // A drag across the timeline.
        {
            state.setScrubbing(true);
            // 41 positions spread evenly over the timeline, 15 ms apart, before settling on the
            // frame a third of the way in.
            for (int i = 0; i <= 40; ++i) {
                state.setFramePosition(double(count - 1) * i / 40.0);
                runFor(15);
            }
            state.setFramePosition(count / 3);
            state.setScrubbing(false);
            QElapsedTimer timer;
            timer.start();
            settle(timer);
            check("scrub");
        }

        const Stats forwardStats = stats(forward);
        const Stats backwardStats = stats(backward);
        const Stats seekStats = stats(seeks);
        // Guards the ratios against a decode time of zero.
        const double unit = std::max(movie.decodeMs, 1e-6);
        std::printf("decode_ms %.2f\n", movie.decodeMs);
        std::printf("step_forward median_ms %.2f p95_ms %.2f median_x %.2f\n", forwardStats.median,
                    forwardStats.p95, forwardStats.median / unit);
        std::printf("step_back median_ms %.2f p95_ms %.2f median_x %.2f\n", backwardStats.median,
                    backwardStats.p95, backwardStats.median / unit);
        std::printf("seek median_ms %.1f p95_ms %.1f median_x %.1f keyframe_distance %.1f\n",
                    seekStats.median, seekStats.p95, seekStats.median / unit, keyDistance / 30.0);
        // What a seek must decode at least: every frame that later frames refer to, from the
        // key frame on, and the target; frames nothing refers to are skipped.
        std::printf("seek decoded_frames median %.1f ms_per_decoded_frame %.2f\n",
                    stats(seekDecodes).median,
                    seekStats.median / std::max(1.0, stats(seekDecodes).median));
        // The rate of the first second, the rate of the next two, and the frames decoded per frame
        // shown during those two seconds.
        std::printf("reverse_fps %.1f sustained %.1f decoded_per_shown %.2f\n",
                    double(reverseFrames) / reverseSeconds,
                    double(sustainedFrames) / sustainedSeconds,
                    sustainedDecodes / double(std::max<size_t>(1, sustainedFrames)));
        std::printf("scrub_fps %.1f\n", scrubFps);
        std::printf("frame_size %dx%d peak_mb %.0f\n", sink.image.width(), sink.image.height(),
                    peakMegabytes());
        std::printf("%d passed, %d failed\n", passed, failed);
        return failed == 0 ? 0 : 1;
    } catch (const Error& error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 1;
    }
}
