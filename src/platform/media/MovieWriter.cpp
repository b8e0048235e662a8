#include "platform/media/MovieWriter.h"

extern "C" {
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/opt.h>
}

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>

#include "platform/media/FFmpeg.h"
#include "platform/media/QuickTimeMetadataWriter.h"

namespace stillory {

namespace {

// The encoders' own balance of speed and quality, and what the ffmpeg benchmark runs.
constexpr const char* encoderPreset = "medium";
// Fine enough that frame times of the usual time bases (1/600, 1/90000, 24000/1001 and
// 30000/1001 fps, 25 and 50 fps) land on it exactly.
constexpr AVRational encoderTimeBase{1, 360000};
// An input that has appended more than this beyond the slowest unfinished other input
// waits, so the muxer's interleaving queue stays short and the file stays interleaved.
constexpr int64_t interleavingWindow = AV_TIME_BASE / 2;
constexpr int64_t noTimeYet = std::numeric_limits<int64_t>::min();

// The standards' largest pictures (level 6.2): H.264 139264 macroblocks, HEVC 35651584
// luma samples, each side at most √(8 × that).
bool fitsTheLevels(const VideoOutputSettings& settings) {
    const int64_t w = settings.width;
    const int64_t h = settings.height;
    if (settings.codec == VideoOutputSettings::Codec::h264) {
        const int64_t mbW = (w + 15) / 16;
        const int64_t mbH = (h + 15) / 16;
        return mbW * mbH <= 139264 && mbW * mbW <= 8 * 139264 && mbH * mbH <= 8 * 139264;
    }
    const int64_t maxLuma = 35651584;
    return w * h <= maxLuma && w * w <= 8 * maxLuma && h * h <= 8 * maxLuma;
}

struct OutputClose {
    void operator()(AVFormatContext* context) const {
        if (context->pb) {
            avio_closep(&context->pb);
        }
        avformat_free_context(context);
    }
};
using OutputContext = std::unique_ptr<AVFormatContext, OutputClose>;

QString fileName(const QString& path) {
    return QFileInfo(path).fileName();
}

QString ioReason(int code) {
    if (code == AVERROR(ENOSPC)) {
        return QStringLiteral("there isn’t enough space on the disk");
    }
    if (code == AVERROR(EACCES) || code == AVERROR(EPERM) || code == AVERROR(EROFS)) {
        return QStringLiteral("you don’t have permission to write it");
    }
    if (code == AVERROR(ENOENT) || code == AVERROR(ENOTDIR)) {
        return QStringLiteral("its folder doesn’t exist");
    }
    return QStringLiteral("of an error (%1)").arg(ffmpeg::errorText(code));
}

struct Encoder {
    ffmpeg::CodecContext context;
    QString error; // empty when it opened
};

QString x265Params(const VideoOutputSettings& settings, int gop, int minGop) {
    // Closed GOPs: every key frame is an IDR picture, a clean seek point in every player
    // (an open GOP's CRA picture has leading pictures that reference the GOP before it).
    QStringList params{QStringLiteral("log-level=none"), QStringLiteral("keyint=%1").arg(gop),
                       QStringLiteral("min-keyint=%1").arg(minGop), QStringLiteral("open-gop=0")};
    if (const auto& m = settings.hdrMetadata.masteringDisplay) {
        const auto& v = *m;
        params << QStringLiteral("master-display=G(%1,%2)B(%3,%4)R(%5,%6)WP(%7,%8)L(%9,%10)")
                      .arg(v[0])
                      .arg(v[1])
                      .arg(v[2])
                      .arg(v[3])
                      .arg(v[4])
                      .arg(v[5])
                      .arg(v[6])
                      .arg(v[7])
                      .arg(v[8])
                      .arg(v[9]);
    }
    if (const auto& light = settings.hdrMetadata.contentLightLevel) {
        params << QStringLiteral("max-cll=%1,%2").arg(light->first).arg(light->second);
    }
    return params.join(QLatin1Char(':'));
}

// Opens libx264 or libx265 with the settings; the context is null with a sentence on failure.
Encoder openEncoder(const VideoOutputSettings& settings, bool globalHeader) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

