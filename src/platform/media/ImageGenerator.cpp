#include "platform/media/ImageGenerator.h"

#include <QFileInfo>

#include <algorithm>

#include "platform/image/Orientation.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/FrameConversion.h"

// Not thread-safe: one generator decodes on one thread at a time (its codec context is
// stateful); separate generators are independent and may run at once.

namespace stillory {

namespace {

// A decoded frame's time, kept in its pts (FrameTimes gives it as the frame comes out).
int64_t frameTime(const AVFrame* frame) {
    return frame->pts;
}

} // namespace

struct ImageGenerator::State {
    QString name;
    ffmpeg::FormatContext format;
    AVStream* stream = nullptr;
    ffmpeg::CodecContext decoder;
    ffmpeg::Packet packet = ffmpeg::makePacket();
    ffmpeg::ScaleContext scale;
    int orientation = 1;
    int64_t timelineStart = 0; // on the stream's time base
    ffmpeg::FrameTimes times;
    // Decoders that implement AVDISCARD_NONREF as "frames nothing refers to".
    bool canSkipNonReference = false;

    // Where decoding stands. `held` is the latest frame at or before the last target,
    // `ahead` the first frame after it (already taken from the decoder); while `positioned`,
    // a later target continues from there instead of seeking.
    ffmpeg::Frame held = ffmpeg::makeFrame();
    ffmpeg::Frame ahead = ffmpeg::makeFrame();
    ffmpeg::Frame scratch = ffmpeg::makeFrame();
    bool hasHeld = false;
    bool hasAhead = false;
    bool positioned = false;
    bool inputEnded = false;  // the demuxer is done and the decoder was told so
    bool outputEnded = false; // the decoder gave its last frame
    int64_t lastSentDts = AV_NOPTS_VALUE;
    // The largest pts at or before the current target among packets sent so far: a
    // non-reference frame earlier than that is never the answer, so it may be skipped.
    int64_t latestSentAtOrBefore = INT64_MIN;

    PlatformError unreadable(MediaTime time) const {
        return PlatformError(
            QStringLiteral("The video frame at %1 seconds in “%2” couldn’t be read.")
                .arg(QString::number(time.seconds(), 'f', 3), name));
    }

    void reset() {
        av_frame_unref(held.get());
        av_frame_unref(ahead.get());
        av_packet_unref(packet.get());
        hasHeld = hasAhead = positioned = inputEnded = outputEnded = false;
        lastSentDts = AV_NOPTS_VALUE;
        times.reset();
    }

    bool seek(int64_t timestamp) {
        reset();
        avcodec_flush_buffers(decoder.get());
        const int index = stream->index;
        if (av_seek_frame(format.get(), index, timestamp, AVSEEK_FLAG_BACKWARD) >= 0) {
            return true;
        }
        return avformat_seek_file(format.get(), index, INT64_MIN, timestamp, timestamp, 0) >= 0;
    }

    bool seekToBeginning() {
        reset();
        avcodec_flush_buffers(decoder.get());
        return av_seek_frame(format.get(), -1, 0, AVSEEK_FLAG_BYTE) >= 0;
    }

    // A seek would start decoding no later than where decoding already stands.
    bool canContinueTo(int64_t target) const {
        if (!positioned || !hasHeld || frameTime(held.get()) > target) {
            return false;
        }
        const int entry = av_index_search_timestamp(stream, target, AVSEEK_FLAG_BACKWARD);
        const AVIndexEntry* key = entry >= 0 ? avformat_index_get_entry(stream, entry) : nullptr;
        return !key || lastSentDts == AV_NOPTS_VALUE || key->timestamp <= lastSentDts;
    }

