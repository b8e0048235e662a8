#include "media/VideoFrameIndex.h"

#include <algorithm>

#include "media/ImageError.h"
#include "platform/media/StoredSampleReader.h"

namespace stillory {

VideoFrameIndex VideoFrameIndex::load(const MediaAsset& asset, const MediaTrack& track,
                                      double duration, std::stop_token stop, qint64* sampleBytes) {
    // Timing only: a QuickTime movie's sample table gives it without reading the media data.
    StoredSampleReader reader(asset, track, StoredSampleReader::Mode::timing);
    std::vector<MediaTime> times;
    qint64 bytes = 0;
    try {
        while (const std::optional<StoredSample> sample = reader.next()) {
            if (stop.stop_requested()) {
                throw CancellationError();
            }
            // Containers that store decode times only (H.264 in AVI): those are the same
            // instants as the presentation times, in another order, and sorting restores it.
            const MediaTime& pts =
                sample->presentationTime.isValid() ? sample->presentationTime : sample->decodeTime;
            if (pts.isNumeric() && pts.seconds() >= 0 && pts.seconds() < duration) {
                times.push_back(pts);
                bytes += sample->size;
            }
        }
    } catch (const PlatformError&) {
        throw ImageError(ImageError::Code::unreadableFrame);
    }
    if (!reader.completed()) {
        throw ImageError(ImageError::Code::unreadableFrame);
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    if (times.empty()) {
        throw ImageError(ImageError::Code::unreadableFrame);
    }
    if (sampleBytes) {
        *sampleBytes = bytes;
    }
    return VideoFrameIndex(std::move(times));
}

qint64 VideoFrameIndex::frame(const MediaTime& time) const {
    size_t low = 0;
    size_t high = times.size();
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (times[mid] > time) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    return std::max<qint64>(0, qint64(low) - 1);
}

} // namespace stillory
