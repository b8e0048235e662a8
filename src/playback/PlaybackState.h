#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <optional>

#include "media/VideoFrameIndex.h"
#include "platform/media/MediaPlayer.h"

namespace stillory {

// The per-window model of video playback. It follows the connected player's time, rate and
// mute state and offers frame-exact play and pause, single-frame steps, scrubbing and
// press-and-hold playback in either direction.
//
// At most one exact seek is in flight: while it runs, newer requests only replace the pending
// target, so a burst of steps or slider moves lands on the latest frame without a queue of
// stale seeks. Callbacks from the player are re-checked against the connection (`operation`)
// and the player's identity on the GUI thread, so a late one never touches a newer movie.
//
// Lives on the GUI thread and does not own the player.
class PlaybackState : public QObject {
    Q_OBJECT
    Q_PROPERTY(double position READ position NOTIFY positionChanged)
    Q_PROPERTY(qint64 selectedFrame READ selectedFrame NOTIFY selectedFrameChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(bool isMuted READ isMuted NOTIFY isMutedChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(stillory::VideoFrameIndex frames READ frames NOTIFY framesChanged)
    Q_PROPERTY(qint64 frameCount READ frameCount NOTIFY framesChanged)
    Q_PROPERTY(
        double framePosition READ framePosition WRITE setFramePosition NOTIFY selectedFrameChanged)
    Q_PROPERTY(bool scrubbing READ scrubbing NOTIFY scrubbingChanged)
    Q_PROPERTY(
        bool resumeAfterScrubbing READ resumeAfterScrubbing NOTIFY resumeAfterScrubbingChanged)
    Q_PROPERTY(bool reachedEnd READ reachedEnd NOTIFY reachedEndChanged)
    Q_PROPERTY(QUuid operation READ operation NOTIFY operationChanged)

public:
    // Seconds on a monotonic clock; reverse playback follows it. Injectable so that tests can
    // move time without waiting.
    using Clock = std::function<double()>;

    // How long a frame-step control must stay pressed before it turns into playback.
    static constexpr int holdDelayMilliseconds = 200;

    explicit PlaybackState(QObject* parent = nullptr, Clock uptime = {});
    ~PlaybackState() override;

    double position() const { return m_position; }
    qint64 selectedFrame() const { return m_selectedFrame; }
    bool isPlaying() const { return m_isPlaying; }
    bool isMuted() const { return m_isMuted; }
    double duration() const { return m_duration; }
    const VideoFrameIndex& frames() const { return m_frames; }
    qint64 frameCount() const { return qint64(m_frames.times.size()); }
    bool scrubbing() const { return m_scrubbing; }
    bool resumeAfterScrubbing() const { return m_resumeAfterScrubbing; }
    bool reachedEnd() const { return m_reachedEnd; }
    QUuid operation() const { return m_operation; }
    MediaPlayer* player() const { return m_player; }

    // The timeline slider's value: the selected frame; writing seeks, paused, to the nearest
    // whole frame (halves away from zero), clamped to the movie.
    double framePosition() const { return double(m_selectedFrame); }
    void setFramePosition(double value);

    // Attaches `player` with its frame index and duration (seconds), replacing any earlier
    // connection.
    void connect(MediaPlayer* player, VideoFrameIndex frames, double duration);
    // Detaches the player and returns to the initial values under a new `operation`.
    void disconnect();

    // Pauses when playing; otherwise plays from the selected frame, or from frame 0 after the
    // end was reached. Playback always starts with an exact seek to the frame on screen.
    void togglePlayback();
    // Pauses and moves `delta` frames, clamped to the movie.
    void step(qint64 delta);
    // Stops playback and any press-and-hold. A pending seek still completes, paused.
    void pause();
    // Pauses and returns the exact time of the selected frame (of the pending target while a
    // seek runs), or none without frames.
    std::optional<MediaTime> pauseForExport();
    void toggleMute();
    // Begins or ends a timeline drag; the end resumes playback only if it ran at the start.
    void setScrubbing(bool active);

    // Press of a frame-step control: steps once in `direction` (-1 or +1) at once and, after
    // the hold delay, plays on in that direction until `endFrameHold`.
    void beginFrameHold(int direction);
    // Release: stops the hold and settles, paused, on an exact frame.
    void endFrameHold();

signals:
    void positionChanged();
    void selectedFrameChanged();
    void isPlayingChanged();
    void isMutedChanged();
    void durationChanged();
    void framesChanged();
    void scrubbingChanged();
    void resumeAfterScrubbingChanged();
    void reachedEndChanged();
    void operationChanged();

private:
    void seek(qint64 frame, float rate);
    void performPendingSeek();
    void completeSeek(bool finished, const QUuid& operation, const QPointer<MediaPlayer>& sought,
                      qint64 target);
    void updatePosition(const MediaTime& time);
    void playerReachedEnd();
    bool holdsPlayer(const QPointer<MediaPlayer>& player) const;

    void startHeldPlayback();
    void clearFrameHold();
    void reverseTick();

    void setPosition(double value);
    void setSelectedFrame(qint64 value);
    void setIsPlaying(bool value);
    void setIsMuted(bool value);
    void setDuration(double value);
    void setFrames(VideoFrameIndex value);
    void setScrubbingValue(bool value);
    void setResumeAfterScrubbing(bool value);
    void setReachedEnd(bool value);
    void setOperation(const QUuid& value);

    double m_position = 0;
    qint64 m_selectedFrame = 0;
    bool m_isPlaying = false;
    bool m_isMuted = false;
    double m_duration = 0;
    VideoFrameIndex m_frames;
    QPointer<MediaPlayer> m_player;
    QMetaObject::Connection m_timeObserver;
    QMetaObject::Connection m_rateObserver;
    QMetaObject::Connection m_muteObserver;
    QMetaObject::Connection m_endObserver;
    QMetaObject::Connection m_statusObserver;
    std::optional<qint64> m_seekTarget;
    bool m_seekInProgress = false;
    float m_playbackRateAfterSeek = 0;
    // The hold delay: a single-shot timer, cancelled by stopping it.
    QTimer m_holdTask;
    // Backward playback; "exists" means active. Also counts as playing and keeps the periodic
    // time reports from moving the playhead.
    QTimer m_reverseTimer;
    std::optional<int> m_heldDirection;
    bool m_scrubbing = false;
    bool m_resumeAfterScrubbing = false;
    bool m_reachedEnd = false;
    QUuid m_operation = QUuid::createUuid();

    Clock m_uptime;
    double m_reverseStartPosition = 0;
    double m_reverseStartUptime = 0;
};

} // namespace stillory