    void sendPacket(int64_t target) {
        if (canSkipNonReference) {
            const int64_t pts = packet->pts;
            decoder->skip_frame = pts != AV_NOPTS_VALUE && pts < latestSentAtOrBefore
                                      ? AVDISCARD_NONREF
                                      : AVDISCARD_DEFAULT;
        }
        // Packets are sent only once the decoder asked for input, so it cannot refuse one
        // for being full (EAGAIN); that would be a decoder fault.
        const int sent = avcodec_send_packet(decoder.get(), packet.get());
        if (sent >= 0) {
            times.sent(*packet);
            // Frames of discard-flagged packets never come out, so they prove nothing.
            if (packet->pts != AV_NOPTS_VALUE && packet->pts <= target &&
                !(packet->flags & AV_PKT_FLAG_DISCARD)) {
                latestSentAtOrBefore = std::max(latestSentAtOrBefore, packet->pts);
            }
            if (packet->dts != AV_NOPTS_VALUE) {
                lastSentDts = packet->dts;
            }
        }
        av_packet_unref(packet.get());
        // Damaged packets are passed over, as players do; what decodes is still shown.
        if (sent < 0 && sent != AVERROR_INVALIDDATA) {
            throw PlatformError(QStringLiteral("The video in “%1” couldn’t be decoded.").arg(name));
        }
    }

    // The next frame in presentation order into `scratch`; false at the end of the stream.
    bool nextFrame(int64_t target, const std::stop_token& stop) {
        for (;;) {
            if (stop.stop_requested()) {
                throw CancellationError();
            }
            if (outputEnded) {
                return false;
            }
            const int received = avcodec_receive_frame(decoder.get(), scratch.get());
            if (received >= 0) {
                scratch->pts = times.take(*scratch);
                if (frameTime(scratch.get()) == AV_NOPTS_VALUE) {
                    av_frame_unref(scratch.get());
                    continue;
                }
                // Decoders crop only as far as alignment allows; the rest is ours.
                if (av_frame_apply_cropping(scratch.get(), AV_FRAME_CROP_UNALIGNED) < 0) {
                    throw PlatformError(
                        QStringLiteral("The video in “%1” couldn’t be decoded.").arg(name));
                }
                return true;
            }
            if (received == AVERROR_EOF) {
                outputEnded = true;
                return false;
            }
            if (received != AVERROR(EAGAIN)) {
                throw PlatformError(
                    QStringLiteral("The video in “%1” couldn’t be decoded.").arg(name));
            }
            if (inputEnded) {
                // The decoder wants input after being drained: nothing more will come.
                outputEnded = true;
                return false;
            }
            // Read errors end the input like the end of the file: a truncated movie still
            // gives the frames before the damage, and nothing can loop.
            if (av_read_frame(format.get(), packet.get()) < 0) {
                av_packet_unref(packet.get());
                avcodec_send_packet(decoder.get(), nullptr);
                inputEnded = true;
                continue;
            }
            if (packet->stream_index != stream->index) {
                av_packet_unref(packet.get());
                continue;
            }
            sendPacket(target);
        }
    }

    // Decodes until the frame at or before `target` is known: stops at an exact match, at
    // the first frame after the target (kept as `ahead`) or at the end of the stream.
    void decodeTo(int64_t target, const std::stop_token& stop) {
        latestSentAtOrBefore = INT64_MIN;
        positioned = true;
        while (nextFrame(target, stop)) {
            const int64_t time = frameTime(scratch.get());
            if (time > target) {
                std::swap(ahead, scratch);
                hasAhead = true;
                return;
            }
            // Out-of-order times of a damaged stream never move the answer backwards.
            if (!hasHeld || time >= frameTime(held.get())) {
                std::swap(held, scratch);
                hasHeld = true;
            }
            av_frame_unref(scratch.get());
            if (time == target) {
                return;
            }
        }
    }

