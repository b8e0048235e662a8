#pragma once

#include <QString>

#include "cli/ExportJob.h"
#include "cli/Options.h"

namespace stillory::cli {

int inspectMovie(const QString& path);
// Exports the whole movie, or with --frame one frame of it as an image. Throws Error,
// UsageError or CancellationError; the output is written completely or not at all.
void exportMovie(const ExportOptions& options, const ExportJob& job);

} // namespace stillory::cli