    const bool hevc = settings.codec == VideoOutputSettings::Codec::hevc;
    const QString unavailable =
        QStringLiteral("This codec or encoding configuration is unavailable on this computer.");
    if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 || settings.height % 2 ||
        settings.averageBitRate <= 0 || (settings.main10 && !hevc) || !fitsTheLevels(settings) ||
        !(settings.maxKeyFrameIntervalSeconds > 0)) {
        return {nullptr, unavailable};
    }
    const AVCodec* codec = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
    if (!codec) {
        return {nullptr, unavailable};
    }
    ffmpeg::CodecContext context(avcodec_alloc_context3(codec));
    if (!context) {
        throw std::bad_alloc();
    }
    AVCodecContext* c = context.get();
    c->width = settings.width;
    c->height = settings.height;
    c->pix_fmt = settings.main10 ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
    c->time_base = encoderTimeBase;
    const double rate = settings.sourceFrameRate > 0 ? settings.sourceFrameRate : 30.0;
    c->framerate = av_d2q(rate, 1001000);
    c->bit_rate = settings.averageBitRate;
    const int gop = std::max(
        1, int(std::min(std::floor(settings.maxKeyFrameIntervalSeconds * rate), 100000.0)));
    const int minGop = std::max(1, std::min(gop / 10, int(std::ceil(rate))));
    c->gop_size = gop;
    c->keyint_min = minGop;
    c->max_b_frames = settings.allowFrameReordering ? (hevc ? -1 : 3) : 0;
    c->thread_count = 0;
    c->color_primaries = AVColorPrimaries(settings.colorPrimaries);
    c->color_trc = AVColorTransferCharacteristic(settings.transferCharacteristic);
    c->colorspace = AVColorSpace(settings.matrixCoefficients);
    c->color_range = AVCOL_RANGE_MPEG;
    if (globalHeader) {
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    AVDictionary* raw = nullptr;
    av_dict_set(&raw, "preset", encoderPreset, 0);
    // A frame marked I (the key frames placed by time) becomes an IDR picture.
    av_dict_set(&raw, "forced-idr", "1", 0);
    if (hevc) {
        av_dict_set(&raw, "profile", settings.main10 ? "main10" : "main", 0);
        // The interval again in x265's own terms: x265-params are applied last, so nothing
        // the wrapper or the preset does can stretch it.
        av_dict_set(&raw, "x265-params", x265Params(settings, gop, minGop).toUtf8().constData(), 0);
    } else {
        av_dict_set(&raw, "profile", "high", 0);
    }
    const int opened = avcodec_open2(c, codec, &raw);
    av_dict_free(&raw);
    if (opened < 0) {
        return {nullptr, unavailable};
    }
    return {std::move(context), {}};
}

struct InputState {
    MediaType type = MediaType::video;
    AVStream* stream = nullptr;
    std::atomic<bool> finished = false;
    // The end of what was appended, on AV_TIME_BASE from the session start.
    std::atomic<int64_t> appendedUpTo = noTimeYet;
    // Video.
    VideoOutputSettings settings;
    ffmpeg::CodecContext encoder;
    ffmpeg::Packet encoded = ffmpeg::makePacket();
    int64_t lastPts = noTimeYet;
    int64_t frameDuration = 0; // on the encoder's time base; 0 when unknown
    // Key frames are placed by time: a frame is held until the next one shows whether the
    // interval would be exceeded without making the held frame a key frame.
    int64_t keyInterval = 0; // on the encoder's time base
    int64_t lastKeyPts = noTimeYet;
    ffmpeg::Frame pending = ffmpeg::makeFrame();
    bool hasPending = false;
    // Presentation times of the frames sent to the encoder whose packets are not all muxed
    // yet, in order: a packet lasts until the next frame's time.
    std::deque<std::pair<int64_t, bool>> sentTimes; // pts, its packet muxed
    int64_t endPts = noTimeYet;                     // the session's end, when known
    int64_t finalPts = noTimeYet; // the final frame's, once the encoder is drained
    // From the final frame's packet on (in decoding order), the packets wait for the end.
    std::vector<ffmpeg::Packet> held;
    // Audio.
    AVRational sourceTimeBase{0, 1};
    ffmpeg::Packet copy = ffmpeg::makePacket();
    // Post-pass.
    quicktime::TrackEdits edits;
};

} // namespace

