#include "media/MediaKind.h"

#include <QFile>
#include <QMimeDatabase>

#include <cstdint>
#include <span>

#include "platform/files/FileSafety.h"
#include "platform/image/ImageFormat.h"

namespace stillory {

MediaKind mediaKindOf(const QString& path) {
    static const QMimeDatabase database;
    // The content is read only from a regular file: a named pipe would block the read. What
    // else it is gets told by the reader that refuses it.
    const QMimeType type =
        database.mimeTypeForFile(path, regularFileProblem(path) ? QMimeDatabase::MatchExtension
                                                                : QMimeDatabase::MatchDefault);
    if (type.name().startsWith(QLatin1String("image/")))
        return MediaKind::image;
    // A type the database does not know (a BigTIFF without a name extension, say) is judged by
    // the image signatures we read; a known movie type keeps its name's word.
    if (type.isDefault() && !regularFileProblem(path)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray head = file.read(64);
            const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(head.constData()),
                                                 size_t(head.size()));
            if (image::sniffImageFormat(bytes))
                return MediaKind::image;
        }
    }
    return MediaKind::movie;
}

} // namespace stillory
