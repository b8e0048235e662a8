#pragma once

#include <memory>
#include <optional>
#include <stop_token>

#include "platform/media/MediaAsset.h"

namespace stillory {

struct StoredSample {
    MediaTime presentationTime; // invalid when the container gives none
    MediaTime decodeTime;
    MediaTime duration;
    bool isKeyFrame = false;
    int64_t size = 0;
};

// The stored (undecoded) samples of one track in decode order, with their timing on the
// movie's timeline (ffmpeg::timelineStart subtracted; the native packet is shifted too). Other
// streams are discarded at the demuxer; samples that edit lists mark for discarding are
// skipped. Not thread-safe: one reader per thread.
class StoredSampleReader {
public:
    enum class Mode {
        inEdit, // the samples the edit list shows
        whole,  // also the samples it hides (an audio track's priming), for copying a track
        // The samples the edit list shows, timing only: taken from a QuickTime sample table
        // without reading the media data when the table maps one to one onto the samples
        // (else read as inEdit). nativePacket() is then empty, and key frames are the ones
        // the container's sync table names (reading also asks the bitstream's parser).
        timing,
    };

    // Throws PlatformError when the file cannot be opened again.
    StoredSampleReader(const MediaAsset& asset, const MediaTrack& track, Mode mode = Mode::inEdit);
    ~StoredSampleReader();
    StoredSampleReader(const StoredSampleReader&) = delete;
    StoredSampleReader& operator=(const StoredSampleReader&) = delete;

    // The next sample, or none at the end of the samples; a damaged or cut tail also ends
    // them, and completed() then tells the two apart.
    std::optional<StoredSample> next();
    // Whether reading ended at the end of the file (rather than on an error).
    bool completed() const;

    // The current sample's native packet (an AVPacket*), for the movie writer's pass-through.
    void* nativePacket() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace stillory
