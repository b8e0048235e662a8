#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <stdexcept>

#include "model/CropMargins.h"
#include "model/EncodingSettings.h"

namespace stillory::cli {

// A mistake in how the command was called: reported with the usage, exit status 2.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

struct ExportOptions {
    QString input;
    // Every input named, `input` first; more than one makes a batch into the folder `output`.
    QStringList inputs;
    QString output;
    std::optional<CropMargins> crop;
    std::optional<ExportFormat> format;
    std::optional<double> quality;
    std::optional<ImageBackground> fill;
    std::optional<double> bitrate;
    std::optional<int64_t> frame;
    bool force = false;
    // How many files of a batch are exported at once.
    std::optional<int> jobs;
};

// The largest margin --crop takes, either way: far beyond any source we read, and small
// enough that a crop's corners stay within 32 bits all the way to the pixels.
constexpr int64_t maximumCropMargin = 1000000000;
// More parallel exports than this only contend for memory.
constexpr int maximumJobs = 256;

ExportOptions parseExportOptions(const QStringList& arguments);
// The image settings the options ask for. The format is --format's, else the one the
// output's extension names (.jpg, .jpeg, .png), else JPEG when `jpegByDefault`, else PNG.
ImageEncodingSettings imageSettings(const ExportOptions& options, bool jpegByDefault);
CropMargins parseCrop(const QString& text);
ImageBackground parseFill(const QString& text);

} // namespace stillory::cli
