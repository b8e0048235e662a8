#include "cli/MovieCommands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "cli/BorderCommands.h"
#include "cli/Json.h"
#include "cli/Output.h"
#include "export/ExportTemporaryStorage.h"
#include "export/ImageExporter.h"
#include "export/VideoExporter.h"
#include "export/VideoFrameExporter.h"
#include "media/VideoSource.h"
#include "model/CropFormatting.h"
#include "platform/files/FileSafety.h"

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

// Ctrl+C (or a TERM) asks the export to stop; a watcher thread turns the signal into a
// stop request, so nothing async-signal-unsafe runs in a handler.
class InterruptWatcher {
public:
    explicit InterruptWatcher(std::stop_source stop) {
        sigemptyset(&m_signals);
        sigaddset(&m_signals, SIGINT);
        sigaddset(&m_signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
        m_thread = std::jthread([this, stop](std::stop_token done) mutable {
            const timespec poll{0, 100 * 1000 * 1000};
            while (!done.stop_requested()) {
                if (sigtimedwait(&m_signals, nullptr, &poll) > 0) {
                    m_interrupted = true;
                    stop.request_stop();
                }
            }
        });
    }
    ~InterruptWatcher() {
        m_thread.request_stop();
        m_thread.join();
        pthread_sigmask(SIG_UNBLOCK, &m_signals, nullptr);
    }
    bool interrupted() const { return m_interrupted; }

private:
    sigset_t m_signals;
    std::atomic<bool> m_interrupted = false;
    std::jthread m_thread;
};

// The footer's progress line, on a terminal only.
class ProgressLine {
public:
    ProgressLine() : m_enabled(isatty(STDERR_FILENO) != 0) {}
    void progress(double fraction) {
        std::lock_guard lock(m_mutex);
        m_fraction = fraction;
        draw();
    }
    void bytes(qint64 count) {
        std::lock_guard lock(m_mutex);
        m_bytes = count;
        draw();
    }
    void finish() {
        std::lock_guard lock(m_mutex);
        if (m_enabled && m_drawn) {
            std::fputs("\r\033[K", stderr);
        }
    }

private:
    void draw() {
        if (!m_enabled) {
            return;
        }
        const QString status = m_fraction >= 0.99
                                   ? QStringLiteral("Finalizing…")
                                   : QStringLiteral("Exporting %1%").arg(int(m_fraction * 100));
        const QString line =
            QStringLiteral("\r\033[K%1  %2").arg(status, CropFormatting::byteCount(m_bytes));
        std::fputs(line.toUtf8().constData(), stderr);
        m_drawn = true;
    }

