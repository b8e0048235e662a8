#include "media/MediaKind.h"

#include <QMimeDatabase>

namespace stillory {

MediaKind mediaKindOf(const QString& path) {
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(path);
    return type.name().startsWith(QLatin1String("image/")) ? MediaKind::image : MediaKind::movie;
}

} // namespace stillory
