#pragma once

#include <QList>
#include <QString>

namespace stillory::image {

// A codec library the image engine runs on, as loaded (the compile-time version where the
// library has no call for it).
struct LibraryVersion {
    QString name;
    QString version;
};

QList<LibraryVersion> imageLibraries();

} // namespace stillory::image
