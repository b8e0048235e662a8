#include "cli/Commands.h"

#include <QFileInfo>

#include "cli/BorderCommands.h"
#include "cli/Json.h"
#include "cli/MovieCommands.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "export/ImageExporter.h"
#include "media/ImageSource.h"
#include "media/MediaKind.h"

namespace stillory::cli {

namespace {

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
    const CropMargins crop = imageCrop(options, source);

    // As the loading flow selects: JPEG for a JPEG source, else PNG.
    const ImageEncodingSettings settings = imageSettings(options, source.type == ImageSource::jpeg);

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
        return inspectMovie(path);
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
        return exportMovie(options);
    } catch (const Error& error) {
        return fail(error.message());
    }
}

} // namespace stillory::cli
