#pragma once

#include <QString>

#include <cstdio>
#include <functional>

namespace stillory::cli {

void printLine(FILE* stream, const QString& text);

// Writes through `write` into a private file beside `output`, then renames it over
// `output`, so the output is never left half written and is untouched when writing fails.
void writeIntoPlace(const QString& output, const std::function<void(const QString&)>& write);

} // namespace stillory::cli