struct MovieWriter::State {
    QString path;
    OutputContext output;
    std::vector<std::unique_ptr<InputState>> inputs;
    // The encoder that canApplyOutputSettings opened, kept for addVideoInput.
    std::optional<VideoOutputSettings> probedSettings;
    ffmpeg::CodecContext probedEncoder;
    int encodersOpened = 0;
    std::atomic<Status> status = Status::unknown;
    MediaTime sessionStart = MediaTime::zero();
    mutable std::mutex muxing; // the format context and everything it writes
    mutable std::mutex errorMutex;
    QString error;

    InputState* input(Input handle, MediaType type) const {
        if (handle < 0 || size_t(handle) >= inputs.size() || inputs[size_t(handle)]->type != type) {
            return nullptr;
        }
        return inputs[size_t(handle)].get();
    }

    void setError(const QString& message) {
        std::lock_guard lock(errorMutex);
        error = message;
    }

    // Fails the writing with the first cause; later failures and a cancel keep it.
    bool fail(const QString& message) {
        Status expected = Status::writing;
        if (status.compare_exchange_strong(expected, Status::failed)) {
            setError(message);
        }
        return false;
    }

    bool failWrite(int code) {
        return fail(QStringLiteral("The movie “%1” couldn’t be written because %2.")
                        .arg(fileName(path), ioReason(code)));
    }

    int64_t sessionOffset(AVRational timeBase) const {
        return av_rescale_q(sessionStart.value, AVRational{1, sessionStart.timescale}, timeBase);
    }

    // Muxes one packet; the muxer owns its payload afterwards.
    bool mux(AVPacket* packet) {
        std::lock_guard lock(muxing);
        if (status != Status::writing) {
            av_packet_unref(packet);
            return false;
        }
        const int written = av_interleaved_write_frame(output.get(), packet);
        if (written < 0) {
            return failWrite(written);
        }
        return true;
    }

    // Sends the held frame to the encoder, as a key frame when the next frame (at nextPts,
    // none at the end) would otherwise lie more than the key-frame interval after the last.
    bool sendPending(InputState& video, std::optional<int64_t> nextPts) {
        if (!video.hasPending) {
            return true;
        }
        AVFrame* frame = video.pending.get();
        const bool key = video.lastKeyPts == noTimeYet ||
                         (nextPts && *nextPts - video.lastKeyPts > video.keyInterval);
        frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (key) {
            video.lastKeyPts = frame->pts;
        }
        video.sentTimes.emplace_back(frame->pts, false);
        const int sent = avcodec_send_frame(video.encoder.get(), frame);
        av_frame_unref(frame);
        video.hasPending = false;
        if (sent < 0) {
            return fail(
                QStringLiteral("The video couldn’t be encoded (%1).").arg(ffmpeg::errorText(sent)));
        }
        return drainEncoder(video, false);
    }

    // Muxes one encoded packet, lasting until the next frame's time. The final frame's
    // packet, and what follows it in decoding order, wait for the session's end, which closes
    // the track.
    bool muxVideo(InputState& video, AVPacket* packet, bool flushing) {
        auto& times = video.sentTimes;
        auto at = std::lower_bound(times.begin(), times.end(), std::pair(packet->pts, false));
        bool final = false;
        if (at != times.end() && at->first == packet->pts) {
            at->second = true;
            if (at + 1 != times.end()) {
                packet->duration = (at + 1)->first - packet->pts;
            } else if (flushing) {
                final = true;
                video.finalPts = packet->pts;
            }
        }
        if (packet->duration <= 0) {
            packet->duration = video.frameDuration;
        }
        // Frames before the oldest whose packet is still to come are done with.
        while (!times.empty() && times.front().second) {
            times.pop_front();
        }
        if (final || !video.held.empty()) {
            video.held.push_back(ffmpeg::makePacket());
            av_packet_move_ref(video.held.back().get(), packet);
            return true;
        }
        return muxEncoded(video, packet);
    }

