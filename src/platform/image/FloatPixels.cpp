/*
 * Turns floating-point light samples into a Bitmap. Every sample is first made finite and
 * non-negative, alpha is capped at 1 and premultiplied colours are divided back out. Then the
 * largest colour sample picks the path: at or below 1 the result is 16-bit unsigned, either as
 * stored under a fitting profile or sRGB-encoded when untagged. Above 1 it is float16 linear
 * BT.709 RGB(A), converted out of the profile when lcms2 can, with the peak as its headroom.
 */
#include "platform/image/FloatPixels.h"

#include <algorithm>
#include <cmath>

#include "platform/image/ColorMath.h"
#include "platform/image/ColorProfiles.h"
#include "platform/image/ColorTransforms.h"

namespace stillory::image {

namespace {

// Light is never negative, never more than half floats hold, and never NaN.
float sanitized(float v) {
    // 65504 is the largest finite half float, so infinities stop here; the v > 0 test is false for
    // NaN and for negatives, which both become 0.
    constexpr float largest = 65504.0f;
    return v > 0 ? std::min(v, largest) : 0.0f;
}

// Steps over whole pixels and reads only the first `colors` samples of each, so alpha never
// counts; no samples gives 0.
float largestColor(const std::vector<float>& samples, int colors, int channels) {
    float peak = 0;
    for (size_t i = 0; i < samples.size(); i += size_t(channels)) {
        for (int c = 0; c < colors; ++c) {
            peak = std::max(peak, samples[i + size_t(c)]);
        }
    }
    return peak;
}

} // namespace

Bitmap bitmapFromLight(FloatPixels pixels, const QByteArray& profile, bool& convertedFromProfile) {
    std::vector<float>& samples = pixels.samples;
    const int colors = pixels.colors;
    const bool alpha = pixels.alpha;
    const int channels = colors + (alpha ? 1 : 0);
    const size_t count = size_t(pixels.width) * size_t(pixels.height);
    for (float& v : samples) {
        v = sanitized(v);
    }
    // A zero alpha leaves the colours untouched instead of dividing by zero; the result of the
    // division is sanitized again because it can exceed the half range.
    for (size_t i = 0; alpha && i < samples.size(); i += size_t(channels)) {
        float& a = samples[i + size_t(colors)];
        a = std::min(a, 1.0f);
        if (pixels.premultiplied && a > 0) {
            for (int c = 0; c < colors; ++c) {
                samples[i + size_t(c)] = sanitized(samples[i + size_t(c)] / a);
            }
        }
    }

    float peak = largestColor(samples, colors, channels);
    const bool tagged = profiles::fits(profile, colors == 1);
    if (peak <= 1.0f) {
        // SDR: 16-bit samples, under the file's profile or, untagged, on the sRGB curve.
        Bitmap result(pixels.width, pixels.height, channels, SampleFormat::uint16,
                      Bitmap::Fill::none);
        const float* in = samples.data();
        for (int y = 0; y < pixels.height; ++y) {
            auto* out = reinterpret_cast<uint16_t*>(result.row(y));
            for (int x = 0; x < pixels.width; ++x) {
                for (int c = 0; c < channels; ++c, ++in, ++out) {
                    // Alpha (c == colors) is never curve-encoded; a tagged sample of 0.25 is
                    // stored as round(0.25 × 65535) = 16384.
                    const float v = c < colors && !tagged ? color::linearToSrgb(*in) : *in;
                    *out = uint16_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0f));
                }
            }
        }
        if (tagged) {
            result.color.iccProfile = profile;
        }
        return result;
    }

    // HDR: linear light in BT.709 primaries, always RGB(A) for the HDR paths.
    if (tagged && transforms::floatToLinear709(profile, samples.data(), count, colors, alpha)) {
        convertedFromProfile = true;
        for (float& v : samples) {
            v = sanitized(v);
        }
        peak = largestColor(samples, colors, channels);
    }
    Bitmap result(pixels.width, pixels.height, alpha ? 4 : 3, SampleFormat::float16,
                  Bitmap::Fill::none);
    const float* in = samples.data();
    for (int y = 0; y < pixels.height; ++y) {
        auto* out = reinterpret_cast<uint16_t*>(result.row(y));
        // A grey source (colors == 1) is copied into all three channels; `in` advances by whole
        // source pixels while `out` advances by 3 or 4.
        for (int x = 0; x < pixels.width; ++x, in += channels) {
            for (int c = 0; c < 3; ++c) {
                *out++ = floatToHalf(in[colors == 1 ? 0 : c]);
            }
            if (alpha) {
                *out++ = floatToHalf(in[colors]);
            }
        }
    }
    result.color.cicp = Cicp{Cicp::bt709, Cicp::linear, Cicp::identityMatrix, true};
    // Never below 1; a peak of 4.0 gives headroom 4.
    result.headroom = std::max(peak, 1.0f);
    return result;
}

} // namespace stillory::image
