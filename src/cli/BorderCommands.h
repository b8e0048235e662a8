#pragma once

#include <QSizeF>
#include <QStringList>

#include "cli/Options.h"
#include "model/CropMargins.h"

namespace stillory {
struct ImageSource;
}

namespace stillory::cli {

// detect-borders FILE: prints the crop that removes the file's uniform borders as one JSON
// object. Exit status as the other commands.
int detectBorders(const QStringList& arguments);

// The crop an export asks for: --crop's margins (or content: the borders taken away, or the
// full frame), then --aspect's ratio fitted inside it, as the window does.
CropMargins imageCrop(const ExportOptions& options, const ImageSource& source);
CropMargins movieCrop(const ExportOptions& options, QSizeF size);

} // namespace stillory::cli