    bool muxEncoded(InputState& video, AVPacket* packet) {
        packet->stream_index = video.stream->index;
        av_packet_rescale_ts(packet, video.encoder->time_base, video.stream->time_base);
        return mux(packet);
    }

    // Muxes the held packets; the final frame lasts until the session's end when that is
    // after its start.
    bool muxHeld(InputState& video) {
        for (ffmpeg::Packet& packet : video.held) {
            if (packet->pts == video.finalPts && video.endPts != noTimeYet &&
                video.endPts > packet->pts) {
                packet->duration = video.endPts - packet->pts;
            }
            if (!muxEncoded(video, packet.get())) {
                return false;
            }
        }
        video.held.clear();
        return true;
    }

    // Moves every packet the encoder has ready into the muxer.
    bool drainEncoder(InputState& video, bool flushing) {
        AVCodecContext* encoder = video.encoder.get();
        AVPacket* packet = video.encoded.get();
        while (true) {
            const int received = avcodec_receive_packet(encoder, packet);
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                return true;
            }
            if (received < 0) {
                return fail(QStringLiteral("The video couldn’t be encoded (%1).")
                                .arg(ffmpeg::errorText(received)));
            }
            if (!muxVideo(video, packet, flushing)) {
                return false;
            }
        }
    }
};

MovieWriter::MovieWriter(const QString& path) : m_state(std::make_unique<State>()) {
    State& state = *m_state;
    state.path = path;
    const QByteArray encoded = QFile::encodeName(path);
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "mov", encoded.constData()) < 0 || !raw) {
        throw PlatformError(
            QStringLiteral("The movie “%1” couldn’t be created.").arg(fileName(path)));
    }
    state.output.reset(raw);
    // A plain file the muxer can reopen for its second (faststart) pass.
    const int opened = avio_open(&state.output->pb, encoded.constData(), AVIO_FLAG_WRITE);
    if (opened < 0) {
        throw PlatformError(QStringLiteral("The movie “%1” couldn’t be created because %2.")
                                .arg(fileName(path), ioReason(opened)));
    }
}

MovieWriter::~MovieWriter() = default;

bool MovieWriter::canApplyOutputSettings(const VideoOutputSettings& settings) const {
    State& state = *m_state;
    if (state.status != Status::unknown) {
        return openEncoder(settings, true).context != nullptr;
    }
    // The opened encoder is what addVideoInput uses for the same settings: one opening.
    Encoder encoder =
        openEncoder(settings, (state.output->oformat->flags & AVFMT_GLOBALHEADER) != 0);
    ++state.encodersOpened;
    const bool opened = encoder.context != nullptr;
    state.probedEncoder = std::move(encoder.context);
    state.probedSettings = opened ? std::optional(settings) : std::nullopt;
    return opened;
}

int MovieWriter::encodersOpened() const {
    return m_state->encodersOpened;
}

