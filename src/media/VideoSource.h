#pragma once

#include <QSizeF>
#include <QString>

#include <memory>
#include <stop_token>

#include "media/VideoFrameIndex.h"
#include "media/VideoTrackInfo.h"

namespace stillory {

// What opening a movie learns of it, in the order the loading flow reads it.
struct VideoSource {
    std::shared_ptr<const MediaAsset> asset;
    VideoGeometry geometry;
    double duration = 0;    // seconds
    double sourceFPS = 0;   // the track's nominal rate, widened, not rounded
    double sourceMbps = 0;  // estimated data rate / 1,000,000
    qint64 sourceBytes = 0; // 0 when the size is not available
    QSizeF sourceSize;      // upright
    CropVideoColor color;
    bool sourceIsHDR = false;
    bool videoHasTransparency = false;
    VideoFrameIndex frameIndex;

    // Throws PlatformError (the file cannot be read as a movie), VideoExporterFailure
    // ("This file has no readable video track."), ImageError (no readable frame) or
    // CancellationError. Blocking: call it off the GUI thread.
    static VideoSource inspect(const QString& path, std::stop_token stop = {});
};

} // namespace stillory
