#include "media/VideoFrameIndex.h"

#include <algorithm>

#include "media/ImageError.h"
#include "platform/media/DecodedFrameTimes.h"
#include "platform/media/StoredSampleReader.h"

namespace stillory {

VideoFrameIndex VideoFrameIndex::load(const MediaAsset& asset, const MediaTrack& track,
                                      double duration, std::stop_token stop, qint64* sampleBytes) {
    std::vector<MediaTime> times;
    qint64 bytes = 0;
    const auto keep = [&](const MediaTime& pts, int64_t size) {
        if (stop.stop_requested()) {
            throw CancellationError();
        }
        if (pts.isNumeric() && pts.seconds() >= 0 && pts.seconds() < duration) {
            times.push_back(pts);
            bytes += size;
        }
    };
    try {
        if (!asset.listsSampleTimes()) {
            // The frames the decoder gives, at the times it gives them: what an export writes.
            DecodedFrameTimes decoded(asset, track);
            while (const std::optional<MediaTime> time = decoded.next()) {
                keep(*time, 0);
            }
            if (!decoded.completed()) {
                throw ImageError(ImageError::Code::unreadableFrame);
            }
            bytes = decoded.sampleBytes();
        } else {
            // Timing only: a QuickTime movie's sample table gives it without reading the data.
            StoredSampleReader reader(asset, track, StoredSampleReader::Mode::timing);
            while (const std::optional<StoredSample> sample = reader.next()) {
                // Containers that store decode times only: those are the same instants as
                // the presentation times, in another order, and sorting restores it.
                keep(sample->presentationTime.isValid() ? sample->presentationTime
                                                        : sample->decodeTime,
                     sample->size);
            }
            if (!reader.completed()) {
                throw ImageError(ImageError::Code::unreadableFrame);
            }
        }
    } catch (const PlatformError&) {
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