std::optional<MovieWriter::Input>
MovieWriter::addVideoInput(const VideoOutputSettings& settings,
                           const std::vector<MediaMetadataItem>& metadata) {
    State& state = *m_state;
    if (state.status != Status::unknown) {
        return std::nullopt;
    }
    try {
        // Refuse items the post-pass could not store now, not after the whole export.
        if (!metadata.empty()) {
            quicktime::metadataAtom(metadata);
        }
    } catch (const PlatformError& error) {
        state.setError(error.message());
        return std::nullopt;
    }
    Encoder encoder;
    if (state.probedSettings == settings && state.probedEncoder) {
        encoder.context = std::move(state.probedEncoder);
    } else {
        encoder = openEncoder(settings, (state.output->oformat->flags & AVFMT_GLOBALHEADER) != 0);
        ++state.encodersOpened;
    }
    state.probedSettings.reset();
    state.probedEncoder.reset();
    if (!encoder.context) {
        state.setError(encoder.error);
        return std::nullopt;
    }
    AVStream* stream = avformat_new_stream(state.output.get(), nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, encoder.context.get()) < 0) {
        state.setError(QStringLiteral("The video track couldn’t be added to the movie."));
        return std::nullopt;
    }
    const bool hevc = settings.codec == VideoOutputSettings::Codec::hevc;
    // QuickTime players want the parameter sets in the sample description (hvc1), not in-band.
    stream->codecpar->codec_tag = hevc ? MKTAG('h', 'v', 'c', '1') : MKTAG('a', 'v', 'c', '1');
    stream->time_base = encoderTimeBase;
    stream->disposition = AV_DISPOSITION_DEFAULT;
    if (settings.sourceFrameRate > 0) {
        stream->avg_frame_rate = av_d2q(settings.sourceFrameRate, 1001000);
    }
    const MediaHdrMetadata& hdr = settings.hdrMetadata;
    if (hdr.masteringDisplay) {
        auto* mastering = reinterpret_cast<AVMasteringDisplayMetadata*>(av_stream_new_side_data(
            stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, sizeof(AVMasteringDisplayMetadata)));
        if (!mastering) {
            throw std::bad_alloc();
        }
        *mastering = {};
        const auto& v = *hdr.masteringDisplay;
        // Ours: green, blue, red, white point, luminance; FFmpeg keeps red, green, blue.
        const int order[3] = {1, 2, 0};
        for (int i = 0; i < 3; ++i) {
            mastering->display_primaries[order[i]][0] = av_make_q(v[size_t(2 * i)], 50000);
            mastering->display_primaries[order[i]][1] = av_make_q(v[size_t(2 * i + 1)], 50000);
        }
        mastering->white_point[0] = av_make_q(v[6], 50000);
        mastering->white_point[1] = av_make_q(v[7], 50000);
        mastering->max_luminance = av_make_q(v[8], 10000);
        mastering->min_luminance = av_make_q(v[9], 10000);
        mastering->has_primaries = 1;
        mastering->has_luminance = 1;
    }
    if (hdr.contentLightLevel) {
        auto* light = reinterpret_cast<AVContentLightMetadata*>(av_stream_new_side_data(
            stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, sizeof(AVContentLightMetadata)));
        if (!light) {
            throw std::bad_alloc();
        }
        light->MaxCLL = unsigned(hdr.contentLightLevel->first);
        light->MaxFALL = unsigned(hdr.contentLightLevel->second);
    }
    auto input = std::make_unique<InputState>();
    input->type = MediaType::video;
    input->stream = stream;
    input->settings = settings;
    input->encoder = std::move(encoder.context);
    if (settings.sourceFrameRate > 0) {
        input->frameDuration =
            av_rescale_q(1, av_inv_q(av_d2q(settings.sourceFrameRate, 1001000)), encoderTimeBase);
    }
    input->keyInterval = std::max<int64_t>(
        1, std::llround(settings.maxKeyFrameIntervalSeconds * encoderTimeBase.den));
    input->edits.metadata = metadata;
    input->edits.enabled = true;
    state.inputs.push_back(std::move(input));
    return Input(state.inputs.size() - 1);
}

std::optional<MovieWriter::Input> MovieWriter::addAudioPassthroughInput(const MediaAsset& asset,
                                                                        const MediaTrack& track) {
    State& state = *m_state;
    if (state.status != Status::unknown) {
        return std::nullopt;
    }
    try {
        const ffmpeg::FormatContext source = ffmpeg::openInput(asset.path());
        if (track.trackIndex < 0 || unsigned(track.trackIndex) >= source->nb_streams ||
            source->streams[track.trackIndex]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
            throw PlatformError(QStringLiteral("The movie “%1” has no sound track %2.")
                                    .arg(fileName(asset.path()))
                                    .arg(track.trackIndex));
        }
        if (!track.metadata.empty()) {
            quicktime::metadataAtom(track.metadata);
        }
        const AVStream* from = source->streams[track.trackIndex];
        AVStream* stream = avformat_new_stream(state.output.get(), nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, from->codecpar) < 0) {
            throw PlatformError(QStringLiteral("The sound track couldn’t be added to the movie."));
        }
        // The muxer picks the tag for its own container.
        stream->codecpar->codec_tag = 0;
        stream->time_base = from->time_base;
        // The muxer writes tkhd's enabled flag from the default disposition.
        stream->disposition = track.isEnabled ? AV_DISPOSITION_DEFAULT : 0;
        if (!track.languageCode.isEmpty()) {
            av_dict_set(&stream->metadata, "language", track.languageCode.toUtf8().constData(), 0);
        }
        auto input = std::make_unique<InputState>();
        input->type = MediaType::audio;
        input->stream = stream;
        input->sourceTimeBase = from->time_base;
        input->edits.metadata = track.metadata;
        input->edits.extendedLanguageTag = track.extendedLanguageTag;
        // With no enabled sound track the muxer enables the first one anyway.
        input->edits.enabled = track.isEnabled;
        state.inputs.push_back(std::move(input));
        return Input(state.inputs.size() - 1);
    } catch (const PlatformError& error) {
        state.setError(error.message());
        return std::nullopt;
    }
}

