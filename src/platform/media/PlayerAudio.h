#pragma once

// Private to the player: the movie's sound through Qt Multimedia. Decoding and resampling
// run on a thread of their own; the sink pulls samples from a small buffer.

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace stillory::ffmpeg {

// Where a decoded stretch of sound goes in the stream the sink plays, so that sound keeps to
// its own timestamps: the silence to insert before it when it starts after what is queued
// ends (sound that starts late, or a gap), or the samples to drop from its front when it
// starts before that (sound before the play position, or an overlap). Counts are output
// samples; differences within 2 ms are left alone (timestamps on millisecond time bases,
// the resampler's delay).
struct AudioPlacement {
    int64_t silence = 0;
    int64_t skip = 0; // at most `available`
    bool operator==(const AudioPlacement&) const = default;
};
// `start` and `from` are media times in microseconds: the stretch's first sample and where
// playing started; `queued` is what was queued since then, silence included.
AudioPlacement placeAudio(int64_t start, int64_t from, int sampleRate, int64_t queued,
                          int64_t available);

class PlayerAudio {
public:
    struct State;
    // The file work: the sound track found and its decoder opened, on any thread; null when
    // there is no track we can decode.
    static std::shared_ptr<State> open(const QString& path);
    // The output for what open() found, on the GUI thread. None when nothing was opened or
    // the computer has no audio output: then the player runs silently on its steady clock.
    static std::unique_ptr<PlayerAudio> make(std::shared_ptr<State> opened);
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

private:
    explicit PlayerAudio(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

} // namespace stillory::ffmpeg
