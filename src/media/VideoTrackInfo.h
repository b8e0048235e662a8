#pragma once

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>

#include <optional>
#include <vector>

#include "platform/Error.h"
#include "platform/media/MediaAsset.h"

// What loading and exporting both ask of a movie's video track: which track and how it is
// turned upright, how its colour is described, and its pixel-density tag. These live with
// the media intake so that loading needs nothing from the export subsystem; the exporter
// offers them under its own name (VideoExporter).
namespace stillory {

// The error of the video operations: domain "Stillory", code 1, the message as its text.
class VideoExporterFailure : public Error {
public:
    static constexpr const char* domain = "Stillory";
    static constexpr int code = 1;
    using Error::Error;
};

// A video track's colour description, as our identifier strings.
struct CropVideoColor {
    std::optional<QString> primaries;
    std::optional<QString> transferFunction;
    std::optional<QString> matrix;

    bool operator==(const CropVideoColor&) const = default;
    // HLG or PQ; primaries and matrix play no part.
    bool isHDR() const;
};

struct VideoGeometry {
    MediaTrack track;
    QRectF bounds;        // origin (0, 0), the upright width and height
    QTransform transform; // maps the decoded frame onto the upright canvas at (0, 0)
};

namespace videotrack {

inline const QString noVideoTrack = QStringLiteral("This file has no readable video track.");
inline const QString encryptedVideo =
    QStringLiteral("This movie’s video is encrypted, so its frames can’t be read.");
inline const QString pixelDensityIdentifier =
    QStringLiteral("mdta/com.apple.quicktime.pixeldensity");

// Throws VideoExporterFailure("This file has no readable video track.") without one, or
// with `encryptedVideo` when its samples are encrypted.
VideoGeometry geometry(const MediaAsset& asset);
CropVideoColor colorInfo(const MediaTrack& track);
// The density tag rewritten for the cropped size: empty, or one item.
std::vector<MediaMetadataItem> displayDensity(const MediaTrack& track, QSizeF croppedSize);

struct PixelDensity {
    double widthPixels = 0;
    double heightPixels = 0;
    double widthPoints = 0;
    double heightPoints = 0;
};
// The first density item of the track whose four values are present and positive.
std::optional<PixelDensity> sourceDensity(const MediaTrack& track);

} // namespace videotrack

} // namespace stillory
