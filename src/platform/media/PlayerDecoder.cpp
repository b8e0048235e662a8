#include "platform/media/PlayerDecoder.h"

#include <algorithm>

namespace stillory::ffmpeg {

PlayerDecoder::PlayerDecoder(FormatContext format, const QString& name)
    : m_name(name), m_format(std::move(format)) {
    // The track that inspection, the index and the export read.
    m_stream = firstVideoStream(m_format.get());
    if (!m_stream) {
        throw PlatformError(QStringLiteral("The file “%1” has no video track.").arg(m_name));
    }
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        // The demuxer skips the data of streams this decoder does not read.
        if (m_format->streams[i] != m_stream) {
            m_format->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    m_times = FrameTimes(m_format.get(), m_stream);
    m_decoder = openDecoder(m_stream);
    m_converter.emplace(*m_stream);
}

int64_t PlayerDecoder::startTime() const {
    return m_stream->start_time != AV_NOPTS_VALUE ? m_stream->start_time : 0;
}

int64_t PlayerDecoder::frameDuration() const {
    AVRational rate = m_stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) {
        rate = m_stream->r_frame_rate;
    }
    if (rate.num <= 0 || rate.den <= 0) {
        rate = AVRational{30, 1};
    }
    return std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), m_stream->time_base));
}

void PlayerDecoder::setOutputSize(QSize size) {
    if (size == m_outputSize) {
        return;
    }
    m_outputSize = size;
    m_cache.clear();
    m_cacheBytes = 0;
    // The frame in hand has the old size: the next request decodes afresh.
    m_positioned = false;
    m_last.reset();
}

PlatformError PlayerDecoder::undecodable() const {
    return PlatformError(QStringLiteral("The video in “%1” couldn’t be decoded.").arg(m_name));
}

// The cache answers for a target when it holds the frame at or before it and knows that
// frame's successor comes after the target (or the frame is at the target itself).
std::optional<PlayerFrame> PlayerDecoder::cached(int64_t target) const {
    auto it = m_cache.upper_bound(target);
    if (it == m_cache.begin()) {
        return std::nullopt;
    }
    --it;
    const int64_t next = it->second.next;
    // A frame at exactly the target is the answer whatever follows it.
    if (it->first != target && (next == unknown || (next != end && next <= target))) {
        return std::nullopt;
    }
    return PlayerFrame{it->first, it->second.image};
}

int64_t PlayerDecoder::knownSuccessor(int64_t pts) const {
    auto it = m_cache.upper_bound(pts);
    if (it == m_cache.begin()) {
        return unknown;
    }
    --it;
    const int64_t next = it->second.next;
    return next != unknown && next > pts ? next : unknown;
}

void PlayerDecoder::store(int64_t pts, const QImage& image) {
    auto [it, inserted] = m_cache.try_emplace(pts);
    if (!inserted) {
        m_cacheBytes -= size_t(it->second.image.sizeInBytes());
    }
    it->second.image = image;
    m_cacheBytes += size_t(image.sizeInBytes());
    evict();
}

void PlayerDecoder::link(int64_t from, int64_t to) {
    const auto it = m_cache.find(from);
    if (it != m_cache.end()) {
        it->second.next = to;
    }
}

// Frames farthest from the playhead go first; the two nearest always stay.
void PlayerDecoder::evict() {
    while (m_cacheBytes > m_cacheLimit && m_cache.size() > 2) {
        const auto first = m_cache.begin();
        const auto last = std::prev(m_cache.end());
        const double before = double(m_playhead) - double(first->first);
        const double after = double(last->first) - double(m_playhead);
        const auto victim = before >= after ? first : last;
        m_cacheBytes -= size_t(victim->second.image.sizeInBytes());
        m_cache.erase(victim);
    }
}

// A seek would start decoding no later than where decoding already stands.
bool PlayerDecoder::canContinueTo(int64_t target) const {
    if (!m_positioned || !m_last || m_last->pts > target) {
        return false;
    }
    const int entry = av_index_search_timestamp(m_stream, target, AVSEEK_FLAG_BACKWARD);
    const AVIndexEntry* key = entry >= 0 ? avformat_index_get_entry(m_stream, entry) : nullptr;
    return !key || m_lastSentDts == AV_NOPTS_VALUE || key->timestamp <= m_lastSentDts;
}

void PlayerDecoder::resetPosition() {
    av_packet_unref(m_packet.get());
    avcodec_flush_buffers(m_decoder.get());
    m_last.reset();
    m_positioned = m_linking = m_inputEnded = m_outputEnded = false;
    m_lastSentDts = AV_NOPTS_VALUE;
    m_times.reset();
}

bool PlayerDecoder::seek(int64_t timestamp) {
    resetPosition();
    const int index = m_stream->index;
    if (av_seek_frame(m_format.get(), index, timestamp, AVSEEK_FLAG_BACKWARD) >= 0 ||
        avformat_seek_file(m_format.get(), index, INT64_MIN, timestamp, timestamp, 0) >= 0) {
        m_positioned = true;
    }
    return m_positioned;
}

bool PlayerDecoder::seekToBeginning() {
    resetPosition();
    m_positioned = av_seek_frame(m_format.get(), -1, 0, AVSEEK_FLAG_BYTE) >= 0;
    return m_positioned;
}

void PlayerDecoder::sendPacket() {
    // Packets are sent only once the decoder asked for input, so it cannot refuse one for
    // being full.
    const int sent = avcodec_send_packet(m_decoder.get(), m_packet.get());
    if (sent >= 0) {
        m_times.sent(*m_packet);
    }
    if (sent >= 0 && m_packet->dts != AV_NOPTS_VALUE) {
        m_lastSentDts = m_packet->dts;
    }
    av_packet_unref(m_packet.get());
    // Damaged packets are passed over, as players do; what decodes is still shown.
    if (sent < 0 && sent != AVERROR_INVALIDDATA) {
        throw undecodable();
    }
}

