#pragma once

#include <QString>

#include <optional>

#include "media/ImageError.h"
#include "platform/image/Bitmap.h"

namespace stillory {

// A still image read from a file: decoded, upright and described. Immutable once made;
// copies share the pixels.
struct ImageSource {
    // Content types, as MIME names.
    static inline const QString png = QStringLiteral("image/png");
    static inline const QString jpeg = QStringLiteral("image/jpeg");
    static inline const QString heic = QStringLiteral("image/heic");
    static inline const QString heif = QStringLiteral("image/heif");
    static inline const QString tiff = QStringLiteral("image/tiff");
    static const QStringList& supportedTypes();

    image::Bitmap image;
    QString type; // what the file's bytes declare, never what its name suggests
    qint64 bytes = 0;
    std::optional<QString> colorProfileName;

    // Reads, checks and decodes the file; throws ImageError (or PlatformError when the file
    // cannot be opened at all). Blocking: call it off the GUI thread.
    static ImageSource load(const QString& path);

    QString formatName() const;
    bool isHDR() const;
    bool hasTransparency() const { return image.hasAlpha(); }
};

} // namespace stillory
