#include "platform/media/PlayerDecoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace stillory::ffmpeg {

namespace {
std::atomic<uint64_t> decodedFrames{0};
} // namespace

uint64_t PlayerDecoder::framesDecoded() {
    return decodedFrames.load(std::memory_order_relaxed);
}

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
    // AVI gives frames the times of the packets in order sent: a skipped packet would shift
    // every later frame's time.
    m_canSkip = std::strcmp(m_format->iformat->name, "avi") != 0;
    if (const QByteArray limit = qgetenv("STILLORY_FRAME_CACHE_MB"); !limit.isEmpty()) {
        m_cacheLimit = size_t(std::max(0, limit.toInt())) << 20; // for measuring without it
    }
    m_decoder = openDecoder(m_stream);
    m_converter.emplace(*m_stream);
    // The index's key frames over the movie's frames (estimated from its duration when the
    // container does not count them).
    int keys = 0;
    const int entries = avformat_index_get_entries_count(m_stream);
    for (int i = 0; i < entries; ++i) {
        keys += (avformat_index_get_entry(m_stream, i)->flags & AVINDEX_KEYFRAME) != 0;
    }
    int64_t frames = m_stream->nb_frames;
    if (frames <= 0 && m_stream->duration > 0) {
        frames = m_stream->duration / frameDuration();
    }
    if (keys >= 2 && frames > 0) {
        m_keyInterval = frames / keys;
    }
}

