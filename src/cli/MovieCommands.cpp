#include "cli/MovieCommands.h"

#include <QStringList>

#include "cli/Json.h"
#include "cli/Output.h"
#include "export/ImageExporter.h"
#include "export/VideoFrameExporter.h"
#include "media/VideoInspection.h"

namespace stillory::cli {

namespace {

QString optionalText(const std::optional<QString>& text) {
    return text ? JsonObject::quoted(*text) : QStringLiteral("null");
}

QString audioTracks(const MediaAsset& asset) {
    QStringList tracks;
    for (const MediaTrack& track : asset.tracks(MediaType::audio)) {
        JsonObject json;
        json.add("language", track.languageCode.isEmpty()
                                 ? std::optional<QString>()
                                 : std::optional<QString>(track.languageCode))
            .add("enabled", track.isEnabled);
        tracks << json.toString();
    }
    return u'[' + tracks.join(u',') + u']';
}

QString pixelDensity(const MediaTrack& track) {
    const std::optional<videotrack::PixelDensity> d = videotrack::sourceDensity(track);
    if (!d) {
        return QStringLiteral("null");
    }
    JsonObject json;
    json.add("widthPixels", d->widthPixels)
        .add("heightPixels", d->heightPixels)
        .add("widthPoints", d->widthPoints)
        .add("heightPoints", d->heightPoints);
    return json.toString();
}

} // namespace

int inspectMovie(const QString& path) {
    const VideoInspection movie = VideoInspection::inspect(path);
    const std::vector<MediaTime>& times = movie.frameIndex.times;
    JsonObject color;
    color.addRaw("primaries", optionalText(movie.color.primaries))
        .addRaw("transfer", optionalText(movie.color.transferFunction))
        .addRaw("matrix", optionalText(movie.color.matrix));
    JsonObject json;
    json.add("kind", "video")
        .add("width", movie.sourceSize.width())
        .add("height", movie.sourceSize.height())
        .add("duration", movie.duration)
        .add("fps", movie.sourceFPS)
        .add("mbps", movie.sourceMbps)
        .add("bytes", movie.sourceBytes)
        .add("hdr", movie.sourceIsHDR)
        .add("transparency", movie.videoHasTransparency)
        .add("frames", qint64(times.size()))
        .add("firstFrameTime", times.front().seconds())
        .add("lastFrameTime", times.back().seconds())
        .add("color", color)
        .addRaw("audioTracks", audioTracks(*movie.asset))
        .addRaw("pixelDensity", pixelDensity(movie.geometry.track));
    printLine(stdout, json.toString());
    return 0;
}

int exportMovie(const ExportOptions& options) {
    if (!options.frame) {
        throw UsageError(QStringLiteral("exporting a whole movie is not available yet; "
                                        "export one frame with --frame N"));
    }
    if (options.bitrate) {
        throw UsageError(QStringLiteral("--bitrate applies to movie exports, not frames"));
    }
    if (options.format && !ExportFormats::isImage(*options.format)) {
        throw UsageError(QStringLiteral("a frame exports as png or jpeg, not %1")
                             .arg(ExportFormats::rawValue(*options.format)));
    }
    const VideoInspection movie = VideoInspection::inspect(options.input);
    const qint64 count = qint64(movie.frameIndex.times.size());
    if (*options.frame < 1 || *options.frame > count) {
        throw UsageError(QStringLiteral("--frame %1 is outside the movie, whose frames are "
                                        "1 to %2")
                             .arg(*options.frame)
                             .arg(count));
    }
    const QSizeF size = movie.sourceSize;
    // Movies keep even output sides, as the editor's pixel step does.
    const CropMargins crop = options.crop.value_or(CropMargins::fullImage(size, 2));
    const ImageEncodingSettings settings = imageSettings(options, false);

    const MediaTime time = movie.frameIndex.times[size_t(*options.frame - 1)];
    const ImageSource frame = VideoFrameExporter::image(options.input, time);
    writeIntoPlace(options.output, [&](const QString& path) {
        ImageExporter::exportImage(frame, path, crop.rectangle(size), settings);
    });
    return 0;
}

} // namespace stillory::cli