    // The frame at or before `target` (the first frame when the target is before it).
    const AVFrame* locate(int64_t target, MediaTime time, const std::stop_token& stop) {
        if (canContinueTo(target)) {
            if (hasAhead) {
                if (frameTime(ahead.get()) > target) {
                    return held.get();
                }
                std::swap(held, ahead);
                av_frame_unref(ahead.get());
                hasAhead = false;
            }
            if (frameTime(held.get()) < target) {
                decodeTo(target, stop);
            }
            return held.get();
        }

        const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        // A key frame's pts can lie after the frames that depend on it (open GOPs), and
        // containers without an index seek by estimate (transport streams), so a seek may
        // land past the target: the first frame decoded must be at or before it, else step
        // back further, doubling, down to the start.
        int64_t step = std::max<int64_t>(1, av_rescale_q(1, AVRational{1, 1}, stream->time_base));
        int64_t seekTime = target;
        bool fromBeginning = false;
        for (;;) {
            const bool fromStart = seekTime <= start;
            const bool sought =
                fromBeginning ? seekToBeginning() : seek(fromStart ? start : seekTime);
            if (!sought) {
                if (fromStart) {
                    throw unreadable(time);
                }
                seekTime = start;
                continue;
            }
            decodeTo(target, stop);
            if (hasHeld) {
                return held.get();
            }
            if (fromStart) {
                if (!hasAhead) {
                    throw unreadable(time);
                }
                // Landing after the first frame, a seek to the start overshot: read from the
                // beginning of the data instead, once.
                if (frameTime(ahead.get()) > start && !fromBeginning &&
                    ffmpeg::canReadFromFirstByte(format.get())) {
                    fromBeginning = true;
                    continue;
                }
                // The target is before the first frame: that frame is the nearest there is.
                std::swap(held, ahead);
                hasHeld = true;
                hasAhead = false;
                return held.get();
            }
            seekTime = seekTime - step < start ? start : seekTime - step;
            step = step > INT64_MAX / 2 ? step : step * 2;
        }
    }
};

ImageGenerator::ImageGenerator(const QString& path) : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    s.name = QFileInfo(path).fileName();
    s.format = ffmpeg::openInput(path);
    // The track that inspection, the index and the export read.
    s.stream = ffmpeg::firstVideoStream(s.format.get());
    if (!s.stream) {
        throw PlatformError(QStringLiteral("The file “%1” has no video track.").arg(s.name));
    }
    for (unsigned i = 0; i < s.format->nb_streams; ++i) {
        // The demuxer skips the data of streams nobody reads.
        if (s.format->streams[i] != s.stream) {
            s.format->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    s.times = ffmpeg::FrameTimes(s.format.get(), s.stream);
    s.decoder = ffmpeg::openDecoder(s.stream);
    const AVCodecID codec = s.stream->codecpar->codec_id;
    s.canSkipNonReference = codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC;
    s.orientation = ffmpeg::exifOrientation(ffmpeg::displayTransform(s.stream));
    s.timelineStart = ffmpeg::timelineStart(s.format.get(), s.stream->time_base);
}

ImageGenerator::~ImageGenerator() = default;

image::Bitmap ImageGenerator::image(MediaTime time, std::stop_token stop) {
    State& s = *m_state;
    if (!time.isNumeric()) {
        throw PlatformError(
            QStringLiteral("A video frame of “%1” was asked for at no valid time.").arg(s.name));
    }
    if (stop.stop_requested()) {
        throw CancellationError();
    }
    // The last stream timestamp at or before the time, exactly (rounded down).
    // Times are on the movie's timeline, which starts where the container's clock stood.
    const int64_t target = av_rescale_q_rnd(time.value, AVRational{1, time.timescale},
                                            s.stream->time_base, AV_ROUND_DOWN) +
                           s.timelineStart;
    try {
        const AVFrame* frame = s.locate(target, time, stop);
        // Non-square pixels are made square: the frame comes out at the shape it is shown.
        image::Bitmap bitmap = ffmpeg::frameToBitmap(
            *frame, *s.stream->codecpar, s.scale,
            ffmpeg::squarePixelWidth(frame->width, ffmpeg::sampleAspect(s.stream)));
        return image::applyOrientation(bitmap, s.orientation);
    } catch (...) {
        // An interrupted decode leaves no position to continue from.
        s.positioned = false;
        throw;
    }
}

} // namespace stillory
