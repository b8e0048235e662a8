#pragma once

#include <QString>

#include <functional>
#include <stop_token>

#include "cli/Options.h"

namespace stillory::cli {

// What one file's export runs with, alone or as part of a batch.
struct ExportJob {
    std::stop_token stop;
    // Movie exports report the fraction done and the bytes written so far, from any thread.
    std::function<void(double fraction)> progress;
    std::function<void(qint64 bytes)> bytes;
    // A batch names each output after its input, with the extension the export picks once
    // it knows the format: this returns (and claims) the path for that extension, or throws
    // when it may not be written. Unset: the options' output.
    std::function<QString(const QString& extension)> outputFor;

    QString output(const ExportOptions& options, const QString& extension) const {
        return outputFor ? outputFor(extension) : options.output;
    }
};

} // namespace stillory::cli
