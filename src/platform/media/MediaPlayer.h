#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

#include "platform/media/MediaTime.h"

namespace stillory {

// Where a player's frames go: the canvas implements it; tests use their own. Called on the
// GUI thread.
class VideoSink {
public:
    virtual ~VideoSink() = default;
    // The size the sink wants frames at (the player scales to it, keeping no aspect of its
    // own); an empty size means the frame's upright size.
    virtual QSize requestedFrameSize() const = 0;
    // A frame for display: upright, 8-bit, HDR tone-mapped; `time` is its presentation time.
    virtual void present(const QImage& frame, const MediaTime& time) = 0;
};

// A media player: rate 0 or 1, mute, exact seeks, a 1/60 s periodic time report, and the
// end-of-item notification. Every signal and completion arrives on the GUI thread.
// PlaybackState drives it through this interface; tests drive PlaybackState with a fake.
class MediaPlayer : public QObject {
    Q_OBJECT

public:
    enum class ItemStatus { unknown, readyToPlay, failed };

    using QObject::QObject;

    virtual MediaTime currentTime() const = 0;
    virtual float rate() const = 0;
    virtual void setRate(float rate) = 0; // 0 pauses, 1 plays
    void play() { setRate(1); }
    void pause() { setRate(0); }
    virtual bool isMuted() const = 0;
    virtual void setMuted(bool muted) = 0;
    virtual bool hasCurrentItem() const = 0;
    virtual ItemStatus itemStatus() const = 0;
    virtual QString errorMessage() const = 0; // when the item failed
    // A zero-tolerance seek: the frame presented afterwards is the one whose presentation
    // time is the target (or the last before it). `completion(finished)` runs on the GUI
    // thread; a newer seek supersedes an older one, which completes with false.
    virtual void seek(const MediaTime& target, std::function<void(bool finished)> completion) = 0;
    virtual void setVideoSink(VideoSink* sink) = 0;
    // While the timeline is dragged, seeks follow each other within milliseconds: a player
    // may leave the work it does ahead of need (frames around the shown one) until it ends.
    virtual void setScrubbing(bool /*active*/) {}

signals:
    void periodicTime(const stillory::MediaTime& time); // every 1/60 s while time moves
    void rateChanged();
    void mutedChanged();
    void itemStatusChanged();
    void playedToEnd();
};

// The player over FFmpeg: decodes on threads of its own, presents frames against the audio
// clock (Qt Multimedia's QAudioSink) or a steady clock without audio or without an audio
// device. Throws PlatformError when the file cannot be opened.
std::unique_ptr<MediaPlayer> makeMediaPlayer(const QString& path, QObject* parent = nullptr);

} // namespace stillory
