#pragma once

#include <compare>
#include <cstdint>

namespace stillory {

// A rational media time (value / timescale seconds) with flags and an epoch, compared
// exactly: 1/30 and 2/60 are the same time. Never compare frame times as doubles.
struct MediaTime {
    enum Flag : uint32_t {
        valid = 1u << 0,
        hasBeenRounded = 1u << 1,
        positiveInfinity = 1u << 2,
        negativeInfinity = 1u << 3,
        indefinite = 1u << 4,
    };

    int64_t value = 0;
    int32_t timescale = 0;
    uint32_t flags = 0;
    int64_t epoch = 0;

    static constexpr MediaTime make(int64_t value, int32_t timescale) {
        return {value, timescale, timescale > 0 ? uint32_t(valid) : 0u, 0};
    }
    static constexpr MediaTime zero() { return make(0, 1); }
    static constexpr MediaTime invalid() { return {}; }
    // The nearest time on the given timescale (600 by default, as movie tools use).
    static MediaTime fromSeconds(double seconds, int32_t timescale = 600);

    bool isValid() const { return (flags & valid) != 0 && timescale > 0; }
    // Valid and finite: neither infinite nor indefinite.
    bool isNumeric() const {
        return isValid() && (flags & (positiveInfinity | negativeInfinity | indefinite)) == 0;
    }
    double seconds() const;

    // Total order: negative infinity < numeric times (by exact value, then epoch)
    // < positive infinity < indefinite < invalid.
    friend std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b);
    friend bool operator==(const MediaTime& a, const MediaTime& b) {
        return (a <=> b) == std::strong_ordering::equal;
    }
};

} // namespace stillory
