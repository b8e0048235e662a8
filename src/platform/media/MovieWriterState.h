#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <QString>

#include <atomic>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/media/FFmpeg.h"
#include "platform/media/MovieWriter.h"
#include "platform/media/QuickTimeMetadataWriter.h"

// What the parts of the movie writer share: the track set-up, the encoding loop and the
// writer's own operations each live in a file of their own.
namespace stillory::moviewriter {

// Fine enough that frame times of the usual time bases (1/600, 1/90000, 24000/1001 and
// 30000/1001 fps, 25 and 50 fps) land on it exactly.
inline constexpr AVRational encoderTimeBase{1, 360000};
inline constexpr int64_t noTimeYet = std::numeric_limits<int64_t>::min();

struct OutputClose {
    void operator()(AVFormatContext* context) const {
        if (context->pb) {
            avio_closep(&context->pb);
        }
        avformat_free_context(context);
    }
};
using OutputContext = std::unique_ptr<AVFormatContext, OutputClose>;

QString fileName(const QString& path);
// Why a file operation failed, as the end of a sentence ("… because %1.").
QString ioReason(int code);

struct Encoder {
    ffmpeg::CodecContext context;
    QString error; // empty when it opened
};

// Opens libx264 or libx265 with the settings; the context is null with a sentence on failure.
Encoder openEncoder(const VideoOutputSettings& settings, bool globalHeader);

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

} // namespace stillory::moviewriter

namespace stillory {

struct MovieWriter::State {
    using InputState = moviewriter::InputState;

    QString path;
    moviewriter::OutputContext output;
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

    // The input that may take more media now: none once the writing has stopped or the
    // input has finished.
    InputState* openInput(Input handle, MediaType type) const {
        InputState* found = input(handle, type);
        return status == Status::writing && found && !found->finished ? found : nullptr;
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

    bool failWrite(int code);

    int64_t sessionOffset(AVRational timeBase) const {
        return av_rescale_q(sessionStart.value, AVRational{1, sessionStart.timescale}, timeBase);
    }

    // Muxes one packet; the muxer owns its payload afterwards.
    bool mux(AVPacket* packet);
    // Sends the held frame to the encoder, as a key frame when the next frame (at nextPts,
    // none at the end) would otherwise lie more than the key-frame interval after the last.
    bool sendPending(InputState& video, std::optional<int64_t> nextPts);
    // Muxes one encoded packet, lasting until the next frame's time. The final frame's
    // packet, and what follows it in decoding order, wait for the session's end, which closes
    // the track.
    bool muxVideo(InputState& video, AVPacket* packet, bool flushing);
    bool muxEncoded(InputState& video, AVPacket* packet);
    // Muxes the held packets; the final frame lasts until the session's end when that is
    // after its start.
    bool muxHeld(InputState& video);
    // Moves every packet the encoder has ready into the muxer.
    bool drainEncoder(InputState& video, bool flushing);
};

} // namespace stillory
