#pragma once

#include <QSizeF>
#include <QString>

#include <optional>

#include "inspector/CropInspectorSection.h"

namespace stillory {

class CropOriginalRow;

// The facts of the open image that the "Original" section shows.
struct OriginalImageFacts {
    QString formatName;
    std::optional<QString> colorProfileName;
    bool operator==(const OriginalImageFacts&) const = default;
};

// The "Original" section: the source's properties. A video (or an empty window) shows six rows,
// dashes while nothing is open; an image shows its format, resolution, size and, when it has
// one, its colour profile.
class CropOriginalSection : public CropInspectorSection {
    Q_OBJECT

public:
    explicit CropOriginalSection(QWidget* parent = nullptr);

    void showVideo(QSizeF size, double bitrate, double frameRate, double duration, qint64 bytes,
                   bool loaded, bool isHDR);
    void showImage(const OriginalImageFacts& image, QSizeF size, qint64 bytes);

    // "1920 × 1080": the size truncated to whole pixels.
    static QString resolutionText(QSizeF size);

private:
    CropOriginalRow* addRow(const QString& title);
    void showRows(std::initializer_list<CropOriginalRow*> rows);

    CropOriginalRow* m_format;
    CropOriginalRow* m_dynamicRange;
    CropOriginalRow* m_resolution;
    CropOriginalRow* m_bitrate;
    CropOriginalRow* m_frameRate;
    CropOriginalRow* m_duration;
    CropOriginalRow* m_size;
    CropOriginalRow* m_colorProfile;
};

} // namespace stillory
