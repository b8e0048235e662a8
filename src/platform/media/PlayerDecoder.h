#pragma once

// Private to the player: exact frames for display, with a cache of converted frames around
// the playhead. Used from one thread at a time (the player's video thread), except peek(),
// which any thread may call: the video thread alone changes the cache, under a lock.
//
// A seek decodes from the key frame before its target, but only what the target needs:
// frames that nothing later refers to are skipped once a later frame at or before the target
// has been sent, and only the frame returned is converted. Idle time fills the cache behind
// the playhead (fillBehind), so that steps back and reverse play come from the cache.

#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "platform/media/FFmpeg.h"
#include "platform/media/PlayerConversion.h"

namespace stillory::ffmpeg {

struct PlayerFrame {
    int64_t pts = AV_NOPTS_VALUE; // on the stream's time base
    QImage image;
};

class PlayerDecoder {
public:
    // Takes an opened input; throws PlatformError when it has no decodable video track.
    PlayerDecoder(FormatContext format, const QString& name);

    const AVStream& stream() const { return *m_stream; }
    const AVFormatContext& format() const { return *m_format; }
    // The stream's first time and one frame's nominal duration, on the stream's time base.
    int64_t startTime() const;
    int64_t frameDuration() const;

    // Frames come out at this upright size (empty: the frame's own); a change empties the
    // cache.
    void setOutputSize(QSize size);
    // The cache holds this much, and up to twice as much when a key-frame interval behind the
    // playhead needs it at the output size (so that reverse play decodes each interval once
    // instead of its start again for every part of it).
    void setCacheLimit(size_t bytes) { m_cacheLimit = bytes; }
    size_t cacheBytes() const { return m_cacheBytes; }

    // Frames taken from decoders by every player of the process so far: what a benchmark
    // counts to tell decoding from the rest of a request's cost.
    static uint64_t framesDecoded();

    // Checked between frames; when it returns true the call throws CancellationError.
    using Cancelled = std::function<bool()>;
    // The frame shown at `target`: the last frame at or before it (the first frame when the
    // target precedes it). Throws PlatformError when no frame can be decoded.
    PlayerFrame frameAt(int64_t target, const Cancelled& cancelled);
    // The frame at `target` when the cache holds it at `size`, without decoding or waiting
    // for a request in progress.
    std::optional<PlayerFrame> peek(int64_t target, QSize size) const;
    // The first frame after `pts`, none at the end of the movie.
    std::optional<PlayerFrame> frameAfter(int64_t pts, const Cancelled& cancelled);
    // Converts the frames before `playhead` into the cache, as far back as its share for
    // them allows, once fewer than half that many are left; interval by interval, the
    // nearest first. Stops quietly at the first failure.
    void fillBehind(int64_t playhead, const Cancelled& cancelled);

private:
    static constexpr int64_t unknown = INT64_MIN;
    static constexpr int64_t end = INT64_MAX;
    // A frame seen by the decoder: its successor once known; its picture once converted.
    struct Entry {
        QImage image;
        int64_t next = unknown; // the pts of the frame shown after this one, or `end`
    };

    std::optional<PlayerFrame> cached(int64_t target) const;
    int64_t knownSuccessor(int64_t pts) const;
    PlayerFrame picture(int64_t pts, const AVFrame& frame);
    void link(int64_t from, int64_t to);
    void evict(); // with `m_cacheMutex` held
    size_t cacheRoom() const;
    const AVIndexEntry* indexedKeyFrame(int64_t timestamp) const;
    int64_t keyFrameAtOrBefore(int64_t pts) const;
    PlayerFrame find(int64_t target, const Cancelled& cancelled);
    std::optional<PlayerFrame> findAfter(int64_t pts, const Cancelled& cancelled);

    bool canContinueTo(int64_t target) const;
    void resetPosition();
    bool seek(int64_t timestamp);
    bool seekToBeginning();
    void sendPacket();
    bool decodeNext(const Cancelled& cancelled);
    std::optional<int64_t> decodeThrough(int64_t target, const Cancelled& cancelled);
    std::optional<int64_t> continueThrough(int64_t target, const Cancelled& cancelled);
    PlatformError undecodable() const;
    int64_t runStart(int64_t pts) const;

    QString m_name;
    FormatContext m_format;
    AVStream* m_stream = nullptr;
    CodecContext m_decoder;
    Packet m_packet = makePacket();
    Frame m_frame = makeFrame();
    std::optional<PlayerFrameConverter> m_converter;
    QSize m_outputSize;

    // Where decoding stands since the last seek: `m_last` is the latest frame taken from the
    // decoder (`m_lastPicture`, not converted), `m_held` the latest at or before the target
    // being decoded to. Frames follow each other without gaps once a key frame came out
    // (`m_linking`) and after the last frame that may have been skipped, so consecutive frames
    // from then on are linked in the cache.
    bool m_positioned = false;
    bool m_linking = false;
    bool m_inputEnded = false;
    bool m_outputEnded = false;
    int64_t m_lastSentDts = AV_NOPTS_VALUE;
    std::optional<int64_t> m_last;
    Frame m_lastPicture = makeFrame();
    std::optional<int64_t> m_held;
    Frame m_heldPicture = makeFrame();
    FrameTimes m_times;

    // Skipping: frames before `m_target` that no other frame refers to are not decoded once a
    // packet later than them but not after the target was sent (`m_sentBeforeTarget`), so
    // they can never be the frame shown at the target. `m_skippedBefore` bounds what may have
    // been skipped since the last seek.
    bool m_canSkip = true;
    int64_t m_target = INT64_MIN;
    int64_t m_sentBeforeTarget = INT64_MIN;
    int64_t m_skippedBefore = INT64_MIN;
    // The latest decoded frame that justified a skip: targets before it may have lost their
    // frame to a skip and need a fresh seek.
    int64_t m_skipsCoveredUntil = INT64_MIN;
    // The stretch being filled behind the playhead: frames decoded in it are converted into
    // the cache on the way and never skipped, so that a request inside it continues the fill
    // instead of undoing it. Left when a request goes elsewhere.
    int64_t m_keepFrom = INT64_MAX;
    int64_t m_keepUntil = INT64_MIN;

    // Key frames seen decoded: the time each is shown at, by its index entry's time.
    std::map<int64_t, int64_t> m_keyFrameTimes;
    // The pass of fillBehind under way: the frames from `m_passFrom` up to the run that
    // starts at `m_passUntil`.
    int64_t m_passFrom = INT64_MAX;
    int64_t m_passUntil = INT64_MIN;

    // Held by the video thread while it changes the cache or the output size, and by peek().
    mutable std::mutex m_cacheMutex;
    std::map<int64_t, Entry> m_cache;
    size_t m_cacheBytes = 0;
    size_t m_cacheLimit = size_t(256) << 20;
    size_t m_frameBytes = 0;   // of the latest picture
    int64_t m_keyInterval = 0; // frames between key frames, on average (0: not known)
    int64_t m_playhead = 0;
};

} // namespace stillory::ffmpeg
