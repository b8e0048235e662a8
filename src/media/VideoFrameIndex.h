#pragma once

#include <QtGlobal>

#include <stop_token>
#include <vector>

#include "platform/media/MediaAsset.h"

namespace stillory {

// The presentation times of a video track's frames, strictly increasing. A frame number
// is an index into `times`, counted from 0.
struct VideoFrameIndex {
    std::vector<MediaTime> times;

    VideoFrameIndex() = default;
    explicit VideoFrameIndex(std::vector<MediaTime> t) : times(std::move(t)) {}
    bool operator==(const VideoFrameIndex&) const = default;

    // Reads the track's stored samples (no decoding): times that are numeric, at least 0 and
    // before `duration` seconds, sorted, duplicates collapsed. Throws ImageError
    // (unreadableFrame) when none is usable or reading fails, PlatformError when the file
    // cannot be read again, CancellationError when `stop` is requested. Blocking. When
    // `sampleBytes` is given, it receives the total size of the track's samples in the
    // index's time range (what a data rate is estimated from when the container states none).
    static VideoFrameIndex load(const MediaAsset& asset, const MediaTrack& track, double duration,
                                std::stop_token stop = {}, qint64* sampleBytes = nullptr);

    // The last frame that starts at or before `time`; 0 before the first and when empty.
    qint64 frame(const MediaTime& time) const;
};

} // namespace stillory
