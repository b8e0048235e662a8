#pragma once

#include <QSizeF>
#include <QString>

#include <optional>

namespace stillory {

// What an export produced, as the preview's information overlay describes it.
struct ExportSummary {
    QString codec;      // "H.264" or "HEVC" for a movie; "PNG" or "JPEG" for an image
    double bitrate = 0; // average video bitrate in Mbps; 0 for an image
    qint64 bytes = 0;
    double elapsed = 0; // seconds
    bool isHDR = false;
    QSizeF resolution;
    std::optional<QString> imageFormat; // present exactly for an image

    bool operator==(const ExportSummary&) const = default;
};

} // namespace stillory
