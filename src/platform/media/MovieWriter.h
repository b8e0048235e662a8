#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "platform/media/DecodedFrameReader.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/StoredSampleReader.h"

namespace stillory {

struct VideoOutputSettings {
    enum class Codec { h264, hevc };
    Codec codec = Codec::hevc;
    int width = 0;
    int height = 0;
    int64_t averageBitRate = 0; // bits per second (ABR)
    double maxKeyFrameIntervalSeconds = 2.0;
    double sourceFrameRate = 30;      // gives the key-frame interval in frames (at least 1)
    bool allowFrameReordering = true; // B-frames
    bool main10 = false;              // HEVC Main 10, 10-bit 4:2:0 input
    // Colour tags written into the stream and the container (H.273 codes).
    int colorPrimaries = 1;
    int transferCharacteristic = 1;
    int matrixCoefficients = 1;
    MediaHdrMetadata hdrMetadata; // mastering display and light level, when the source has them
    bool operator==(const VideoOutputSettings&) const = default;
};

// A QuickTime movie written through libavformat's mov muxer, index ahead of the media data,
// HEVC tagged hvc1. Inputs are appended from several threads at once (one thread per
// input); the writer serialises the muxing.
class MovieWriter {
public:
    enum class Status { unknown, writing, completed, failed, cancelled };
    using Input = int; // an input's handle

    // Throws PlatformError when the file cannot be created.
    explicit MovieWriter(const QString& path);
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // Whether the encoder really opens with these settings (codec, size, bit rate, profile).
    // Before writing starts, the encoder it opened is kept for addVideoInput with the same
    // settings, so an export opens its encoder once.
    bool canApplyOutputSettings(const VideoOutputSettings& settings) const;
    // How many times this writer has opened a video encoder (each costs its start-up).
    int encodersOpened() const;
    // Inputs are added before startWriting. The video input encodes composed frames; an
    // audio input copies the source track's packets unchanged, with its language, extended
    // language tag, metadata and enabled flag. Metadata items are written as the track's
    // own mdta metadata. Return none when the input cannot be added.
    std::optional<Input> addVideoInput(const VideoOutputSettings& settings,
                                       const std::vector<MediaMetadataItem>& metadata);
    std::optional<Input> addAudioPassthroughInput(const MediaAsset& asset, const MediaTrack& track);

    bool startWriting();                      // writes the header; false with error() on failure
    void startSession(const MediaTime& time); // source time of the output's 0
    // An input that has run ahead of the others by more than the interleaving window is not
    // ready, so the inputs stay interleaved.
    bool isReadyForMoreMediaData(Input input) const;
    bool appendFrame(Input video, const DecodedFrame& frame);         // encodes
    bool appendSample(Input audio, const StoredSampleReader& reader); // copies its native packet
    void markAsFinished(Input input);                                 // drains the encoder
    // The video track ends here: its last frame lasts until this time.
    void endSession(const MediaTime& time);
    // Writes the index, with the atoms the muxer does not write, ahead of the media data: the
    // media data is moved once, in place (blocking).
    bool finishWriting();
    void cancelWriting(); // safe from any thread; the partial file is the caller's to remove
    Status status() const;
    QString error() const; // empty when none

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace stillory
