#pragma once

#include <QString>

#include <stop_token>

#include "media/ImageSource.h"
#include "platform/media/MediaTime.h"

namespace stillory {

// Grabs the exact frame at a presentation time, upright and at full size in the source's
// dynamic range, as an image the image exporter can write. Blocking: call it off the GUI
// thread. Throws PlatformError (the frame cannot be decoded) or CancellationError.
struct VideoFrameExporter {
    static ImageSource image(const QString& movie, const MediaTime& time,
                             std::stop_token stop = {});
};

} // namespace stillory
