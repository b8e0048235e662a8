#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <stop_token>

#include "platform/image/Bitmap.h"

namespace stillory {

// Frames spread over a whole movie, cheaply: each request seeks and decodes only the key
// frame before the time asked for, so looking over a long movie costs a few dozen key-frame
// decodes instead of a pass over every frame. Where that key frame was handed out already
// (key frames far apart), it decodes on to the first frame at or after the time, so that
// distinct times give distinct frames. Frames come out upright with square pixels, as
// ImageGenerator gives them. Not thread-safe: one thread drives it.
class KeyFrameSampler {
public:
    // Throws PlatformError when the file has no decodable video track.
    explicit KeyFrameSampler(const QString& path);
    ~KeyFrameSampler();
    KeyFrameSampler(const KeyFrameSampler&) = delete;
    KeyFrameSampler& operator=(const KeyFrameSampler&) = delete;

    // The movie's duration in seconds (0 when the file states none).
    double duration() const;
    // A frame near `seconds` on the movie's timeline, or none when nothing new decodes there
    // (the same frame as before, the end of the stream). Throws PlatformError when decoding
    // fails and CancellationError when `stop` is requested.
    std::optional<image::Bitmap> frameNear(double seconds, std::stop_token stop = {});

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace stillory
