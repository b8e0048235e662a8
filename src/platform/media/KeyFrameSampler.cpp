#include "platform/media/KeyFrameSampler.h"

#include <QFileInfo>

#include <optional>
#include <set>

#include "platform/image/Orientation.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/FrameConversion.h"

namespace stillory {

namespace {

// Packets read for one request before the file is taken to be damaged there: far more than
// any group of pictures holds, so only a stream that never decodes reaches it.
constexpr int packetLimit = 20000;
// Packets read looking for one the container marks as a key frame before decoding this
// time's frame the long way instead: streams without such marks still give frames.
constexpr int keyPacketLimit = 1000;

} // namespace

struct KeyFrameSampler::State {
    QString path;
    QString name;
    ffmpeg::FormatContext format;
    AVStream* stream = nullptr;
    ffmpeg::CodecContext decoder;
    ffmpeg::FrameTimes times;
    ffmpeg::ScaleContext scale;
    ffmpeg::Packet packet = ffmpeg::makePacket();
    ffmpeg::Frame frame = ffmpeg::makeFrame();
    int64_t timelineStart = 0;
    int orientation = 1;
    double duration = 0;
    std::set<int64_t> handedOut;
    // Decoding runs on from a key frame without skipping anything, up to `lastTime`: a later
    // time whose key frame lies behind can continue from here instead of seeking again.
    bool positioned = false;
    int64_t lastTarget = INT64_MIN;
    int64_t lastTime = INT64_MIN;

    // The time of the key frame at or before `target` as the container's index lists it.
    std::optional<int64_t> keyFrameBefore(int64_t target) const {
        const int entry = av_index_search_timestamp(stream, target, AVSEEK_FLAG_BACKWARD);
        const AVIndexEntry* key = entry >= 0 ? avformat_index_get_entry(stream, entry) : nullptr;
        return key ? std::optional<int64_t>(key->timestamp) : std::nullopt;
    }

    [[noreturn]] void fail() const {
        throw PlatformError(QStringLiteral("The video in “%1” couldn’t be decoded.").arg(name));
    }

    // Encrypted samples can decode into noise rather than fail (the cipher's stream differs
    // with each file's random IV), and noise has no borders to find: refuse them instead.
    void refuseEncrypted(const AVPacket& sample) const {
        if (av_packet_get_side_data(&sample, AV_PKT_DATA_ENCRYPTION_INFO, nullptr)) {
            fail();
        }
    }

    // The next decoded frame at or after `target`; false at the end of the stream.
    bool decodeFrom(int64_t target, const std::stop_token& stop) {
        bool inputEnded = false;
        for (int packets = 0; packets < packetLimit;) {
            if (stop.stop_requested()) {
                throw CancellationError();
            }
            const int received = avcodec_receive_frame(decoder.get(), frame.get());
            if (received >= 0) {
                frame->pts = times.take(*frame);
                if (frame->pts != AV_NOPTS_VALUE && frame->pts >= target) {
                    if (av_frame_apply_cropping(frame.get(), AV_FRAME_CROP_UNALIGNED) < 0) {
                        fail();
                    }
                    return true;
                }
                av_frame_unref(frame.get());
                continue;
            }
            if (received == AVERROR_EOF) {
                return false;
            }
            if (received != AVERROR(EAGAIN)) {
                fail();
            }
            if (inputEnded) {
                return false;
            }
            if (av_read_frame(format.get(), packet.get()) < 0) {
                avcodec_send_packet(decoder.get(), nullptr);
                inputEnded = true;
                continue;
            }
            if (packet->stream_index == stream->index) {
                ++packets;
                refuseEncrypted(*packet);
                const int sent = ffmpeg::sendPacket(decoder.get(), *packet, times);
                if (sent < 0 && sent != AVERROR_INVALIDDATA) {
                    av_packet_unref(packet.get());
                    fail();
                }
            }
            av_packet_unref(packet.get());
        }
        return false;
    }

