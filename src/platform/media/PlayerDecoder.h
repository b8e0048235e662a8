#pragma once

// Private to the player: exact frames for display, with a cache of converted frames around
// the playhead. Used from one thread at a time (the player's video thread).

#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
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
    void setCacheLimit(size_t bytes) { m_cacheLimit = bytes; }

    // Checked between frames; when it returns true the call throws CancellationError.
    using Cancelled = std::function<bool()>;
    // The frame shown at `target`: the last frame at or before it (the first frame when the
    // target precedes it). Throws PlatformError when no frame can be decoded.
    PlayerFrame frameAt(int64_t target, const Cancelled& cancelled);
    // The first frame after `pts`, none at the end of the movie.
    std::optional<PlayerFrame> frameAfter(int64_t pts, const Cancelled& cancelled);

private:
    static constexpr int64_t unknown = INT64_MIN;
    static constexpr int64_t end = INT64_MAX;
    struct Entry {
        QImage image;
        int64_t next = unknown; // the pts of the frame shown after this one, or `end`
    };

    std::optional<PlayerFrame> cached(int64_t target) const;
    int64_t knownSuccessor(int64_t pts) const;
    void store(int64_t pts, const QImage& image);
    void link(int64_t from, int64_t to);
    void evict();

    bool canContinueTo(int64_t target) const;
    void resetPosition();
    bool seek(int64_t timestamp);
    bool seekToBeginning();
    void sendPacket();
    bool decodeNext(const Cancelled& cancelled);
    std::optional<PlayerFrame> decodeThrough(int64_t target, const Cancelled& cancelled);
    std::optional<PlayerFrame> continueThrough(int64_t target, std::optional<PlayerFrame> held,
                                               const Cancelled& cancelled);
    PlatformError undecodable() const;

    QString m_name;
    FormatContext m_format;
    AVStream* m_stream = nullptr;
    CodecContext m_decoder;
    Packet m_packet = makePacket();
    Frame m_frame = makeFrame();
    std::optional<PlayerFrameConverter> m_converter;
    QSize m_outputSize;

    // Where decoding stands since the last seek: `m_last` is the latest frame taken from the
    // decoder. Frames follow each other without gaps once a key frame came out (`m_linking`),
    // so consecutive frames from then on are linked in the cache.
    bool m_positioned = false;
    bool m_linking = false;
    bool m_inputEnded = false;
    bool m_outputEnded = false;
    int64_t m_lastSentDts = AV_NOPTS_VALUE;
    std::optional<PlayerFrame> m_last;
    FrameTimes m_times;

    std::map<int64_t, Entry> m_cache;
    size_t m_cacheBytes = 0;
    size_t m_cacheLimit = size_t(256) << 20;
    int64_t m_playhead = 0;
};

} // namespace stillory::ffmpeg
