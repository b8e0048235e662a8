#pragma once

#include <QString>

namespace stillory {

enum class MediaKind { image, movie };

// The loading flow's first question: does the file's content type (by name, then by
// content when the name is not conclusive) conform to an image type? Images then go to
// ImageSource, which judges the bytes themselves; everything else is tried as a movie.
MediaKind mediaKindOf(const QString& path);

} // namespace stillory