// Takes the next frame in presentation order from the decoder into the cache and `m_last`;
// false at the end of the stream.
bool PlayerDecoder::decodeNext(const Cancelled& cancelled) {
    for (;;) {
        if (cancelled && cancelled()) {
            throw CancellationError();
        }
        if (m_outputEnded) {
            return false;
        }
        const int received = avcodec_receive_frame(m_decoder.get(), m_frame.get());
        if (received >= 0) {
            const int64_t pts = m_times.take(*m_frame);
            // Frames without a time, or out of order in a damaged stream, are not shown.
            if (pts == AV_NOPTS_VALUE || (m_last && pts <= m_last->pts)) {
                av_frame_unref(m_frame.get());
                continue;
            }
            if (av_frame_apply_cropping(m_frame.get(), AV_FRAME_CROP_UNALIGNED) < 0) {
                throw undecodable();
            }
            const QImage image = m_converter->convert(*m_frame, m_outputSize);
            const bool follows = m_linking && m_last;
            if (m_frame->key_frame) {
                m_linking = true;
            }
            av_frame_unref(m_frame.get());
            store(pts, image);
            if (follows) {
                link(m_last->pts, pts);
            }
            m_last = PlayerFrame{pts, image};
            return true;
        }
        if (received == AVERROR_EOF) {
            m_outputEnded = true;
            if (m_linking && m_last) {
                link(m_last->pts, end);
            }
            return false;
        }
        if (received != AVERROR(EAGAIN)) {
            throw undecodable();
        }
        if (m_inputEnded) {
            m_outputEnded = true;
            return false;
        }
        // Read errors end the input like the end of the file: a truncated movie still gives
        // the frames before the damage.
        if (av_read_frame(m_format.get(), m_packet.get()) < 0) {
            av_packet_unref(m_packet.get());
            avcodec_send_packet(m_decoder.get(), nullptr);
            m_inputEnded = true;
            continue;
        }
        if (m_packet->stream_index != m_stream->index) {
            av_packet_unref(m_packet.get());
            continue;
        }
        sendPacket();
    }
}

// Decodes on until the frame after `target` is out (`m_last`) or the stream ended; returns
// the latest frame at or before the target.
std::optional<PlayerFrame> PlayerDecoder::continueThrough(int64_t target,
                                                          std::optional<PlayerFrame> held,
                                                          const Cancelled& cancelled) {
    while (!m_last || m_last->pts <= target) {
        if (!decodeNext(cancelled)) {
            break;
        }
        if (m_last->pts <= target) {
            held = m_last;
        }
    }
    return held;
}

std::optional<PlayerFrame> PlayerDecoder::decodeThrough(int64_t target,
                                                        const Cancelled& cancelled) {
    try {
        if (canContinueTo(target)) {
            return continueThrough(target, m_last, cancelled);
        }
        const int64_t start = startTime();
        // A key frame's pts can lie after frames that depend on it (open GOPs), and containers
        // without an index seek by estimate (transport streams), so a seek may land past the
        // target: the first frame decoded must be at or before it, else step back further,
        // doubling, down to the start.
        int64_t step = std::max<int64_t>(1, av_rescale_q(1, AVRational{1, 1}, m_stream->time_base));
        int64_t seekTime = target;
        bool fromBeginning = false;
        for (;;) {
            const bool fromStart = seekTime <= start;
            const bool sought =
                fromBeginning ? seekToBeginning() : seek(fromStart ? start : seekTime);
            if (!sought) {
                if (fromStart) {
                    throw undecodable();
                }
                seekTime = start;
                continue;
            }
            std::optional<PlayerFrame> held = continueThrough(target, std::nullopt, cancelled);
            if (held) {
                return held;
            }
            if (fromStart) {
                if (!m_last) {
                    throw undecodable();
                }
                // Landing after the first frame, a seek to the start overshot: read from the
                // beginning of the data instead, once.
                if (m_last->pts > start && !fromBeginning && canReadFromFirstByte(m_format.get())) {
                    fromBeginning = true;
                    continue;
                }
                return std::nullopt; // the target precedes the first frame
            }
            seekTime = seekTime - step < start ? start : seekTime - step;
            step = step > INT64_MAX / 2 ? step : step * 2;
        }
    } catch (const CancellationError&) {
        // Stopped between frames: the decoder can continue from where it stands.
        throw;
    } catch (...) {
        m_positioned = false;
        throw;
    }
}

PlayerFrame PlayerDecoder::frameAt(int64_t target, const Cancelled& cancelled) {
    m_playhead = target;
    if (std::optional<PlayerFrame> hit = cached(target)) {
        return *hit;
    }
    if (std::optional<PlayerFrame> held = decodeThrough(target, cancelled)) {
        return *held;
    }
    return *m_last;
}

std::optional<PlayerFrame> PlayerDecoder::frameAfter(int64_t pts, const Cancelled& cancelled) {
    m_playhead = pts;
    const int64_t next = knownSuccessor(pts);
    if (next == end) {
        return std::nullopt;
    }
    if (next != unknown) {
        const auto it = m_cache.find(next);
        if (it != m_cache.end()) {
            return PlayerFrame{next, it->second.image};
        }
        return frameAt(next, cancelled);
    }
    decodeThrough(pts, cancelled);
    if (m_last && m_last->pts > pts) {
        return m_last;
    }
    return std::nullopt;
}

} // namespace stillory::ffmpeg
