#pragma once

#include <QString>

#include "cli/Options.h"

namespace stillory::cli {

int inspectMovie(const QString& path);
int exportMovie(const ExportOptions& options);

} // namespace stillory::cli