size_t PlayerDecoder::cacheRoom() const {
    if (m_frameBytes == 0 || m_keyInterval == 0) {
        return m_cacheLimit;
    }
    // Three quarters of the room lie behind the playhead (fillBehind): one interval and a
    // few frames there.
    const size_t wanted = size_t(m_keyInterval + 8) * m_frameBytes / 3 * 4;
    return std::clamp(wanted, m_cacheLimit, m_cacheLimit * 2);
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
    const std::lock_guard lock(m_cacheMutex);
    m_outputSize = size;
    // Pictures of the old size go; what is known about the frames' order stays.
    for (auto& [pts, entry] : m_cache) {
        entry.image = QImage();
    }
    m_cacheBytes = 0;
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
    if (it->second.image.isNull() ||
        (it->first != target && (next == unknown || (next != end && next <= target)))) {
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

std::optional<PlayerFrame> PlayerDecoder::peek(int64_t target, QSize size) const {
    const std::lock_guard lock(m_cacheMutex);
    return size == m_outputSize ? cached(target) : std::nullopt;
}

// The frame's picture from the cache, else converted now (at the output size) and kept.
PlayerFrame PlayerDecoder::picture(int64_t pts, const AVFrame& frame) {
    const auto it = m_cache.find(pts);
    // Converted outside the lock: peek() never waits for a conversion.
    const QImage image = it != m_cache.end() && !it->second.image.isNull()
                             ? it->second.image
                             : m_converter->convert(frame, m_outputSize);
    const std::lock_guard lock(m_cacheMutex);
    Entry& entry = m_cache[pts];
    if (entry.image.isNull()) {
        entry.image = image;
        m_frameBytes = size_t(entry.image.sizeInBytes());
        m_cacheBytes += m_frameBytes;
    }
    PlayerFrame result{pts, entry.image};
    evict();
    return result;
}

void PlayerDecoder::link(int64_t from, int64_t to) {
    const std::lock_guard lock(m_cacheMutex);
    m_cache[from].next = to;
    evict();
}

// Frames farthest from the playhead go first, those behind it reaching three times as far
// as those ahead: fillBehind plans three quarters of the room behind the playhead, and in a
// reverse hold the frames ahead are the ones already shown. The two nearest always stay.
// Entries without a picture cost little but are bounded too, for long movies.
void PlayerDecoder::evict() {
    constexpr size_t maxEntries = 20000;
    const size_t room = cacheRoom();
    while ((m_cacheBytes > room || m_cache.size() > maxEntries) && m_cache.size() > 2) {
        const auto first = m_cache.begin();
        const auto last = std::prev(m_cache.end());
        const double before = double(m_playhead) - double(first->first);
        const double after = double(last->first) - double(m_playhead);
        const auto victim = before >= 3 * after ? first : last;
        m_cacheBytes -= size_t(victim->second.image.sizeInBytes());
        m_cache.erase(victim);
    }
}

// A seek would start decoding no later than where decoding already stands.
bool PlayerDecoder::canContinueTo(int64_t target) const {
    if (!m_positioned || !m_last || *m_last > target) {
        return false;
    }
    // A frame skipped for an earlier target may be this target's frame, unless a frame
    // decoded after it lies at or before this target. Packets go to the decoder ahead of its
    // output, so a request cut short can have skipped frames it never showed.
    if (m_skippedBefore != INT64_MIN && target < m_skipsCoveredUntil) {
        return false;
    }
    const AVIndexEntry* key = indexedKeyFrame(target);
    return !key || m_lastSentDts == AV_NOPTS_VALUE || key->timestamp <= m_lastSentDts;
}

void PlayerDecoder::resetPosition() {
    av_packet_unref(m_packet.get());
    avcodec_flush_buffers(m_decoder.get());
    m_last.reset();
    m_held.reset();
    av_frame_unref(m_lastPicture.get());
    av_frame_unref(m_heldPicture.get());
    m_sentBeforeTarget = m_skippedBefore = m_skipsCoveredUntil = INT64_MIN;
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
    // being full. The decoder reads the skip setting with each packet (frame threads too).
    const int64_t pts = m_packet->pts;
    const bool skippable =
        m_canSkip && pts != AV_NOPTS_VALUE && pts < m_sentBeforeTarget && pts < m_keepFrom;
    m_decoder->skip_frame = skippable ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    if (skippable) {
        m_skippedBefore = std::max(m_skippedBefore, pts);
        m_skipsCoveredUntil = std::max(m_skipsCoveredUntil, m_sentBeforeTarget);
    } else if (pts != AV_NOPTS_VALUE && pts <= m_target &&
               !(m_packet->flags & AV_PKT_FLAG_DISCARD)) {
        m_sentBeforeTarget = std::max(m_sentBeforeTarget, pts);
    }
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

// Takes the next frame in presentation order from the decoder into `m_last`, linked to the
// one before in the cache when nothing between them may have been skipped; false at the end
// of the stream.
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
            decodedFrames.fetch_add(1, std::memory_order_relaxed);
            const int64_t pts = m_times.take(*m_frame);
            // Frames without a time, or out of order in a damaged stream, are not shown.
            if (pts == AV_NOPTS_VALUE || (m_last && pts <= *m_last)) {
                av_frame_unref(m_frame.get());
                continue;
            }
            if (av_frame_apply_cropping(m_frame.get(), AV_FRAME_CROP_UNALIGNED) < 0) {
                throw undecodable();
            }
            const bool follows = m_linking && m_last && *m_last > m_skippedBefore;
            if (m_frame->key_frame) {
                m_linking = true;
                // The first key frame out at or after an index entry is that entry's frame
                // (decoding starts at entries); later intra frames do not replace it.
                if (const AVIndexEntry* key = indexedKeyFrame(pts)) {
                    m_keyFrameTimes.emplace(key->timestamp, pts);
                }
            }
            if (follows) {
                link(*m_last, pts);
            }
            m_last = pts;
            av_frame_unref(m_lastPicture.get());
            av_frame_move_ref(m_lastPicture.get(), m_frame.get());
            if (pts >= m_keepFrom && pts <= m_keepUntil) {
                picture(pts, *m_lastPicture);
            }
            return true;
        }
        if (received == AVERROR_EOF) {
            m_outputEnded = true;
            if (m_linking && m_last && *m_last > m_skippedBefore) {
                link(*m_last, end);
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
// the latest frame at or before the target (its picture in `m_heldPicture`).
std::optional<int64_t> PlayerDecoder::continueThrough(int64_t target, const Cancelled& cancelled) {
    if (target < m_target) {
        m_sentBeforeTarget = INT64_MIN; // what was sent counts only up to the old target
    }
    m_target = target;
    m_held.reset();
    av_frame_unref(m_heldPicture.get());
    const auto hold = [&] {
        if (m_last && *m_last <= target) {
            m_held = m_last;
            av_frame_unref(m_heldPicture.get());
            if (av_frame_ref(m_heldPicture.get(), m_lastPicture.get()) < 0) {
                throw std::bad_alloc();
            }
        }
    };
    hold();
    while (!m_last || *m_last <= target) {
        if (!decodeNext(cancelled)) {
            break;
        }
        hold();
    }
    return m_held;
}

std::optional<int64_t> PlayerDecoder::decodeThrough(int64_t target, const Cancelled& cancelled) {
    try {
        if (canContinueTo(target)) {
            return continueThrough(target, cancelled);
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
            const std::optional<int64_t> held = continueThrough(target, cancelled);
            if (held) {
                return held;
            }
            if (fromStart) {
                if (!m_last) {
                    throw undecodable();
                }
                // Landing after the first frame, a seek to the start overshot: read from the
                // beginning of the data instead, once.
                if (*m_last > start && !fromBeginning && canReadFromFirstByte(m_format.get())) {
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
    if (target < m_keepFrom || target > m_keepUntil) {
        m_keepFrom = INT64_MAX;
        m_keepUntil = INT64_MIN;
    }
    return find(target, cancelled);
}

std::optional<PlayerFrame> PlayerDecoder::frameAfter(int64_t pts, const Cancelled& cancelled) {
    m_playhead = pts;
    if (pts < m_keepFrom || pts >= m_keepUntil) {
        m_keepFrom = INT64_MAX;
        m_keepUntil = INT64_MIN;
    }
    return findAfter(pts, cancelled);
}

PlayerFrame PlayerDecoder::find(int64_t target, const Cancelled& cancelled) {
    if (std::optional<PlayerFrame> hit = cached(target)) {
        return *hit;
    }
    if (const std::optional<int64_t> held = decodeThrough(target, cancelled)) {
        return picture(*held, *m_heldPicture);
    }
    return picture(*m_last, *m_lastPicture); // the target precedes the first frame
}

std::optional<PlayerFrame> PlayerDecoder::findAfter(int64_t pts, const Cancelled& cancelled) {
    const int64_t next = knownSuccessor(pts);
    if (next == end) {
        return std::nullopt;
    }
    if (next != unknown) {
        return find(next, cancelled);
    }
    decodeThrough(pts, cancelled);
    if (m_last && *m_last > pts) {
        return picture(*m_last, *m_lastPicture);
    }
    return std::nullopt;
}

// The index's last key frame at or before `timestamp` (its decoding time), if any.
const AVIndexEntry* PlayerDecoder::indexedKeyFrame(int64_t timestamp) const {
    const int entry = av_index_search_timestamp(m_stream, timestamp, AVSEEK_FLAG_BACKWARD);
    return entry >= 0 ? avformat_index_get_entry(m_stream, entry) : nullptr;
}

// The index lists key frames at their decoding times, which come before the times they are
// shown at when frames are reordered: a key frame seen decoded gives its own time, so that a
// fill pass starts at it, not a few frames into the interval before (which decodes that
// whole interval for those few frames).
int64_t PlayerDecoder::keyFrameAtOrBefore(int64_t pts) const {
    int64_t at = pts;
    for (int tries = 0; tries < 4; ++tries) {
        const AVIndexEntry* key = indexedKeyFrame(at);
        if (!key) {
            return startTime();
        }
        const auto seen = m_keyFrameTimes.find(key->timestamp);
        if (seen == m_keyFrameTimes.end() || seen->second <= pts) {
            return seen == m_keyFrameTimes.end() ? key->timestamp : seen->second;
        }
        at = key->timestamp - 1; // shown after `pts`: the key frame before it
    }
    return startTime();
}

// The earliest frame of the unbroken run of converted frames that ends at `pts`.
int64_t PlayerDecoder::runStart(int64_t pts) const {
    auto it = m_cache.find(pts);
    if (it == m_cache.end() || it->second.image.isNull()) {
        return pts;
    }
    while (it != m_cache.begin()) {
        const auto before = std::prev(it);
        if (before->second.image.isNull() || before->second.next != it->first) {
            break;
        }
        it = before;
    }
    return it->first;
}

void PlayerDecoder::fillBehind(int64_t playhead, const Cancelled& cancelled) {
    const std::optional<PlayerFrame> shown = cached(playhead);
    if (!shown || m_cacheLimit == 0) {
        return;
    }
    m_playhead = shown->pts;
    // Three quarters of the cache behind the playhead, the rest for what lies ahead.
    const int64_t frameBytes = std::max<int64_t>(1, shown->image.sizeInBytes());
    const int64_t frames = int64_t(cacheRoom() / 4 * 3) / frameBytes;
    if (frames < 2) {
        return;
    }
    const int64_t duration = frameDuration();
    // Refilled in batches: once less than half the frames behind the playhead are left
    // (reverse play, a seek), down to the whole share. A frame at a time would decode from
    // its key frame again for every step back.
    if (shown->pts - runStart(shown->pts) >= frames / 2 * duration) {
        return;
    }
    const int64_t from = std::max(startTime(), shown->pts - frames * duration);
    try {
        // One pass per key-frame interval, the nearest first: each pass decodes only its own
        // interval, and the frames next to the playhead are ready soonest.
        for (;;) {
            const int64_t covered = runStart(shown->pts);
            if (covered - from < duration) {
                return;
            }
            // A pass cut short by a request (each step of a reverse hold is one) resumes from
            // where it began: a start recomputed from the moved playhead would be a frame not
            // yet decoded, and reaching it would seek back to the key frame and decode the
            // pass's frames again, step after step.
            const int64_t begin = m_passUntil == covered && m_passFrom < covered
                                      ? m_passFrom
                                      : std::max(from, keyFrameAtOrBefore(covered - 1));
            m_passFrom = begin;
            m_passUntil = covered;
            m_keepFrom = begin;
            m_keepUntil = covered;
            PlayerFrame frame = find(begin, cancelled);
            while (frame.pts < covered) {
                const std::optional<PlayerFrame> next = findAfter(frame.pts, cancelled);
                if (!next) {
                    break;
                }
                frame = *next;
            }
            if (runStart(shown->pts) >= covered) {
                return; // the run did not grow (a gap the decoder does not fill): no loop
            }
        }
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        // Only a head start: a request for one of these frames decodes it and reports.
    }
}

} // namespace stillory::ffmpeg