bool MovieWriter::startWriting() {
    State& state = *m_state;
    if (state.status != Status::unknown) {
        return false;
    }
    std::lock_guard lock(state.muxing);
    state.status = Status::writing;
    if (state.inputs.empty()) {
        return state.fail(
            QStringLiteral("The movie “%1” has nothing to write.").arg(fileName(state.path)));
    }
    // The muxer leaves its index behind the media data; finishing moves it ahead, together
    // with the atoms the muxer does not write, in one pass over the file.
    const int written = avformat_write_header(state.output.get(), nullptr);
    if (written < 0) {
        return state.failWrite(written);
    }
    return true;
}

void MovieWriter::startSession(const MediaTime& time) {
    if (time.isNumeric()) {
        m_state->sessionStart = time;
    }
}

bool MovieWriter::isReadyForMoreMediaData(Input handle) const {
    const State& state = *m_state;
    if (state.status != Status::writing || handle < 0 || size_t(handle) >= state.inputs.size()) {
        return false;
    }
    const InputState& input = *state.inputs[size_t(handle)];
    if (input.finished) {
        return false;
    }
    const int64_t own = input.appendedUpTo;
    for (const auto& other : state.inputs) {
        if (other.get() == &input || other->finished) {
            continue;
        }
        // An input that has appended nothing yet stands at the session's start.
        const int64_t theirs = std::max<int64_t>(other->appendedUpTo, 0);
        if (own != noTimeYet && own - theirs > interleavingWindow) {
            return false;
        }
    }
    return true;
}

bool MovieWriter::appendFrame(Input handle, const DecodedFrame& decoded) {
    State& state = *m_state;
    InputState* video = state.input(handle, MediaType::video);
    if (state.status != Status::writing || !video || video->finished) {
        return false;
    }
    const auto* frame = static_cast<const AVFrame*>(decoded.nativeFrame);
    const AVPixelFormat wanted =
        video->settings.main10 ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
    if (!frame || frame->format != wanted || frame->width != video->settings.width ||
        frame->height != video->settings.height) {
        return state.fail(QStringLiteral("A video frame doesn’t match the movie’s format (%1 × "
                                         "%2, %3 4:2:0).")
                              .arg(video->settings.width)
                              .arg(video->settings.height)
                              .arg(video->settings.main10 ? "10-bit" : "8-bit"));
    }
    const MediaTime& time = decoded.presentationTime;
    if (!time.isNumeric()) {
        return state.fail(QStringLiteral("A video frame has no presentation time."));
    }
    const int64_t pts = av_rescale_q(time.value, AVRational{1, time.timescale}, encoderTimeBase) -
                        state.sessionOffset(encoderTimeBase);
    if (video->lastPts != noTimeYet && pts <= video->lastPts) {
        return state.fail(QStringLiteral("The video frames aren’t in presentation order."));
    }
    if (!state.sendPending(*video, pts)) {
        return false;
    }
    AVFrame* held = video->pending.get();
    if (av_frame_ref(held, frame) < 0) {
        return state.fail(QStringLiteral("A video frame couldn’t be encoded."));
    }
    held->pts = pts;
    video->hasPending = true;
    video->lastPts = pts;
    video->appendedUpTo = av_rescale_q(pts, encoderTimeBase, AV_TIME_BASE_Q);
    return true;
}