    // The first key frame from where the input stands, decoded on its own: the packets after
    // it are not read, and the decoder is drained at once instead of waiting for the frames
    // that would push it out of its reordering delay (two more key frames, with skipping).
    // The decoder ends drained: seek() flushes it.
    bool decodeKeyFrame(const std::stop_token& stop) {
        for (int packets = 0;; av_packet_unref(packet.get())) {
            if (stop.stop_requested()) {
                throw CancellationError();
            }
            if (packets >= keyPacketLimit || av_read_frame(format.get(), packet.get()) < 0) {
                return false;
            }
            if (packet->stream_index != stream->index) {
                continue;
            }
            ++packets;
            refuseEncrypted(*packet);
            if (!(packet->flags & AV_PKT_FLAG_KEY)) {
                continue;
            }
            const int sent = ffmpeg::sendPacket(decoder.get(), *packet, times);
            av_packet_unref(packet.get());
            if (sent < 0) {
                return false; // a damaged key frame: decode this time's frame the long way
            }
            avcodec_send_packet(decoder.get(), nullptr);
            while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
                frame->pts = times.take(*frame);
                if (frame->pts != AV_NOPTS_VALUE) {
                    if (av_frame_apply_cropping(frame.get(), AV_FRAME_CROP_UNALIGNED) < 0) {
                        fail();
                    }
                    return true;
                }
                av_frame_unref(frame.get());
            }
            return false;
        }
    }

    void open() {
        format = ffmpeg::openInput(path);
        const AVStream* first = ffmpeg::firstVideoStream(format.get());
        if (!first) {
            throw PlatformError(QStringLiteral("“%1” has no readable video track.").arg(name));
        }
        stream = ffmpeg::readOnlyVideoStream(format.get(), first->index);
        times = ffmpeg::FrameTimes(format.get(), stream);
    }

    void seek(int64_t target) {
        if (av_seek_frame(format.get(), stream->index, target, AVSEEK_FLAG_BACKWARD) < 0 &&
            avformat_seek_file(format.get(), stream->index, INT64_MIN, target, target, 0) < 0) {
            // Nowhere to seek to (a Matroska file without cues, not yet read that far), and
            // the failed attempt can leave the demuxer at its end: start over from the top.
            open();
        }
        avcodec_flush_buffers(decoder.get());
        times.reset();
    }
};

KeyFrameSampler::KeyFrameSampler(const QString& path) : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    s.path = path;
    s.name = QFileInfo(path).fileName();
    s.open();
    s.decoder = ffmpeg::openDecoder(s.stream, 1);
    s.orientation = ffmpeg::exifOrientation(ffmpeg::displayTransform(s.stream));
    s.timelineStart = ffmpeg::timelineStart(s.format.get(), s.stream->time_base);
    s.duration = ffmpeg::movieDuration(s.format.get()).seconds();
}

KeyFrameSampler::~KeyFrameSampler() = default;

double KeyFrameSampler::duration() const {
    return m_state->duration;
}

std::optional<image::Bitmap> KeyFrameSampler::frameNear(double seconds, std::stop_token stop) {
    State& s = *m_state;
    const int64_t target = av_rescale_q(int64_t(std::max(0.0, seconds) * 1e6),
                                        AVRational{1, 1000000}, s.stream->time_base) +
                           s.timelineStart;
    if (s.positioned && target >= s.lastTarget && target <= s.lastTime) {
        // The first frame at or after this time is the one the last request gave.
        return std::nullopt;
    }
    s.lastTarget = target;
    const std::optional<int64_t> key = s.keyFrameBefore(target);
    bool found = false;
    if (s.positioned && s.lastTime < target && key && *key <= s.lastTime) {
        // Where decoding already stands is on the way to this time.
        found = s.decodeFrom(target, stop);
    } else {
        s.seek(target);
        s.positioned = false;
        // Key frames first: they decode without the frames around them.
        found = s.decodeKeyFrame(stop);
        if (!found || s.handedOut.count(s.frame->pts)) {
            // That key frame served an earlier time (or none decoded): decode on to this
            // time's own frame, every frame from the key frame on this time.
            av_frame_unref(s.frame.get());
            s.seek(target);
            s.positioned = true;
            found = s.decodeFrom(target, stop);
        }
    }
    if (!found) {
        s.positioned = false;
        return std::nullopt;
    }
    s.lastTime = s.frame->pts;
    if (s.handedOut.count(s.frame->pts)) {
        av_frame_unref(s.frame.get());
        return std::nullopt;
    }
    s.handedOut.insert(s.frame->pts);
    const int squareWidth =
        ffmpeg::squarePixelWidth(s.frame->width, ffmpeg::sampleAspect(s.stream));
    // Border analysis needs the colours roughly, not exactly as shown: the rough conversion
    // costs a fraction of the exact one, which dominated sampling a long movie.
    image::Bitmap bitmap = ffmpeg::frameToBitmap(*s.frame, *s.stream->codecpar, s.scale,
                                                 squareWidth, ffmpeg::allocatePicture, true);
    av_frame_unref(s.frame.get());
    return image::applyOrientation(bitmap, s.orientation);
}

} // namespace stillory
