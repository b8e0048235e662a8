#include "platform/media/DecodedFrameTimes.h"

#include "platform/media/FFmpeg.h"

namespace stillory {

struct DecodedFrameTimes::State {
    ffmpeg::FormatContext format;
    AVStream* stream = nullptr;
    ffmpeg::CodecContext decoder;
    ffmpeg::Packet packet = ffmpeg::makePacket();
    ffmpeg::Frame frame = ffmpeg::makeFrame();
    ffmpeg::FrameTimes frameTimes;
    std::optional<ffmpeg::FrameFilter> filter;
    int64_t timelineStart = 0;
    int64_t bytes = 0;
    int rejected = 0; // damaged pictures in a row
    bool inputEnded = false;
    bool ended = false;
    bool completed = false;

    // Feeds the decoder one packet of the track; false when the file has no more to give.
    bool feed() {
        while (true) {
            const int read = av_read_frame(format.get(), packet.get());
            if (read < 0) {
                av_packet_unref(packet.get());
                if (read != AVERROR_EOF) {
                    ended = true; // a read error: the caller sees it as not completed
                    return false;
                }
                avcodec_send_packet(decoder.get(), nullptr);
                inputEnded = true;
                return true;
            }
            if (packet->stream_index != stream->index) {
                av_packet_unref(packet.get());
                continue;
            }
            bytes += packet->size;
            const int sent = ffmpeg::sendPacket(decoder.get(), *packet, frameTimes);
            av_packet_unref(packet.get());
            if (sent < 0) {
                throw PlatformError(QStringLiteral("The movie’s video could not be decoded."));
            }
            return true;
        }
    }
};

DecodedFrameTimes::DecodedFrameTimes(const MediaAsset& asset, const MediaTrack& track)
    : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    s.format = ffmpeg::openInput(asset.path());
    s.stream = ffmpeg::readOnlyVideoStream(s.format.get(), track.trackIndex);
    s.timelineStart = ffmpeg::timelineStart(s.format.get(), s.stream->time_base);
    s.filter.emplace(asset.duration());
    s.frameTimes = ffmpeg::FrameTimes(s.format.get(), s.stream);
    s.decoder = ffmpeg::openDecoder(s.stream);
    // Only which frames come out, and when, matters here: the pictures are thrown away, so
    // the decoder may skip what only makes them look better.
    s.decoder->skip_loop_filter = AVDISCARD_ALL;
    s.decoder->flags2 |= AV_CODEC_FLAG2_FAST;
}

DecodedFrameTimes::~DecodedFrameTimes() = default;

std::optional<MediaTime> DecodedFrameTimes::next() {
    State& s = *m_state;
    while (!s.ended) {
        const int received = avcodec_receive_frame(s.decoder.get(), s.frame.get());
        if (received >= 0) {
            const int64_t timestamp = s.frameTimes.take(*s.frame);
            av_frame_unref(s.frame.get());
            if (timestamp == AV_NOPTS_VALUE) {
                continue;
            }
            const MediaTime time =
                ffmpeg::mediaTime(timestamp - s.timelineStart, s.stream->time_base);
            if (s.filter->keeps(time)) {
                return time;
            }
            continue;
        }
        if (received == AVERROR_EOF || (received == AVERROR(EAGAIN) && s.inputEnded)) {
            s.ended = true;
            s.completed = true;
            break;
        }
        // A damaged picture is left out, as the decoded-frame reader leaves it out.
        if (received == AVERROR_INVALIDDATA && ++s.rejected < ffmpeg::rejectedFrameLimit) {
            continue;
        }
        if (received != AVERROR(EAGAIN)) {
            throw PlatformError(QStringLiteral("The movie’s video could not be decoded."));
        }
        s.rejected = 0;
        if (!s.feed()) {
            break;
        }
    }
    return std::nullopt;
}

bool DecodedFrameTimes::completed() const {
    return m_state->completed;
}

int64_t DecodedFrameTimes::sampleBytes() const {
    return m_state->bytes;
}

} // namespace stillory
