#pragma once

#include <QRectF>
#include <QTransform>

#include <array>
#include <memory>
#include <optional>

#include "platform/media/MediaAsset.h"

namespace stillory {

// How each decoded frame is composed for export, in one pass: turned upright by
// `transform` (the track's geometry transform: natural frame -> upright canvas at (0, 0)),
// cut to `crop` (upright pixels, may reach past the frame on any side), and painted with
// `fill` where no video pixel covers the output and under transparent video pixels.
struct FrameComposition {
    QTransform transform;
    QRectF crop;                               // whole, even sides
    std::array<double, 3> fill{1.0, 1.0, 1.0}; // sRGB components 0...1
    // 10-bit 4:2:0 output for HDR, else 8-bit 4:2:0.
    bool tenBit = false;
    // Output colour code points (H.273); the frames are tagged with them and, for SDR,
    // converted with this matrix. Unspecified (2) keeps the source's.
    int colorPrimaries = 2;
    int transferCharacteristic = 2;
    int matrixCoefficients = 2;
};

// A composed frame: owned by the reader until the next call.
struct DecodedFrame {
    MediaTime presentationTime;
    void* nativeFrame = nullptr; // an AVFrame*, for the movie writer's video input
};

// Decodes the video track and composes every frame (FrameComposition) in presentation
// order. Not thread-safe: one thread drives it.
class DecodedFrameReader {
public:
    enum class Status { reading, completed, failed, cancelled };

    // Throws PlatformError when the track cannot be opened or the composition cannot be built.
    DecodedFrameReader(const MediaAsset& asset, const MediaTrack& track,
                       const FrameComposition& composition);
    ~DecodedFrameReader();
    DecodedFrameReader(const DecodedFrameReader&) = delete;
    DecodedFrameReader& operator=(const DecodedFrameReader&) = delete;

    // The next composed frame, or none when the track is exhausted (status completed) or
    // reading failed (status failed, error() tells why) or was cancelled.
    std::optional<DecodedFrame> next();
    // The mastering display and content light level that the first frame carries (HDR10
    // metadata in the bitstream's SEI, which the container may not repeat), decoding up to
    // that frame; it stays for next(). Empty when the frame has none or decoding fails (next()
    // then reports the failure).
    MediaHdrMetadata firstFrameHdrMetadata();
    Status status() const;
    QString error() const; // empty when none
    // Safe from any thread: makes the next call of next() return none with status cancelled.
    void cancel();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace stillory
