/*
 * Adds the movie's tracks while the writer's status is still unknown. addVideoInput checks the
 * track metadata, then takes the encoder that canApplyOutputSettings left when the settings match,
 * or opens a new one. It then creates a stream from the encoder's parameters and HDR side data,
 * and derives the frame duration and key-frame interval on encoderTimeBase.
 * addAudioPassthroughInput opens the source file, checks that the track exists, is audio and has a
 * codec from the QuickTime list, then copies its codec parameters, time base, enabled state and
 * language into a new stream. Each returns its index in state.inputs as the handle; a failure
 * records a sentence with setError and returns nullopt.
 */
#include "platform/media/MovieWriterState.h"

extern "C" {
#include <libavutil/mastering_display_metadata.h>
}

#include <algorithm>
#include <cmath>

namespace stillory {

using moviewriter::Encoder;
using moviewriter::encoderTimeBase;
using moviewriter::fileName;
using moviewriter::InputState;
using moviewriter::openEncoder;

namespace {

// Sound that a QuickTime movie holds under a sample description of its own, as the mov
// muxer writes it. Others (Opus, FLAC, Vorbis, TrueHD, DTS…) would be refused when the
// header is written or stored under a tag that QuickTime players do not know.
bool quickTimeHoldsAudio(AVCodecID codec) {
    // Any codec not listed, including AV_CODEC_ID_NONE, is refused.
    switch (codec) {
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_EAC3:
    case AV_CODEC_ID_AMR_NB:
    case AV_CODEC_ID_AMR_WB:
    case AV_CODEC_ID_ADPCM_IMA_QT:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S32BE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F64BE:
    case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_S8:
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_ALAW:
    case AV_CODEC_ID_PCM_MULAW:
        return true;
    default:
        return false;
    }
}

// The mastering display and light level, which the muxer writes as mdcv and clli.
void addHdrSideData(AVStream* stream, const MediaHdrMetadata& hdr) {
    if (hdr.masteringDisplay) {
        // The side data belongs to the stream, so a null result can only be an allocation failure.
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
            // The primaries and white point are taken as counts of 1/50000, and the luminances
            // below as counts of 1/10000.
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
}

} // namespace

std::optional<MovieWriter::Input>
MovieWriter::addVideoInput(const VideoOutputSettings& settings,
                           const std::vector<MediaMetadataItem>& metadata) {
    State& state = *m_state;
    // Tracks can only be added before the status leaves unknown, so every stream exists before the
    // header is written.
    if (state.status != Status::unknown) {
        return std::nullopt;
    }
    try {
        // Refuse items the post-pass could not store now, not after the whole export.
        if (!metadata.empty()) {
            // Only the throw matters here; the atom it builds is discarded.
            quicktime::metadataAtom(metadata);
        }
    } catch (const PlatformError& error) {
        state.setError(error.message());
        return std::nullopt;
    }
    Encoder encoder;
    // The probed encoder is reused only for the very settings it was opened with, and only if it
    // opened.
    if (state.probedSettings == settings && state.probedEncoder) {
        encoder.context = std::move(state.probedEncoder);
    } else {
        // The muxer's global-header flag tells the encoder to put its parameter sets in the codec
        // extradata rather than only in the stream.
        encoder = openEncoder(settings, (state.output->oformat->flags & AVFMT_GLOBALHEADER) != 0);
        ++state.encodersOpened;
    }
    // Both outcomes clear the probe, so a later video input never picks up an encoder opened for
    // other settings.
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
        // The frame rate becomes a fraction with terms of at most 1001000, so 29.97002997 comes
        // out as 30000/1001.
        stream->avg_frame_rate = av_d2q(settings.sourceFrameRate, 1001000);
    }
    addHdrSideData(stream, settings.hdrMetadata);
    auto input = std::make_unique<InputState>();
    input->type = MediaType::video;
    input->stream = stream;
    input->settings = settings;
    input->encoder = std::move(encoder.context);
    if (settings.sourceFrameRate > 0) {
        // One frame's length in encoder ticks, e.g. 30000/1001 fps gives 1001/30000 s × 360000 =
        // 12012, and 25 fps gives 14400.
        input->frameDuration =
            av_rescale_q(1, av_inv_q(av_d2q(settings.sourceFrameRate, 1001000)), encoderTimeBase);
    }
    // Seconds become encoder ticks, at least 1: a 2-second interval is 720000.
    input->keyInterval = std::max<int64_t>(
        1, std::llround(settings.maxKeyFrameIntervalSeconds * encoderTimeBase.den));
    input->edits.metadata = metadata;
    input->edits.enabled = true;
    state.inputs.push_back(std::move(input));
    // The handle is the input's position in state.inputs; inputs are only ever appended, so
    // earlier handles stay valid.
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
        // A negative or too-large index, or a non-audio stream, is reported as a missing sound
        // track rather than read out of range.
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
        if (!quickTimeHoldsAudio(from->codecpar->codec_id)) {
            throw PlatformError(
                QStringLiteral("A QuickTime movie can’t hold %1 sound.")
                    .arg(QString::fromUtf8(avcodec_get_name(from->codecpar->codec_id))));
        }
        AVStream* stream = avformat_new_stream(state.output.get(), nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, from->codecpar) < 0) {
            throw PlatformError(QStringLiteral("The sound track couldn’t be added to the movie."));
        }
        // The muxer picks the tag for its own container.
        stream->codecpar->codec_tag = 0;
        // The source's time base is stored again in sourceTimeBase, because the muxer may change
        // stream->time_base when it writes the header.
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

} // namespace stillory
