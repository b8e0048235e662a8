#pragma once

// Private to the media layer: the player over FFmpeg behind makeMediaPlayer.

#include <QImage>
#include <QTimer>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/media/MediaPlayer.h"
#include "platform/media/PlayerAudio.h"
#include "platform/media/PlayerClock.h"
#include "platform/media/PlayerDecoder.h"

namespace stillory {

// Threads: the GUI thread owns every field below `Control` and emits every signal; one
// video thread decodes, converts and times frames (PlayerDecoder) and hands them to the GUI
// thread with queued calls; the audio output decodes on a thread of its own (PlayerAudio).
// Seeks carry a generation number: a frame or completion of a superseded seek is dropped.
class FFmpegPlayer final : public MediaPlayer {
    Q_OBJECT

public:
    explicit FFmpegPlayer(const QString& path, QObject* parent = nullptr);

    // The file work of a player (container, video decoder, sound track), done by open() on
    // a worker thread so that the GUI thread only starts the player. open() throws
    // PlatformError when the movie has no video track that can be decoded.
    struct Opened;
    static std::shared_ptr<Opened> open(const QString& path);
    explicit FFmpegPlayer(std::shared_ptr<Opened> opened, QObject* parent = nullptr);
    ~FFmpegPlayer() override;

    MediaTime currentTime() const override;
    float rate() const override { return m_rate; }
    void setRate(float rate) override;
    bool isMuted() const override { return m_muted; }
    void setMuted(bool muted) override;
    bool hasCurrentItem() const override { return true; }
    ItemStatus itemStatus() const override { return m_status; }
    QString errorMessage() const override { return m_errorMessage; }
    void seek(const MediaTime& target, std::function<void(bool finished)> completion) override;
    // Setting the same sink again tells the player that its requested size changed.
    void setVideoSink(VideoSink* sink) override;
    void setScrubbing(bool active) override;

private:
    // What the GUI thread asks of the video thread, under `mutex`.
    struct Control {
        std::mutex mutex;
        std::condition_variable wake;
        bool stopping = false;
        bool playing = false;
        uint64_t playRequests = 0; // counts starts, so a finished movie can be played again
        std::optional<int64_t> seekTarget;
        // A seek the GUI thread answered from the decoder's cache: the frame shown now. The
        // video thread moves there without being cut short in what it was doing.
        std::optional<int64_t> moved;
        uint64_t generation = 0; // of the latest seek
        bool scrubbing = false;   // no filling ahead of need meanwhile
        QSize frameSize;
    };

    // Video thread.
    void runVideo();
    bool waitForClock(int64_t pts);
    void post(std::function<void()> call);

    // GUI thread.
    void firstFrameReady(const ffmpeg::PlayerFrame& frame);
    void firstFrameFailed(const QString& message);
    void seekFinished(uint64_t generation, const ffmpeg::PlayerFrame& frame);
    void seekFailed(uint64_t generation);
    void framePlayed(uint64_t generation, const ffmpeg::PlayerFrame& frame);
    void reachedEnd(uint64_t generation, int64_t end);
    void show(const ffmpeg::PlayerFrame& frame);
    void requestFrame(const MediaTime& target, int64_t timestamp);
    void refreshIfResized();
    void startClock();
    void stopClock();
    void tick();
    void updateFrameSize();
    MediaTime timeOf(int64_t pts) const;
    int64_t microseconds(int64_t pts) const;

    // Used only on the video thread, but for peek().
    std::unique_ptr<ffmpeg::PlayerDecoder> m_decoder;
    AVRational m_timeBase{};
    int64_t m_startTime = 0;
    // Stream timestamps minus this are times on the movie's timeline (ffmpeg::timelineStart).
    int64_t m_timelineStart = 0;
    int64_t m_frameDuration = 1;
    int64_t m_movieEnd = INT64_MIN; // the end of the longest track, on the video's time base
    QSize m_naturalSize;            // upright

    Control m_control;
    ffmpeg::PlayerClock m_clock;
    std::unique_ptr<ffmpeg::PlayerAudio> m_audio;
    std::thread m_video;

    VideoSink* m_sink = nullptr;
    QImage m_image; // the frame presented last
    std::optional<int64_t> m_presented;
    float m_rate = 0;
    bool m_muted = false;
    ItemStatus m_status = ItemStatus::unknown;
    QString m_errorMessage;
    uint64_t m_generation = 0;
    std::optional<MediaTime> m_seekTarget;
    // After playing to the end: the end of the last frame, as the time.
    std::optional<int64_t> m_endTime;
    std::function<void(bool)> m_completion;
    QTimer m_periodic;
    ffmpeg::TickSchedule m_schedule;
};

} // namespace stillory
