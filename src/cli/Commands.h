#pragma once

#include <QStringList>

#include "cli/ExportJob.h"
#include "cli/Options.h"

namespace stillory::cli {

// Each returns the process's exit status: 0 success, 1 failure (message on stderr), 130
// cancelled.
int inspect(const QStringList& arguments);
int exportMedia(const QStringList& arguments);

// Exports one image or movie as the options say, the same way alone or in a batch. Throws
// Error, UsageError or CancellationError; the output is written completely or not at all.
void exportFile(const ExportOptions& options, const ExportJob& job);

} // namespace stillory::cli
