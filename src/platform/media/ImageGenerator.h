#pragma once

#include <memory>
#include <stop_token>

#include "platform/image/Bitmap.h"
#include "platform/media/MediaAsset.h"

namespace stillory {

// Decodes the exact frame at a presentation time: decoded from the key frame before it up
// to that time, never a nearby key frame. The frame comes out upright (the track's
// preferred transform applied), full size with square pixels, clean aperture; 8-bit sources give
// 8-bit RGB (RGBA when the track has alpha), deeper or HDR sources 16-bit, with color.cicp set from
// the stream's primaries and transfer (so PQ and HLG frames count as HDR).
class ImageGenerator {
public:
    // Throws PlatformError when the file has no decodable video track.
    explicit ImageGenerator(const QString& path);
    ~ImageGenerator();
    ImageGenerator(const ImageGenerator&) = delete;
    ImageGenerator& operator=(const ImageGenerator&) = delete;

    // Throws PlatformError (no frame at that time, decoding failed) or CancellationError
    // when `stop` is requested during the decode.
    image::Bitmap image(MediaTime time, std::stop_token stop = {});

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace stillory
