#pragma once

#include <QStringList>

namespace stillory::cli {

// Each returns the process's exit status: 0 success, 1 failure (message on stderr).
int inspect(const QStringList& arguments);
int exportMedia(const QStringList& arguments);

} // namespace stillory::cli
