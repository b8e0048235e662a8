#pragma once

// Reads back the frame number that the self-indexing fixture movies
// (tests/fixtures/movies-frames.sh, "movies/frames-*") draw into every frame.
//
// The pattern, on the upright frame: two rows of twelve 16 x 16 blocks whose top-left
// corner is at (16, 16). The top row is a start marker (white, black) and then the frame
// number in 10 bits, most significant first, white for 1 and black for 0; the bottom row is
// the top row inverted. The reader averages the centre 8 x 8 pixels of each block, so lossy
// coding, chroma subsampling and bit depth do not change the reading, and it accepts the
// pattern only when every block is clearly light or dark and the two rows are inverses of
// each other: a frame that is not upright (turned, mirrored) or not from these fixtures
// reads as no number rather than a wrong one.

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/image/Bitmap.h"

namespace frameindex {

inline constexpr int origin = 16;    // top-left corner of the pattern, both axes
inline constexpr int blockSize = 16; // pixels per block side
inline constexpr int columns = 12;   // 2 marker blocks + bits
inline constexpr int bits = 10;      // frame numbers 0...1023
static_assert(columns == 2 + bits);

// Mean brightness 0...1 of a square around (cx, cy): the mean of R, G, B (or grey), alpha
// ignored.
inline double brightness(const stillory::image::Bitmap& bitmap, int cx, int cy, int radius) {
    const int colourChannels = bitmap.channels() >= 3 ? 3 : 1;
    const double maximum =
        bitmap.format() == stillory::image::SampleFormat::uint8 ? 255.0 : 65535.0;
    double sum = 0;
    int count = 0;
    for (int y = cy - radius; y < cy + radius; ++y) {
        const uint8_t* row = bitmap.row(y);
        for (int x = cx - radius; x < cx + radius; ++x) {
            for (int c = 0; c < colourChannels; ++c) {
                const size_t sample = size_t(x) * size_t(bitmap.channels()) + size_t(c);
                if (bitmap.format() == stillory::image::SampleFormat::uint8) {
                    sum += row[sample];
                } else {
                    uint16_t value;
                    std::memcpy(&value, row + sample * 2, 2);
                    sum += value;
                }
                ++count;
            }
        }
    }
    return sum / count / maximum;
}

} // namespace frameindex

// The frame number drawn into `bitmap` (an upright decoded frame of a frames-* fixture), or
// none when the pattern is not there: wrong orientation, too small, or unreadable blocks.
// uint8 and uint16 bitmaps, grey or RGB, with or without alpha.
inline std::optional<int> readFrameIndex(const stillory::image::Bitmap& bitmap) {
    using namespace frameindex;
    if (bitmap.isNull() || bitmap.format() == stillory::image::SampleFormat::float16 ||
        bitmap.width() < origin + columns * blockSize || bitmap.height() < origin + 2 * blockSize) {
        return std::nullopt;
    }
    // Threshold at mid-grey, with a margin either side that a clean block never falls in.
    auto read = [&](int column, int row) -> std::optional<bool> {
        const double value = brightness(bitmap, origin + column * blockSize + blockSize / 2,
                                        origin + row * blockSize + blockSize / 2, 4);
        if (value > 0.7) {
            return true;
        }
        if (value < 0.3) {
            return false;
        }
        return std::nullopt;
    };
    std::array<bool, columns> top{};
    for (int column = 0; column < columns; ++column) {
        const std::optional<bool> upper = read(column, 0);
        const std::optional<bool> lower = read(column, 1);
        if (!upper || !lower || *upper == *lower) {
            return std::nullopt;
        }
        top[size_t(column)] = *upper;
    }
    if (!top[0] || top[1]) {
        return std::nullopt;
    }
    int index = 0;
    for (int column = 2; column < columns; ++column) {
        index = index * 2 + (top[size_t(column)] ? 1 : 0);
    }
    return index;
}
