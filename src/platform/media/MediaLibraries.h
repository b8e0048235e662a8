#pragma once

#include <QString>

namespace stillory {

// The FFmpeg libraries the movie engine runs on, as loaded: their release and the licence
// they were built under.
struct MediaLibraries {
    static QString ffmpegVersion();
    static QString ffmpegLicence();
};

} // namespace stillory
