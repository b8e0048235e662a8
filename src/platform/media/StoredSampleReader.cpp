#include "platform/media/StoredSampleReader.h"

#include <QFileInfo>

#include <cstring>

#include "platform/media/FFmpeg.h"

namespace stillory {

struct StoredSampleReader::State {
    ffmpeg::FormatContext context;
    ffmpeg::Packet packet = ffmpeg::makePacket();
    int streamIndex = -1;
    bool keepDiscarded = false;
    AVRational timeBase{0, 1};
    bool isQuickTime = false;
    int64_t packetsRead = 0; // of this track, including discarded and damaged ones
    bool damaged = false;
    bool hasPacket = false;
    bool ended = false;
    bool completed = false;
};

StoredSampleReader::StoredSampleReader(const MediaAsset& asset, const MediaTrack& track,
                                       bool keepDiscarded)
    : m_state(std::make_unique<State>()) {
    State& state = *m_state;
    state.keepDiscarded = keepDiscarded;
    state.context = ffmpeg::openInput(asset.path());
    if (track.trackIndex < 0 || unsigned(track.trackIndex) >= state.context->nb_streams) {
        throw PlatformError(QStringLiteral("The movie “%1” has no track %2.")
                                .arg(QFileInfo(asset.path()).fileName())
                                .arg(track.trackIndex));
    }
    state.streamIndex = track.trackIndex;
    // The demuxer then steps over the other tracks' samples without reading their data.
    for (unsigned i = 0; i < state.context->nb_streams; ++i) {
        state.context->streams[i]->discard =
            int(i) == state.streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    state.timeBase = state.context->streams[state.streamIndex]->time_base;
    state.isQuickTime = std::strstr(state.context->iformat->name, "mov") != nullptr;
}

namespace {

// A cut QuickTime file can end exactly between samples, and the demuxer then reports a plain
// end of file; its sample table still knows how many samples there should have been.
bool readWholeIndex(AVStream* stream, int64_t packetsRead) {
    return packetsRead >= avformat_index_get_entries_count(stream);
}

} // namespace

StoredSampleReader::~StoredSampleReader() = default;

std::optional<StoredSample> StoredSampleReader::next() {
    State& state = *m_state;
    AVPacket* packet = state.packet.get();
    av_packet_unref(packet);
    state.hasPacket = false;
    while (!state.ended) {
        const int result = av_read_frame(state.context.get(), packet);
        if (result < 0) {
            // A damaged tail ends the samples too; completed() tells the caller which it was.
            AVStream* stream = state.context->streams[state.streamIndex];
            state.ended = true;
            state.completed = result == AVERROR_EOF && !state.damaged &&
                              (!state.isQuickTime || readWholeIndex(stream, state.packetsRead));
            break;
        }
        // Packets read while probing the streams can still belong to the other tracks.
        if (packet->stream_index != state.streamIndex) {
            av_packet_unref(packet);
            continue;
        }
        ++state.packetsRead;
        // A short read at a cut is flagged corrupt: never hand on part of a sample. Samples
        // outside an edit are references for the decoder, not samples of the track.
        state.damaged = state.damaged || (packet->flags & AV_PKT_FLAG_CORRUPT);
        const int skipped = AV_PKT_FLAG_CORRUPT | (state.keepDiscarded ? 0 : AV_PKT_FLAG_DISCARD);
        if (packet->flags & skipped) {
            av_packet_unref(packet);
            continue;
        }
        state.hasPacket = true;
        StoredSample sample;
        sample.presentationTime = ffmpeg::mediaTime(packet->pts, state.timeBase);
        sample.decodeTime = ffmpeg::mediaTime(packet->dts, state.timeBase);
        sample.duration = ffmpeg::mediaTime(packet->duration, state.timeBase);
        sample.isKeyFrame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        sample.size = packet->size;
        return sample;
    }
    return std::nullopt;
}

bool StoredSampleReader::completed() const {
    return m_state->completed;
}

void* StoredSampleReader::nativePacket() const {
    return m_state->hasPacket ? m_state->packet.get() : nullptr;
}

} // namespace stillory