    std::mutex m_mutex;
    bool m_enabled;
    bool m_drawn = false;
    double m_fraction = 0;
    qint64 m_bytes = 0;
};

// Moves a finished export from the temporary storage to OUT, which may be on another file
// system: then it is copied beside OUT first and renamed over it, so OUT is never half
// written.
void moveIntoPlace(const QString& from, const QString& output) {
    if (std::rename(QFile::encodeName(from).constData(),
                    QFile::encodeName(QFileInfo(output).absoluteFilePath()).constData()) == 0) {
        return;
    }
    writeIntoPlace(output, [&](const QString& temporary) {
        if (!QFile::copy(from, temporary)) {
            throw PlatformError(
                QStringLiteral("The file “%1” couldn’t be saved in the folder “%2”.")
                    .arg(QFileInfo(output).fileName(), QFileInfo(output).absoluteDir().dirName()));
        }
    });
    QFile::remove(from);
}

int exportWholeMovie(const ExportOptions& options) {
    if (options.format && ExportFormats::isImage(*options.format)) {
        throw UsageError(QStringLiteral("%1 exports one frame: add --frame N")
                             .arg(ExportFormats::rawValue(*options.format)));
    }
    if (options.quality) {
        throw UsageError(QStringLiteral("--quality applies to JPEG images"));
    }
    // Watch for Ctrl+C from the start, so an early one cancels cleanly too.
    std::stop_source stop;
    InterruptWatcher interrupts(stop);
    // Only the track's facts are needed here, not the frame index (unless the rate must be
    // estimated from the samples).
    if (const std::optional<QString> problem = regularFileProblem(options.input)) {
        throw PlatformError(*problem);
    }
    const std::shared_ptr<const MediaAsset> asset = MediaAsset::open(options.input);
    const VideoGeometry geometry = videotrack::geometry(*asset);
    const QSizeF size = geometry.bounds.size();
    const CropMargins crop = movieCrop(options, size);
    double sourceMbps = double(geometry.track.estimatedDataRate) / 1000000.0;
    if (!(sourceMbps > 0) && !options.bitrate) {
        // The container states no rate: the editor estimates it from the samples it indexes.
        sourceMbps = VideoSource::inspect(options.input, stop.get_token()).sourceMbps;
    }
    EncodingSettings settings;
    settings.codec = options.format == ExportFormat::h264 ? EncodingSettings::Codec::h264
                                                          : EncodingSettings::Codec::hevc;
    // The rate the editor starts from.
    settings.megabitsPerSecond =
        options.bitrate.value_or(EncodingSettings::originalBitrate(sourceMbps));

    ExportTemporaryStorage& storage = ExportTemporaryStorage::shared();
    struct RemoveOnExit {
        ExportTemporaryStorage& storage;
        ~RemoveOnExit() { storage.removeDirectory(); }
    } removeOnExit{storage};
    const QString staged = QDir(storage.directory()).filePath(QFileInfo(options.output).fileName());

    ProgressLine line;
    try {
        VideoExporter::exportMovie(
            options.input, staged, crop.rectangle(size), settings,
            options.fill.value_or(ImageBackground{}), [&](qint64 bytes) { line.bytes(bytes); },
            [&](double fraction) { line.progress(fraction); }, stop.get_token());
    } catch (const CancellationError&) {
        line.finish();
        QFile::remove(staged);
        printLine(stderr, QStringLiteral("Export cancelled"));
        return 130;
    } catch (...) {
        line.finish();
        QFile::remove(staged);
        throw;
    }
    line.finish();
    if (interrupts.interrupted()) {
        QFile::remove(staged);
        printLine(stderr, QStringLiteral("Export cancelled"));
        return 130;
    }
    moveIntoPlace(staged, options.output);
    return 0;
}

} // namespace

int inspectMovie(const QString& path) {
    const VideoSource movie = VideoSource::inspect(path);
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
        return exportWholeMovie(options);
    }
    if (options.bitrate) {
        throw UsageError(QStringLiteral("--bitrate applies to movie exports, not frames"));
    }
    if (options.format && !ExportFormats::isImage(*options.format)) {
        throw UsageError(QStringLiteral("a frame exports as png or jpeg, not %1")
                             .arg(ExportFormats::rawValue(*options.format)));
    }
    const VideoSource movie = VideoSource::inspect(options.input);
    const qint64 count = qint64(movie.frameIndex.times.size());
    if (*options.frame < 1 || *options.frame > count) {
        throw UsageError(QStringLiteral("--frame %1 is outside the movie, whose frames are "
                                        "1 to %2")
                             .arg(*options.frame)
                             .arg(count));
    }
    const QSizeF size = movie.sourceSize;
    // Movies keep even output sides, as the editor's pixel step does.
    const CropMargins crop = movieCrop(options, size);
    const ImageEncodingSettings settings = imageSettings(options, false);

    const MediaTime time = movie.frameIndex.times[size_t(*options.frame - 1)];
    const ImageSource frame = VideoFrameExporter::image(options.input, time);
    writeIntoPlace(options.output, [&](const QString& path) {
        ImageExporter::exportImage(frame, path, crop.rectangle(size), settings);
    });
    return 0;
}

} // namespace stillory::cli
