#include "platform/media/FFmpegPlayer.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>

#include "platform/media/FrameConversion.h"

namespace stillory {

namespace {

constexpr AVRational microsecond{1, 1000000};
constexpr uint64_t notEnded = UINT64_MAX;

// The end of the movie's longest track on the video stream's time base (rounded up): where
// playing ends when sound outlasts the picture.
int64_t movieEnd(const ffmpeg::PlayerDecoder& decoder, const MediaTime& duration) {
    const AVFormatContext& format = decoder.format();
    if (!duration.isNumeric() || duration.value <= 0) {
        return INT64_MIN;
    }
    // The duration counts from the timeline's start, which the container's clock may put
    // later than 0.
    const AVRational timeBase = decoder.stream().time_base;
    return av_rescale_q_rnd(duration.value, AVRational{1, duration.timescale}, timeBase,
                            AV_ROUND_UP) +
           ffmpeg::timelineStart(&format, timeBase);
}

} // namespace

std::unique_ptr<MediaPlayer> makeMediaPlayer(const QString& path, QObject* parent) {
    return std::make_unique<FFmpegPlayer>(path, parent);
}

struct FFmpegPlayer::Opened {
    std::unique_ptr<ffmpeg::PlayerDecoder> decoder;
    std::shared_ptr<ffmpeg::PlayerAudio::State> audio;
    MediaTime duration; // the asset's, read on a handle of its own (reading it moves the handle)
};

std::shared_ptr<FFmpegPlayer::Opened> FFmpegPlayer::open(const QString& path) {
    auto opened = std::make_shared<Opened>();
    opened->decoder = std::make_unique<ffmpeg::PlayerDecoder>(ffmpeg::openInput(path),
                                                              QFileInfo(path).fileName());
    opened->duration = ffmpeg::movieDuration(ffmpeg::openInput(path).get());
    try {
        opened->audio = ffmpeg::PlayerAudio::open(path);
    } catch (const PlatformError&) {
        // Sound is optional: without it the player runs silently on its steady clock.
    }
    return opened;
}

FFmpegPlayer::FFmpegPlayer(const QString& path, QObject* parent)
    : FFmpegPlayer(open(path), parent) {}

FFmpegPlayer::FFmpegPlayer(std::shared_ptr<Opened> opened, QObject* parent) : MediaPlayer(parent) {
    m_decoder = std::move(opened->decoder);
    m_timeBase = m_decoder->stream().time_base;
    m_startTime = m_decoder->startTime();
    m_timelineStart = ffmpeg::timelineStart(&m_decoder->format(), m_timeBase);
    m_frameDuration = m_decoder->frameDuration();
    const AVCodecParameters& parameters = *m_decoder->stream().codecpar;
    m_naturalSize = QSize(
        ffmpeg::squarePixelWidth(parameters.width, ffmpeg::sampleAspect(&m_decoder->stream())),
        parameters.height);
    if (ffmpeg::exifOrientation(ffmpeg::displayTransform(&m_decoder->stream())) >= 5) {
        m_naturalSize.transpose();
    }
    m_audio = ffmpeg::PlayerAudio::make(std::move(opened->audio));
    m_movieEnd = movieEnd(*m_decoder, opened->duration);
    m_periodic.setTimerType(Qt::PreciseTimer);
    m_periodic.setSingleShot(true); // each report sets the wait for the next (TickSchedule)
    connect(&m_periodic, &QTimer::timeout, this, &FFmpegPlayer::tick);
    m_video = std::thread([this] { runVideo(); });
}

FFmpegPlayer::~FFmpegPlayer() {
    {
        const std::lock_guard lock(m_control.mutex);
        m_control.stopping = true;
    }
    m_control.wake.notify_all();
    if (m_video.joinable()) {
        m_video.join();
    }
    m_audio.reset();
}

// MARK: video thread

void FFmpegPlayer::post(std::function<void()> call) {
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

// Waits until the clock reaches the frame's time; false when a seek, a pause or the end of
// the player comes first.
bool FFmpegPlayer::waitForClock(int64_t pts) {
    const int64_t due = microseconds(pts);
    std::unique_lock lock(m_control.mutex);
    for (;;) {
        if (m_control.stopping || m_control.seekTarget || !m_control.playing) {
            return false;
        }
        const int64_t remaining = due - m_clock.now();
        if (remaining <= 0) {
            return true;
        }
        // Bounded, because the audio output may move the clock.
        m_control.wake.wait_for(lock,
                                std::chrono::microseconds(std::min<int64_t>(remaining, 10000)));
    }
}

void FFmpegPlayer::runVideo() {
    ffmpeg::PlayerDecoder& decoder = *m_decoder;
    const auto stopping = [this] {
        const std::lock_guard lock(m_control.mutex);
        return m_control.stopping;
    };
    const auto interrupted = [this] {
        const std::lock_guard lock(m_control.mutex);
        return m_control.stopping || m_control.seekTarget.has_value() ||
               m_control.moved.has_value();
    };
    // Filling the cache is idle work: any request, and playing, comes first.
    const auto busy = [this] {
        const std::lock_guard lock(m_control.mutex);
        return m_control.stopping || m_control.seekTarget.has_value() || m_control.playing;
    };

    int64_t current = 0;
    // While the shown frame settles, the next one is decoded, so that a step forward finds it
    // ready, then the frames behind it, so that steps back and reverse play find them; any
    // new seek cuts this short.
    const auto workAhead = [&] {
        try {
            decoder.frameAfter(current, interrupted);
            decoder.fillBehind(current, busy);
        } catch (...) {
            // Only a head start: the step itself decodes again and reports its failure.
        }
    };
    try {
        {
            const std::lock_guard lock(m_control.mutex);
            decoder.setOutputSize(m_control.frameSize);
        }
        const ffmpeg::PlayerFrame first = decoder.frameAt(decoder.startTime(), stopping);
        current = first.pts;
        post([this, first] { firstFrameReady(first); });
    } catch (const CancellationError&) {
        return;
    } catch (const Error& error) {
        post([this, message = error.message()] { firstFrameFailed(message); });
        return;
    } catch (...) {
        post(
            [this] { firstFrameFailed(QStringLiteral("The movie’s video couldn’t be decoded.")); });
        return;
    }

    uint64_t endedAt = notEnded; // the play request during which the end was reached
    auto lastPosted = std::chrono::steady_clock::now();
    for (;;) {
        std::unique_lock lock(m_control.mutex);
        m_control.wake.wait(lock, [&] {
            return m_control.stopping || m_control.seekTarget || m_control.moved ||
                   (m_control.playing && m_control.playRequests != endedAt);
        });
        if (m_control.stopping) {
            return;
        }
        if (m_control.moved) {
            current = *m_control.moved;
            m_control.moved.reset();
            const bool scrubbing = m_control.scrubbing;
            lock.unlock();
            endedAt = notEnded;
            if (!scrubbing) {
                workAhead();
            }
            continue;
        }
        const uint64_t generation = m_control.generation;
        const QSize size = m_control.frameSize;
        const bool scrubbing = m_control.scrubbing;
        if (m_control.seekTarget) {
            const int64_t target = *m_control.seekTarget;
            m_control.seekTarget.reset();
            lock.unlock();
            try {
                decoder.setOutputSize(size);
                const ffmpeg::PlayerFrame frame = decoder.frameAt(target, interrupted);
                current = frame.pts;
                endedAt = notEnded;
                post([this, generation, frame] { seekFinished(generation, frame); });
            } catch (const CancellationError&) {
                // A newer seek or the end of the player: its completion is settled elsewhere.
                continue;
            } catch (...) {
                post([this, generation] { seekFailed(generation); });
                continue;
            }
            // While scrubbing the next position comes at once, and the drag's end seeks again.
            if (!scrubbing) {
                workAhead();
            }
            continue;
        }
        const uint64_t requests = m_control.playRequests;
        lock.unlock();
        try {
            decoder.setOutputSize(size);
            const std::optional<ffmpeg::PlayerFrame> next =
                decoder.frameAfter(current, interrupted);
            if (!next) {
                // The last frame is shown for its duration and stays on while a longer
                // track (sound) plays on: the movie has played at the end of its longest
                // track.
                const int64_t end = std::max(current + m_frameDuration, m_movieEnd);
                if (waitForClock(end)) {
                    endedAt = requests;
                    post([this, generation, end] { reachedEnd(generation, end); });
                }
                continue;
            }
            if (!waitForClock(next->pts)) {
                continue; // the frame stays in the cache
            }
            current = next->pts;
            // Behind the clock by more than two frames, frames are decoded but not all shown,
            // so that the picture catches up.
            const auto now = std::chrono::steady_clock::now();
            const bool late = m_clock.now() > microseconds(next->pts + 2 * m_frameDuration);
            if (!late || now - lastPosted > std::chrono::milliseconds(100)) {
                lastPosted = now;
                post([this, generation, frame = *next] { framePlayed(generation, frame); });
            }
        } catch (const CancellationError&) {
        } catch (...) {
            // An undecodable stretch ends playback at the last frame shown.
            endedAt = requests;
            post([this, generation, current] { reachedEnd(generation, current); });
        }
    }
}

// MARK: GUI thread

int64_t FFmpegPlayer::microseconds(int64_t pts) const {
    return av_rescale_q(pts, m_timeBase, microsecond);
}

MediaTime FFmpegPlayer::timeOf(int64_t pts) const {
    return ffmpeg::mediaTime(pts - m_timelineStart, m_timeBase);
}

MediaTime FFmpegPlayer::currentTime() const {
    if (m_seekTarget) {
        return *m_seekTarget;
    }
    if (m_rate == 1 && m_clock.isRunning()) {
        int64_t pts = av_rescale_q_rnd(m_clock.now(), microsecond, m_timeBase, AV_ROUND_DOWN);
        if (m_presented && pts < *m_presented) {
            pts = *m_presented;
        }
        // The clock runs on for a moment past the end until the end is reported; the time
        // never goes beyond where playback will stop, so it never runs backwards then.
        if (m_presented) {
            pts = std::min(pts, std::max(*m_presented + m_frameDuration, m_movieEnd));
        }
        return timeOf(pts);
    }
    if (m_endTime) {
        return timeOf(*m_endTime);
    }
    return timeOf(m_presented.value_or(m_startTime));
}

void FFmpegPlayer::setRate(float rate) {
    const float wanted = rate > 0 ? 1.0f : 0.0f;
    if (wanted == m_rate) {
        return;
    }
    m_rate = wanted;
    m_endTime.reset();
    {
        const std::lock_guard lock(m_control.mutex);
        m_control.playing = wanted == 1;
        if (m_control.playing) {
            ++m_control.playRequests;
        }
    }
    m_control.wake.notify_all();
    if (wanted == 1) {
        // Before the first frame or during a seek the clock starts once the frame is shown.
        if (m_status == ItemStatus::readyToPlay && !m_seekTarget) {
            startClock();
        }
        m_periodic.start(m_schedule.start(std::chrono::steady_clock::now()));
    } else {
        stopClock();
        m_periodic.stop();
    }
    // Observers hear the time when playback starts or stops, too.
    emit periodicTime(currentTime());
    emit rateChanged();
}

void FFmpegPlayer::setMuted(bool muted) {
    if (muted == m_muted) {
        return;
    }
    m_muted = muted;
    if (m_audio) {
        m_audio->setMuted(muted);
    }
    emit mutedChanged();
}

void FFmpegPlayer::seek(const MediaTime& target, std::function<void(bool finished)> completion) {
    if (m_completion) {
        // Superseded: it completes unfinished, after this call returns and before the new one.
        post([superseded = std::move(m_completion)] { superseded(false); });
        m_completion = nullptr;
    }
    if (m_status == ItemStatus::failed) {
        if (completion) {
            post([completion = std::move(completion)] { completion(false); });
        }
        return;
    }
    int64_t timestamp = m_startTime;
    if (target.isNumeric()) {
        // The last stream timestamp at or before the target, exactly.
        timestamp = av_rescale_q_rnd(target.value, AVRational{1, target.timescale}, m_timeBase,
                                     AV_ROUND_DOWN) +
                    m_timelineStart;
    } else if (target.isValid() && (target.flags & MediaTime::positiveInfinity)) {
        timestamp = INT64_MAX / 2;
    }
    m_completion = std::move(completion);
    requestFrame(target, timestamp);
}

void FFmpegPlayer::requestFrame(const MediaTime& target, int64_t timestamp) {
    m_seekTarget = target;
    m_endTime.reset();
    stopClock();
    std::optional<ffmpeg::PlayerFrame> cached;
    {
        const std::lock_guard lock(m_control.mutex);
        m_control.generation = ++m_generation;
        // Paused, a frame the cache holds is shown at once: steps back, reverse hold and
        // scrubbing over a visited stretch wait neither for the frame being decoded nor for
        // the video thread to stop filling the cache.
        if (m_rate == 0 && m_status == ItemStatus::readyToPlay) {
            cached = m_decoder->peek(timestamp, m_control.frameSize);
        }
        if (cached) {
            m_control.seekTarget.reset();
            m_control.moved = cached->pts;
        } else {
            m_control.seekTarget = timestamp;
            m_control.moved.reset();
        }
    }
    m_control.wake.notify_all();
    if (cached) {
        post([this, generation = m_generation, frame = *cached] {
            seekFinished(generation, frame);
        });
    }
}

void FFmpegPlayer::setScrubbing(bool active) {
    const std::lock_guard lock(m_control.mutex);
    m_control.scrubbing = active;
}

// A paused frame made before the sink asked for another size is made again at that size.
void FFmpegPlayer::refreshIfResized() {
    if (!m_sink || !m_presented || m_seekTarget || m_rate != 0) {
        return;
    }
    const QSize requested = m_sink->requestedFrameSize();
    if (m_image.size() != (requested.isEmpty() ? m_naturalSize : requested)) {
        requestFrame(timeOf(*m_presented), *m_presented);
    }
}

void FFmpegPlayer::setVideoSink(VideoSink* sink) {
    m_sink = sink;
    updateFrameSize();
    if (m_sink && m_presented) {
        m_sink->present(m_image, timeOf(*m_presented));
    }
    refreshIfResized();
}

void FFmpegPlayer::updateFrameSize() {
    if (!m_sink) {
        return;
    }
    const QSize size = m_sink->requestedFrameSize();
    const std::lock_guard lock(m_control.mutex);
    m_control.frameSize = size;
}

void FFmpegPlayer::show(const ffmpeg::PlayerFrame& frame) {
    m_image = frame.image;
    m_presented = frame.pts;
    if (m_sink) {
        m_sink->present(frame.image, timeOf(frame.pts));
        updateFrameSize();
    }
}

void FFmpegPlayer::startClock() {
    m_clock.set(microseconds(m_presented.value_or(m_startTime)));
    m_clock.start();
    if (m_audio) {
        m_audio->setMuted(m_muted);
        m_audio->start(m_clock.now());
    }
}

void FFmpegPlayer::stopClock() {
    m_clock.stop();
    if (m_audio) {
        m_audio->stop();
    }
}

void FFmpegPlayer::tick() {
    // Set before the report, whose receivers may pause (which stops the timer).
    m_periodic.start(m_schedule.next(std::chrono::steady_clock::now()));
    updateFrameSize();
    if (m_audio && m_audio->hasFailed()) {
        m_audio.reset(); // the device went away: the steady clock carries on alone
    }
    if (m_audio && m_clock.isRunning()) {
        // Video follows the sound the listener hears, once it drifts noticeably.
        if (const std::optional<int64_t> heard = m_audio->position()) {
            if (std::abs(*heard - m_clock.now()) > 20000) {
                m_clock.set(*heard);
            }
        }
    }
    emit periodicTime(currentTime());
}

void FFmpegPlayer::firstFrameReady(const ffmpeg::PlayerFrame& frame) {
    show(frame);
    m_status = ItemStatus::readyToPlay;
    if (m_rate == 1 && !m_seekTarget) {
        startClock();
    }
    refreshIfResized();
    emit itemStatusChanged();
}

void FFmpegPlayer::firstFrameFailed(const QString& message) {
    m_status = ItemStatus::failed;
    m_errorMessage = message;
    m_seekTarget.reset();
    std::function<void(bool)> completion = std::move(m_completion);
    m_completion = nullptr;
    emit itemStatusChanged();
    if (completion) {
        completion(false);
    }
}

void FFmpegPlayer::seekFinished(uint64_t generation, const ffmpeg::PlayerFrame& frame) {
    if (generation != m_generation) {
        return; // superseded; its completion already ran
    }
    show(frame);
    m_seekTarget.reset();
    m_clock.set(microseconds(frame.pts));
    if (m_rate == 1) {
        startClock();
    }
    std::function<void(bool)> completion = std::move(m_completion);
    m_completion = nullptr;
    refreshIfResized();
    emit periodicTime(timeOf(frame.pts));
    if (completion) {
        completion(true);
    }
}

void FFmpegPlayer::seekFailed(uint64_t generation) {
    if (generation != m_generation) {
        return;
    }
    m_seekTarget.reset();
    if (m_rate == 1) {
        startClock();
    }
    std::function<void(bool)> completion = std::move(m_completion);
    m_completion = nullptr;
    if (completion) {
        completion(false);
    }
}

void FFmpegPlayer::framePlayed(uint64_t generation, const ffmpeg::PlayerFrame& frame) {
    // A frame still on its way when playback paused is not shown: the paused time stays.
    if (generation == m_generation && !m_seekTarget && m_rate == 1) {
        show(frame);
    }
}

void FFmpegPlayer::reachedEnd(uint64_t generation, int64_t end) {
    if (generation != m_generation || m_seekTarget || m_rate != 1) {
        return;
    }
    m_rate = 0;
    m_endTime = end;
    {
        const std::lock_guard lock(m_control.mutex);
        m_control.playing = false;
    }
    stopClock();
    m_periodic.stop();
    emit periodicTime(currentTime());
    emit rateChanged();
    emit playedToEnd();
}

} // namespace stillory
