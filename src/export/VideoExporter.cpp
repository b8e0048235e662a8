#include "export/VideoExporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

#include "export/VideoSampleTransfer.h"
#include "platform/files/FileSafety.h"
#include "platform/media/ColorIdentifiers.h"
#include "platform/media/DecodedFrameReader.h"
#include "platform/media/MovieWriter.h"
#include "platform/media/StoredSampleReader.h"

namespace stillory {

namespace {

const char* const evenDimensions = "Choose even output dimensions between 2 and 16384 pixels.";
const char* const hdrNeedsHevc =
    "HDR video requires HEVC. Select HEVC to preserve the video's dynamic range.";
const char* const invalidBitrate = "Choose a positive supported video bitrate.";
const char* const unavailableConfiguration =
    "This codec or encoding configuration is unavailable on this computer.";

VideoExporterFailure failureOr(const QString& writerOrReaderError, const char* fallback) {
    return VideoExporterFailure(writerOrReaderError.isEmpty() ? QString::fromUtf8(fallback)
                                                              : writerOrReaderError);
}

bool isValidCrop(const QRectF& c) {
    const auto whole = [](double v) { return std::isfinite(v) && v == std::floor(v); };
    if (!whole(c.x()) || !whole(c.y()) || !whole(c.width()) || !whole(c.height())) {
        return false;
    }
    const auto side = [](double v) {
        return v >= 2 && v <= double(CropMargins::maximumDimension) && int64_t(v) % 2 == 0;
    };
    return side(c.width()) && side(c.height());
}

class VideoPair : public TransferPair {
public:
    VideoPair(DecodedFrameReader& reader, MovieWriter& writer, MovieWriter::Input input)
        : m_reader(reader), m_writer(writer), m_input(input) {}
    bool readerFailedOrCancelled() const override {
        const auto s = m_reader.status();
        return s == DecodedFrameReader::Status::failed ||
               s == DecodedFrameReader::Status::cancelled;
    }
    QString readerError() const override { return m_reader.error(); }
    bool writerIsWriting() const override {
        return m_writer.status() == MovieWriter::Status::writing;
    }
    QString writerError() const override { return m_writer.error(); }
    bool inputIsReady() const override { return m_writer.isReadyForMoreMediaData(m_input); }
    std::optional<double> takeNextSample() override {
        m_frame = m_reader.next();
        if (!m_frame) {
            return std::nullopt;
        }
        return m_frame->presentationTime.seconds();
    }
    bool appendTakenSample() override { return m_writer.appendFrame(m_input, *m_frame); }
    void markInputFinished() override { m_writer.markAsFinished(m_input); }

private:
    DecodedFrameReader& m_reader;
    MovieWriter& m_writer;
    MovieWriter::Input m_input;
    std::optional<DecodedFrame> m_frame;
};

class AudioPair : public TransferPair {
public:
    AudioPair(StoredSampleReader& reader, MovieWriter& writer, MovieWriter::Input input)
        : m_reader(reader), m_writer(writer), m_input(input) {}
    bool readerFailedOrCancelled() const override { return m_cancelled; }
    QString readerError() const override { return {}; }
    bool writerIsWriting() const override {
        return m_writer.status() == MovieWriter::Status::writing;
    }
    QString writerError() const override { return m_writer.error(); }
    bool inputIsReady() const override { return m_writer.isReadyForMoreMediaData(m_input); }
    std::optional<double> takeNextSample() override {
        for (;;) {
            const std::optional<StoredSample> sample = m_reader.next();
            if (!sample) {
                return std::nullopt;
            }
            // Sound whose times go back (two recordings joined, times restarting) belongs to
            // the stretch the video leaves out too; the movie keeps one timeline.
            const MediaTime time =
                sample->decodeTime.isNumeric() ? sample->decodeTime : sample->presentationTime;
            if (time.isNumeric() && m_last.isNumeric() && time <= m_last) {
                continue;
            }
            if (time.isNumeric()) {
                m_last = time;
            }
            return sample->presentationTime.seconds();
        }
    }
    bool appendTakenSample() override { return m_writer.appendSample(m_input, m_reader); }
    void markInputFinished() override { m_writer.markAsFinished(m_input); }
    bool completed() const { return m_reader.completed(); }
    void cancel() { m_cancelled = true; }

private:
    StoredSampleReader& m_reader;
    MovieWriter& m_writer;
    MovieWriter::Input m_input;
    MediaTime m_last = MediaTime::invalid();
    std::atomic<bool> m_cancelled = false;
};

int codeOr(const std::optional<QString>& identifier, std::optional<int> (*code)(const QString&),
           int fallback) {
    if (!identifier) {
        return fallback;
    }
    return code(*identifier).value_or(fallback);
}

// Removes the work folder on every way out, once it exists; a link put in its place
// is removed, never followed.
struct WorkFolder {
    QString path;
    ~WorkFolder() {
        if (!path.isEmpty()) {
            removeItemNoFollow(path);
        }
    }
};

} // namespace

void VideoExporter::exportMovie(const QString& source, const QString& destination,
                                const QRectF& crop, const EncodingSettings& settings,
                                const ImageBackground& fill,
                                const std::function<void(qint64)>& fileSize,
                                const std::function<void(double)>& progress, std::stop_token stop) {
    const auto report = [&](double fraction) {
        if (progress) {
            progress(fraction);
        }
    };
    const auto reportSize = [&](qint64 bytes) {
        if (fileSize) {
            fileSize(bytes);
        }
    };

    // 1-4: what the movie is, and whether this export can be done, before anything is written.
    if (const std::optional<QString> problem = regularFileProblem(source)) {
        throw PlatformError(*problem); // a named pipe would block the reader for ever
    }
    const std::shared_ptr<const MediaAsset> asset = MediaAsset::open(source);
    const VideoGeometry geometry = videotrack::geometry(*asset);
    if (!isValidCrop(crop)) {
        throw VideoExporterFailure(QString::fromUtf8(evenDimensions));
    }
    const CropVideoColor color = videotrack::colorInfo(geometry.track);
    const bool hdr = color.isHDR();
    if (hdr && settings.codec != EncodingSettings::Codec::hevc) {
        throw VideoExporterFailure(QString::fromUtf8(hdrNeedsHevc));
    }
    const double duration = asset->duration().seconds();

    // 5: the composition: upright, cropped, filled; HDR keeps its colour, BT.2020 by default.
    FrameComposition composition;
    composition.transform = geometry.transform;
    composition.crop = crop;
    composition.fill = {fill.red, fill.green, fill.blue};
    composition.tenBit = hdr;
    if (hdr) {
        composition.colorPrimaries = codeOr(color.primaries, colorids::primariesCode, 9);
        composition.transferCharacteristic =
            codeOr(color.transferFunction, colorids::transferFunctionCode, 2);
        composition.matrixCoefficients = codeOr(color.matrix, colorids::matrixCode, 9);
    }

    if (!settings.isValid()) {
        throw VideoExporterFailure(QString::fromUtf8(invalidBitrate));
    }

    // 7: the private work folder beside the destination; removed on every way out.
    const QFileInfo destinationInfo(destination);
    WorkFolder work;
    const QString folder = destinationInfo.absoluteDir().filePath(
        QStringLiteral("Stillory-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    if (!QDir().mkpath(folder)) {
        throw PlatformError(
            QStringLiteral("The folder “%1” couldn’t be created in “%2”.")
                .arg(QFileInfo(folder).fileName(), destinationInfo.absoluteDir().dirName()));
    }
    work.path = folder;
    const QString workFile = QDir(folder).filePath(QStringLiteral("Export.mov"));

    // 8-9
    DecodedFrameReader videoReader(*asset, geometry.track, composition);
    MovieWriter writer(workFile);
    std::optional<ExportSizeMonitor> sizeMonitor(std::in_place, folder, reportSize);

    // 11-13: the encoder, tried before it is used.
    VideoOutputSettings output;
    output.codec = settings.codec == EncodingSettings::Codec::hevc
                       ? VideoOutputSettings::Codec::hevc
                       : VideoOutputSettings::Codec::h264;
    output.width = int(crop.width());
    output.height = int(crop.height());
    output.averageBitRate = int64_t(settings.megabitsPerSecond * 1000000.0);
    output.sourceFrameRate = double(geometry.track.nominalFrameRate);
    output.main10 = hdr;
    output.colorPrimaries = hdr ? composition.colorPrimaries : 1;
    output.transferCharacteristic = hdr ? composition.transferCharacteristic : 1;
    output.matrixCoefficients = hdr ? composition.matrixCoefficients : 1;
    if (!hdr) {
        // SDR keeps what the source declares, BT.709 where it says nothing.
        output.colorPrimaries = codeOr(color.primaries, colorids::primariesCode, 1);
        output.transferCharacteristic =
            codeOr(color.transferFunction, colorids::transferFunctionCode, 1);
        output.matrixCoefficients = codeOr(color.matrix, colorids::matrixCode, 1);
    }
    if (hdr) {
        // What the container declares; what only the stream's SEI carries (as x265 and many
        // cameras write it) comes from the first frame.
        output.hdrMetadata = geometry.track.hdrMetadata;
        MediaHdrMetadata& carried = output.hdrMetadata;
        if (!carried.masteringDisplay || !carried.contentLightLevel) {
            const MediaHdrMetadata inStream = videoReader.firstFrameHdrMetadata();
            if (!carried.masteringDisplay) {
                carried.masteringDisplay = inStream.masteringDisplay;
            }
            if (!carried.contentLightLevel) {
                carried.contentLightLevel = inStream.contentLightLevel;
            }
        }
    }
    if (!writer.canApplyOutputSettings(output)) {
        throw VideoExporterFailure(QString::fromUtf8(unavailableConfiguration));
    }
    const std::optional<MovieWriter::Input> videoInput =
        writer.addVideoInput(output, videotrack::displayDensity(geometry.track, crop.size()));
    if (!videoInput) {
        throw VideoExporterFailure(QStringLiteral("Cannot configure the video pipeline."));
    }

    // 14: every audio track passes through unchanged.
    std::vector<std::unique_ptr<StoredSampleReader>> audioReaders;
    std::vector<std::unique_ptr<AudioPair>> audioPairs;
    for (const MediaTrack& track : asset->tracks(MediaType::audio)) {
        if (track.formatDescriptions.empty()) {
            throw VideoExporterFailure(QStringLiteral("Cannot read the original audio format."));
        }
        const std::optional<MovieWriter::Input> input =
            writer.addAudioPassthroughInput(*asset, track);
        if (!input) {
            throw VideoExporterFailure(
                QStringLiteral("The original audio cannot be copied into a MOV file."));
        }
        // Copied whole: the priming samples its edit list hides go along.
        audioReaders.push_back(
            std::make_unique<StoredSampleReader>(*asset, track, StoredSampleReader::Mode::whole));
        audioPairs.push_back(std::make_unique<AudioPair>(*audioReaders.back(), writer, *input));
    }

    // 15-17
    if (!writer.startWriting()) {
        throw failureOr(writer.error(), "Cannot start encoding.");
    }
    writer.startSession(MediaTime::zero());
    const auto cancelAll = [&] {
        videoReader.cancel();
        for (auto& pair : audioPairs) {
            pair->cancel();
        }
        writer.cancelWriting();
    };
    if (stop.stop_requested()) {
        cancelAll();
        throw CancellationError();
    }

    // 19: one transfer per track, concurrently; the first error stops the others.
    {
        std::stop_source group;
        std::stop_callback forward(stop, [&] { group.request_stop(); });
        std::mutex errorMutex;
        std::exception_ptr firstError;
        const auto run = [&](TransferPair& pair, double seconds,
                             const std::function<void(double)>& callback) {
            try {
                transferSamples(pair, seconds, callback, group.get_token());
            } catch (...) {
                std::lock_guard lock(errorMutex);
                if (!firstError) {
                    firstError = std::current_exception();
                }
                group.request_stop();
            }
        };
        VideoPair videoPair(videoReader, writer, *videoInput);
        {
            std::vector<std::jthread> transfers;
            transfers.emplace_back([&] { run(videoPair, duration, report); });
            for (auto& pair : audioPairs) {
                transfers.emplace_back([&, p = pair.get()] { run(*p, 0, {}); });
            }
        }
        if (firstError) {
            cancelAll();
            std::rethrow_exception(firstError);
        }
    }

    // 20-23
    if (stop.stop_requested()) {
        cancelAll();
        throw CancellationError();
    }
    const bool audioCompleted = std::all_of(audioPairs.begin(), audioPairs.end(),
                                            [](const auto& pair) { return pair->completed(); });
    if (videoReader.status() != DecodedFrameReader::Status::completed || !audioCompleted) {
        const QString error = videoReader.error();
        cancelAll();
        throw failureOr(error, "Decoding did not complete.");
    }
    report(0.99);
    writer.endSession(asset->duration());
    if (!writer.finishWriting() || writer.status() != MovieWriter::Status::completed) {
        const QString error = writer.error();
        cancelAll();
        throw failureOr(error, "Encoding did not complete.");
    }
    if (stop.stop_requested()) {
        throw CancellationError();
    }

    // 25: into place; rename() replaces an existing destination in one step. The monitor
    // stops first, so the last size reported is the finished movie's.
    sizeMonitor.reset();
    if (std::rename(QFile::encodeName(workFile).constData(),
                    QFile::encodeName(destinationInfo.absoluteFilePath()).constData()) != 0) {
        throw PlatformError(
            QStringLiteral("“%1” couldn’t be moved to “%2”.")
                .arg(QStringLiteral("Export.mov"), destinationInfo.absoluteDir().dirName()));
    }
    reportSize(QFileInfo(destinationInfo.absoluteFilePath()).size());
    report(1.0);
}

} // namespace stillory