bool MovieWriter::appendSample(Input handle, const StoredSampleReader& reader) {
    State& state = *m_state;
    InputState* audio = state.input(handle, MediaType::audio);
    if (state.status != Status::writing || !audio || audio->finished) {
        return false;
    }
    const auto* packet = static_cast<const AVPacket*>(reader.nativePacket());
    if (!packet) {
        return state.fail(QStringLiteral("A sound sample couldn’t be read."));
    }
    AVPacket* copy = audio->copy.get();
    av_packet_unref(copy);
    if (av_packet_ref(copy, packet) < 0) {
        return state.fail(QStringLiteral("A sound sample couldn’t be copied."));
    }
    const int64_t offset = state.sessionOffset(audio->sourceTimeBase);
    if (copy->pts != AV_NOPTS_VALUE) {
        copy->pts -= offset;
    }
    if (copy->dts != AV_NOPTS_VALUE) {
        copy->dts -= offset;
    }
    const int64_t end = (copy->dts != AV_NOPTS_VALUE ? copy->dts : copy->pts) + copy->duration;
    av_packet_rescale_ts(copy, audio->sourceTimeBase, audio->stream->time_base);
    copy->stream_index = audio->stream->index;
    copy->pos = -1;
    if (!state.mux(copy)) {
        return false;
    }
    audio->appendedUpTo = av_rescale_q(end, audio->sourceTimeBase, AV_TIME_BASE_Q);
    return true;
}

void MovieWriter::markAsFinished(Input handle) {
    State& state = *m_state;
    if (handle < 0 || size_t(handle) >= state.inputs.size()) {
        return;
    }
    InputState& input = *state.inputs[size_t(handle)];
    if (input.finished) {
        return;
    }
    if (input.type == MediaType::video && state.status == Status::writing &&
        state.sendPending(input, std::nullopt)) {
        const int sent = avcodec_send_frame(input.encoder.get(), nullptr);
        if (sent < 0 && sent != AVERROR_EOF) {
            state.fail(
                QStringLiteral("The video couldn’t be encoded (%1).").arg(ffmpeg::errorText(sent)));
        } else {
            state.drainEncoder(input, true);
        }
    }
    input.finished = true;
}

void MovieWriter::endSession(const MediaTime& time) {
    State& state = *m_state;
    if (!time.isNumeric()) {
        return;
    }
    for (const auto& input : state.inputs) {
        if (input->type == MediaType::video) {
            input->endPts =
                av_rescale_q(time.value, AVRational{1, time.timescale}, encoderTimeBase) -
                state.sessionOffset(encoderTimeBase);
        }
    }
}

bool MovieWriter::finishWriting() {
    State& state = *m_state;
    if (state.status != Status::writing) {
        return false;
    }
    for (Input i = 0; i < Input(state.inputs.size()); ++i) {
        markAsFinished(i);
    }
    for (const auto& input : state.inputs) {
        if (input->type == MediaType::video && !state.muxHeld(*input)) {
            return false;
        }
    }
    {
        std::lock_guard lock(state.muxing);
        if (state.status != Status::writing) {
            return false;
        }
        const int written = av_write_trailer(state.output.get());
        if (written < 0) {
            return state.failWrite(written);
        }
        const int closed = avio_closep(&state.output->pb);
        if (closed < 0) {
            return state.failWrite(closed);
        }
    }
    std::vector<quicktime::TrackEdits> edits;
    for (const auto& input : state.inputs) {
        edits.push_back(input->edits);
    }
    try {
        quicktime::finishMovie(state.path, edits);
    } catch (const PlatformError& error) {
        return state.fail(error.message());
    }
    Status expected = Status::writing;
    return state.status.compare_exchange_strong(expected, Status::completed);
}

void MovieWriter::cancelWriting() {
    Status expected = Status::writing;
    if (!m_state->status.compare_exchange_strong(expected, Status::cancelled)) {
        expected = Status::unknown;
        m_state->status.compare_exchange_strong(expected, Status::cancelled);
    }
}

MovieWriter::Status MovieWriter::status() const {
    return m_state->status;
}

QString MovieWriter::error() const {
    std::lock_guard lock(m_state->errorMutex);
    return m_state->error;
}

} // namespace stillory
