#include "media/MediaKind.h"

#include <QMimeDatabase>

#include "platform/files/FileSafety.h"

namespace stillory {

MediaKind mediaKindOf(const QString& path) {
    static const QMimeDatabase database;
    // The content is read only from a regular file: a named pipe would block the read. What
    // else it is gets told by the reader that refuses it.
    const QMimeType type =
        database.mimeTypeForFile(path, regularFileProblem(path) ? QMimeDatabase::MatchExtension
                                                                : QMimeDatabase::MatchDefault);
    return type.name().startsWith(QLatin1String("image/")) ? MediaKind::image : MediaKind::movie;
}

} // namespace stillory
