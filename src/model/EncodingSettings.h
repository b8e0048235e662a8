#pragma once

#include <QColor>
#include <QString>

#include <array>
#include <optional>

#include "model/CropAspect.h"
#include "model/CropMargins.h"

namespace stillory {

// Closed range of doubles, as the bitrate controls offer it.
struct ClosedRange {
    double lowerBound = 0;
    double upperBound = 0;
    bool contains(double value) const { return value >= lowerBound && value <= upperBound; }
    bool operator==(const ClosedRange&) const = default;
};

struct EncodingSettings {
    enum class Codec { h264, hevc };
    static constexpr std::array<Codec, 2> allCodecs{Codec::h264, Codec::hevc};
    static QString rawValue(Codec codec);
    static std::optional<Codec> codecFromRawValue(const QString& rawValue);
    // The QuickTime sample-description type that the movie's video track carries.
    static QString avCodec(Codec codec);

    Codec codec = Codec::hevc;
    double megabitsPerSecond = 2.5;

    bool operator==(const EncodingSettings&) const = default;

    bool isValid() const;
    static ClosedRange bitrateRange(double sourceMegabitsPerSecond);
    // The rate an export starts from: the source's own, raised to the lowest supported rate
    // (a still or silent clip's rate rounds to almost nothing), or 2.5 when it is unknown.
    static double originalBitrate(double sourceMegabitsPerSecond);
    static constexpr double lowestBitrate = 0.01;
};

// An opaque sRGB colour for transparent and padded areas.
struct ImageBackground {
    double red = 1;
    double green = 1;
    double blue = 1;

    bool operator==(const ImageBackground&) const = default;

    QColor color() const;
    // Converted to sRGB with any opacity dropped; white when the colour cannot be converted.
    static ImageBackground fromColor(const QColor& color);
};

struct ImageEncodingSettings {
    enum class Format { png, jpeg };
    static constexpr std::array<Format, 2> allFormats{Format::png, Format::jpeg};
    static QString rawValue(Format format);
    static std::optional<Format> formatFromRawValue(const QString& rawValue);
    static QString fileExtension(Format format);
    static QString contentType(Format format);

    Format format = Format::png;
    double quality = 0.9;
    ImageBackground background;

    bool operator==(const ImageEncodingSettings&) const = default;
};

enum class ExportFormat { h264, hevc, png, jpeg };

struct ExportFormats {
    static constexpr std::array<ExportFormat, 4> all{ExportFormat::h264, ExportFormat::hevc,
                                                     ExportFormat::png, ExportFormat::jpeg};
    static QString rawValue(ExportFormat format);
    static std::optional<ExportFormat> fromRawValue(const QString& rawValue);
    static bool isImage(ExportFormat format) {
        return format == ExportFormat::png || format == ExportFormat::jpeg;
    }
};

// The undoable edit record: everything the history saves and restores at once.
struct CropEdit {
    CropMargins crop;
    EncodingSettings encoding;
    ImageEncodingSettings imageEncoding;
    bool exportsFrame = false;
    // The ratio the crop is held to while the user edits it; undo restores it with the crop.
    CropAspect aspect;

    bool operator==(const CropEdit&) const = default;
};

} // namespace stillory
