#pragma once

#include "cli/Options.h"

namespace stillory::cli {

// A batch: several inputs, or an output that is a folder (an existing one, or a name ending
// in "/").
bool isBatch(const ExportOptions& options);

// Exports every input into the output folder with the same options, each as the input's
// name without its extension plus "-framed" and the extension of its format. Returns 0 when
// all were exported, 1 when any failed (each listed with its reason), 130 when cancelled.
int exportBatch(const ExportOptions& options);

} // namespace stillory::cli
