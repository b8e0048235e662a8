#pragma once

#include <memory>
#include <optional>

#include "platform/media/MediaAsset.h"

namespace stillory {

// The presentation times of the frames that a video track's decoder gives, in the order it
// gives them, on the movie's timeline: exactly the frames the decoded-frame reader hands to an
// export, without composing their pictures. Frames the decoder never gives (before the first
// key frame it can start from, hidden frames, damaged packets) are not there, and neither are
// frames that the export leaves out: no time, before 0, at or after the movie's duration, or
// not later than the frame before. Not thread-safe: one reader per thread.
class DecodedFrameTimes {
public:
    // Throws PlatformError when the file cannot be opened again or its video cannot be decoded.
    DecodedFrameTimes(const MediaAsset& asset, const MediaTrack& track);
    ~DecodedFrameTimes();
    DecodedFrameTimes(const DecodedFrameTimes&) = delete;
    DecodedFrameTimes& operator=(const DecodedFrameTimes&) = delete;

    // The next frame's time, or none at the end of the track; a read error also ends it,
    // and completed() then tells the two apart.
    std::optional<MediaTime> next();
    bool completed() const;
    // The total size of the track's packets read so far.
    int64_t sampleBytes() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace stillory
