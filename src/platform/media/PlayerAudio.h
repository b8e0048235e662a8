#pragma once

// Private to the player: the movie's sound through Qt Multimedia. Decoding and resampling
// run on a thread of their own; the sink pulls samples from a small buffer.

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace stillory::ffmpeg {

class PlayerAudio {
public:
    // None when the movie has no enabled audio track or the computer has no audio output:
    // then the player runs silently on its steady clock.
    static std::unique_ptr<PlayerAudio> make(const QString& path);
    ~PlayerAudio();
    PlayerAudio(const PlayerAudio&) = delete;
    PlayerAudio& operator=(const PlayerAudio&) = delete;

    // Plays from a media time (microseconds); stop() silences it. Called on the GUI thread.
    void start(int64_t position);
    void stop();
    void setMuted(bool muted);
    // The media time being heard now, none while nothing plays (stopped, starved, failed).
    std::optional<int64_t> position() const;
    // The output failed (the device went away): the player goes on without sound.
    bool hasFailed() const;

    struct State;

private:
    explicit PlayerAudio(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace stillory::ffmpeg
