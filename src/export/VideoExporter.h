#pragma once

#include "media/VideoTrackInfo.h"

namespace stillory {

// The video exporter. The track queries it shares with loading are implemented in the
// media intake (VideoTrackInfo.h) and offered here under the exporter's name.
struct VideoExporter {
    static VideoGeometry geometry(const MediaAsset& asset) { return videotrack::geometry(asset); }
    static CropVideoColor colorInfo(const MediaTrack& track) {
        return videotrack::colorInfo(track);
    }
    static std::vector<MediaMetadataItem> displayDensity(const MediaTrack& track,
                                                         QSizeF croppedSize) {
        return videotrack::displayDensity(track, croppedSize);
    }
    static VideoExporterFailure failure(const QString& message) {
        return VideoExporterFailure(message);
    }
};

} // namespace stillory
