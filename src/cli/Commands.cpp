#include "cli/Commands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cstdio>

#include "cli/Json.h"
#include "cli/Options.h"
#include "export/ImageExporter.h"
#include "media/ImageSource.h"
#include "media/MediaKind.h"

namespace stillory::cli {

namespace {

void printLine(FILE* stream, const QString& text) {
    std::fputs((text + u'\n').toUtf8().constData(), stream);
}

int fail(const QString& message) {
    printLine(stderr, message);
    return 1;
}

JsonObject describeImage(const ImageSource& source) {
    JsonObject json;
    json.add("kind", "image")
        .add("format", source.formatName())
        .add("width", source.image.width())
        .add("height", source.image.height())
        .add("bytes", source.bytes)
        .add("colorProfile", source.colorProfileName)
        .add("hdr", source.isHDR())
        .add("transparency", source.hasTransparency())
        .add("bitsPerComponent", source.image.bitsPerComponent());
    return json;
}

// Writes through `write` into a private file beside OUT, then renames it over OUT, so OUT
// is never left half written and is untouched when the export fails.
template <typename Write>
void writeIntoPlace(const QString& output, Write write) {
    const QFileInfo info(output);
    const QString temporary =
        info.absoluteDir().filePath(QStringLiteral(".%1.stillory-%2.%3")
                                        .arg(info.completeBaseName(),
                                             QUuid::createUuid().toString(QUuid::WithoutBraces),
                                             info.suffix()));
    try {
        write(temporary);
    } catch (...) {
        QFile::remove(temporary);
        throw;
    }
    if (std::rename(QFile::encodeName(temporary).constData(),
                    QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        QFile::remove(temporary);
        throw PlatformError(QStringLiteral("The file “%1” couldn’t be saved in the folder “%2”.")
                                .arg(info.fileName(), info.absoluteDir().dirName()));
    }
}

int exportImage(const ExportOptions& options) {
    if (options.frame) {
        throw UsageError(QStringLiteral("--frame applies to movies only"));
    }
    if (options.bitrate) {
        throw UsageError(QStringLiteral("--bitrate applies to movies only"));
    }
    if (options.format && !ExportFormats::isImage(*options.format)) {
        throw UsageError(QStringLiteral("an image exports as png or jpeg, not %1")
                             .arg(ExportFormats::rawValue(*options.format)));
    }
    const ImageSource source = ImageSource::load(options.input);
    const QSizeF size = source.image.size();
    const CropMargins crop = options.crop.value_or(CropMargins::fullImage(size, 1));

    ImageEncodingSettings settings;
    // As the loading flow selects: JPEG for a JPEG source, else PNG.
    const bool jpeg = options.format ? *options.format == ExportFormat::jpeg
                                     : source.type == ImageSource::jpeg;
    settings.format = jpeg ? ImageEncodingSettings::Format::jpeg
                           : ImageEncodingSettings::Format::png;
    settings.quality = options.quality.value_or(settings.quality);
    settings.background = options.fill.value_or(settings.background);

    writeIntoPlace(options.output, [&](const QString& path) {
        ImageExporter::exportImage(source, path, crop.rectangle(size), settings);
    });
    return 0;
}

} // namespace

int inspect(const QStringList& arguments) {
    if (arguments.size() != 1 || arguments[0].startsWith(u'-')) {
        throw UsageError(QStringLiteral("inspect expects one file"));
    }
    const QString& path = arguments[0];
    try {
        if (mediaKindOf(path) == MediaKind::image) {
            printLine(stdout, describeImage(ImageSource::load(path)).toString());
            return 0;
        }
        return fail(QStringLiteral("This movie could not be read."));
    } catch (const Error& error) {
        return fail(error.message());
    }
}

int exportMedia(const QStringList& arguments) {
    const ExportOptions options = parseExportOptions(arguments);
    if (QFileInfo::exists(options.output) && !options.force) {
        throw UsageError(
            QStringLiteral("%1 exists; add --force to overwrite it").arg(options.output));
    }
    try {
        if (mediaKindOf(options.input) == MediaKind::image) {
            return exportImage(options);
        }
        return fail(QStringLiteral("This movie could not be read."));
    } catch (const Error& error) {
        return fail(error.message());
    }
}

} // namespace stillory::cli
