#pragma once

#include <QString>
#include <QStringList>

namespace stillory {

// The file names the loading flow opens, by extension: the still-image formats the image
// decoders read and the movie containers the demuxer and frame index handle. The open dialog
// is built from these, so a type the engine reads is never hidden there.
struct OpenableFiles {
    static const QStringList& imageExtensions();
    static const QStringList& movieExtensions();
    // Name filters for a file dialog: everything readable, images, movies, all files. Each
    // extension appears in lower and upper case, for dialogs that match case-sensitively.
    static QStringList dialogFilters();
};

} // namespace stillory
