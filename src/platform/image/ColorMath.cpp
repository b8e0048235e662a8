/*
 * Converts samples between encoded signals and linear light for HDR work. Scalar curves (sRGB, PQ,
 * HLG) each handle one value. 3x3 matrices built through XYZ move linear RGB between primaries.
 * Three bitmap passes use these pieces: toLinear decodes a source into float16 RGBA linear light,
 * linearToPqBitmap turns such a bitmap into 16-bit BT.2020 PQ, and halfToUint16 only requantises
 * float16 samples that are already encoded. All linear values share one scale, where 1.0 is
 * reference white and anything above it is headroom.
 */
#include "platform/image/ColorMath.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace stillory::image::color {

namespace {

// With these values pqC1 ≈ 0.8359, pqC2 ≈ 18.8516 and pqC3 ≈ 18.6875, so pqC1 + pqC2 − pqC3 = 1.
// That is why signal 1.0 decodes to exactly the 10000-nit peak.
constexpr float pqM1 = 2610.0f / 16384.0f;
constexpr float pqM2 = 2523.0f / 4096.0f * 128.0f;
constexpr float pqC1 = 3424.0f / 4096.0f;
constexpr float pqC2 = 2413.0f / 4096.0f * 32.0f;
constexpr float pqC3 = 2392.0f / 4096.0f * 32.0f;
constexpr float pqPeakNits = 10000.0f;

// The two HLG branches meet at signal 0.5 and scene 1/12. Signal 1.0 decodes to scene 1.0: exp((1
// − hlgC)/hlgA) ≈ 11.715, plus hlgB gives 12, and dividing by 12 gives 1.
constexpr float hlgA = 0.17883277f;
constexpr float hlgB = 0.28466892f;
constexpr float hlgC = 0.55991073f;
constexpr float hlgPeakNits = 1000.0f;
constexpr float hlgGamma = 1.2f;

// RGB to XYZ (D65) for the primaries we convert between.
Matrix3 toXyz(uint8_t primaries) {
    switch (primaries) {
    case Cicp::bt2020:
        return {0.636958f, 0.144617f, 0.168881f, 0.262700f, 0.677998f,
                0.059302f, 0.000000f, 0.028073f, 1.060985f};
    case Cicp::displayP3:
        return {0.486571f, 0.265668f, 0.198217f, 0.228975f, 0.691739f,
                0.079287f, 0.000000f, 0.045113f, 1.043944f};
    default:
        return {0.412391f, 0.357584f, 0.180481f, 0.212639f, 0.715169f,
                0.072192f, 0.019331f, 0.119195f, 0.950532f};
    }
}

// Row-major product a·b, where r[i*3+j] is row i of a dotted with column j of b. In
// primariesConversion, b is the one applied to a colour first.
Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
    Matrix3 r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
        }
    }
    return r;
}

Matrix3 inverse(const Matrix3& m) {
    const float det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                      m[2] * (m[3] * m[7] - m[4] * m[6]);
    const float d = 1.0f / det;
    return {(m[4] * m[8] - m[5] * m[7]) * d, (m[2] * m[7] - m[1] * m[8]) * d,
            (m[1] * m[5] - m[2] * m[4]) * d, (m[5] * m[6] - m[3] * m[8]) * d,
            (m[0] * m[8] - m[2] * m[6]) * d, (m[2] * m[3] - m[0] * m[5]) * d,
            (m[3] * m[7] - m[4] * m[6]) * d, (m[1] * m[6] - m[0] * m[7]) * d,
            (m[0] * m[4] - m[1] * m[3]) * d};
}

// Integer formats are normalised to 0..1, so uint8 128 gives about 0.502. Float16 comes back as
// stored, so it may be negative or above 1; that case leaves the switch and reaches the final
// return.
float sampleAt(const uint8_t* pixel, int channel, SampleFormat format) {
    switch (format) {
    case SampleFormat::uint8:
        return float(pixel[channel]) / 255.0f;
    case SampleFormat::uint16:
        return float(reinterpret_cast<const uint16_t*>(pixel)[channel]) / 65535.0f;
    case SampleFormat::float16:
        break;
    }
    return halfToFloat(reinterpret_cast<const uint16_t*>(pixel)[channel]);
}

} // namespace

float srgbToLinear(float v) {
    const float a = std::abs(v);
    const float l = a <= 0.04045f ? a / 12.92f : std::pow((a + 0.055f) / 1.055f, 2.4f);
    return std::copysign(l, v);
}

float linearToSrgb(float v) {
    const float a = std::abs(v);
    const float e = a <= 0.0031308f ? a * 12.92f : 1.055f * std::pow(a, 1.0f / 2.4f) - 0.055f;
    return std::copysign(e, v);
}

// The input is clamped to 0..1 first. Signal 1.0 gives y = 1, which is returned as 10000/203 ≈
// 49.26 times reference white. Signal 0 gives 0, because max stops e − pqC1 from going negative.
float pqToLinear(float encoded) {
    const float e = std::pow(std::clamp(encoded, 0.0f, 1.0f), 1.0f / pqM2);
    const float y = std::pow(std::max(e - pqC1, 0.0f) / (pqC2 - pqC3 * e), 1.0f / pqM1);
    return y * pqPeakNits / referenceWhiteNits;
}

// Negatives and anything above ≈ 49.26 saturate at the clamp. Reference white 1.0 becomes y =
// 0.0203, which encodes to a signal of about 0.58.
float linearToPq(float linear) {
    const float y = std::clamp(linear * referenceWhiteNits / pqPeakNits, 0.0f, 1.0f);
    const float p = std::pow(y, pqM1);
    return std::pow((pqC1 + pqC2 * p) / (1.0f + pqC3 * p), pqM2);
}

namespace {

float hlgInverseOetf(float e) {
    e = std::clamp(e, 0.0f, 1.0f);
    return e <= 0.5f ? e * e / 3.0f : (std::exp((e - hlgC) / hlgA) + hlgB) / 12.0f;
}

float hlgOetf(float scene) {
    scene = std::clamp(scene, 0.0f, 1.0f);
    return scene <= 1.0f / 12.0f ? std::sqrt(3.0f * scene)
                                 : hlgA * std::log(12.0f * scene - hlgB) + hlgC;
}

} // namespace

// HLG here is per component (the OOTF's luminance term is applied to each channel's
// own value), which is exact for greys and close for colours; enough for HDR exports.
float hlgToLinear(float encoded) {
    // Scene light is raised to the 1.2 power, then scaled by 1000/203, so signal 1.0 gives ≈ 4.93.
    const float scene = hlgInverseOetf(encoded);
    return std::pow(scene, hlgGamma) * hlgPeakNits / referenceWhiteNits;
}

// Reference white 1.0 becomes display 0.203, then scene 0.203^(1/1.2) ≈ 0.265, then a signal of
// about 0.75. Values above ≈ 4.93 clip, because hlgOetf clamps the scene to 1.
float linearToHlg(float linear) {
    const float display = std::max(linear, 0.0f) * referenceWhiteNits / hlgPeakNits;
    return hlgOetf(std::pow(display, 1.0f / hlgGamma));
}

// The from matrix (RGB to XYZ) is applied first, then the inverse of to's. Codes other than
// BT.2020 and Display P3 use the BT.709 matrix.
Matrix3 primariesConversion(uint8_t from, uint8_t to) {
    return multiply(inverse(toXyz(to)), toXyz(from));
}

Bitmap toLinear(const Bitmap& source, uint8_t primaries) {
    const Cicp cicp = source.color.cicp.value_or(Cicp{});
    const Matrix3 m = primariesConversion(cicp.primaries, primaries);
    // When the primaries already match, the matrix is skipped, so values avoid the rounding of
    // M·M⁻¹.
    const bool identity = cicp.primaries == primaries;
    Bitmap result(source.width(), source.height(), 4, SampleFormat::float16);
    result.color.cicp = Cicp{primaries, Cicp::linear, Cicp::identityMatrix, true};
    result.headroom = source.headroom;
    const int channels = source.channels();
    const size_t pixelBytes = source.bytesPerPixel();

    // A table per encoded 16-bit value keeps PQ and HLG decoding cheap on large images.
    std::vector<float> table;
    auto decode = [&](float v) {
        switch (cicp.transfer) {
        case Cicp::pq:
            return pqToLinear(v);
        case Cicp::hlg:
            return hlgToLinear(v);
        case Cicp::linear:
            return v;
        default:
            return srgbToLinear(v);
        }
    };
    // Only a float16 source that is already linear skips the table. A float16 source with PQ, HLG
    // or sRGB encoding is decoded through the table too.
    if (source.format() != SampleFormat::float16 || cicp.transfer != Cicp::linear) {
        table.resize(65536);
        for (int i = 0; i < 65536; ++i) {
            // Float16 entries are indexed by their raw half bits, integer entries by index/65535.
            // Bit patterns for infinity or NaN decode to 0.
            const float v = source.format() == SampleFormat::float16 ? halfToFloat(uint16_t(i))
                                                                     : float(i) / 65535.0f;
            table[size_t(i)] = std::isfinite(v) ? decode(v) : 0.0f;
        }
    }
    auto linearAt = [&](const uint8_t* pixel, int c) {
        if (table.empty()) {
            return sampleAt(pixel, c, source.format());
        }
        uint16_t index = 0;
        switch (source.format()) {
        case SampleFormat::uint8:
            // This spreads 8-bit values over the 16-bit table: 128 × 257 = 32896, and 32896/65535
            // equals 128/255 exactly.
            index = uint16_t(pixel[c] * 257);
            break;
        case SampleFormat::uint16:
        case SampleFormat::float16:
            index = reinterpret_cast<const uint16_t*>(pixel)[c];
            break;
        }
        return table[index];
    };

    for (int y = 0; y < source.height(); ++y) {
        const uint8_t* in = source.row(y);
        auto* out = reinterpret_cast<uint16_t*>(result.row(y));
        for (int x = 0; x < source.width(); ++x, in += pixelBytes, out += 4) {
            float r, g, b, a = 1.0f;
            // One or two channels are grey, copied to R, G and B. Alpha is read with sampleAt
            // rather than the table, so it is never transfer-decoded.
            if (channels <= 2) {
                r = g = b = linearAt(in, 0);
                if (channels == 2) {
                    a = sampleAt(in, 1, source.format());
                }
            } else {
                r = linearAt(in, 0);
                g = linearAt(in, 1);
                b = linearAt(in, 2);
                if (channels == 4) {
                    a = sampleAt(in, 3, source.format());
                }
            }
            if (!identity) {
                const float r2 = m[0] * r + m[1] * g + m[2] * b;
                const float g2 = m[3] * r + m[4] * g + m[5] * b;
                const float b2 = m[6] * r + m[7] * g + m[8] * b;
                r = r2;
                g = g2;
                b = b2;
            }
            out[0] = floatToHalf(r);
            out[1] = floatToHalf(g);
            out[2] = floatToHalf(b);
            out[3] = floatToHalf(a);
        }
    }
    return result;
}

// Every sample is read as float16, with the channel count as the stride. Grey is copied to R, G
// and B, and alpha is the last channel when there are two or four. Without code points the
// primaries count as BT.709.
Bitmap linearToPqBitmap(const Bitmap& linear) {
    const uint8_t from = linear.color.cicp ? linear.color.cicp->primaries : Cicp::bt709;
    const Matrix3 m = primariesConversion(from, Cicp::bt2020);
    Bitmap result(linear.width(), linear.height(), 4, SampleFormat::uint16);
    result.color.cicp = Cicp{Cicp::bt2020, Cicp::pq, Cicp::identityMatrix, true};
    result.headroom = linear.headroom;
    const int channels = linear.channels();
    for (int y = 0; y < linear.height(); ++y) {
        const auto* in = reinterpret_cast<const uint16_t*>(linear.row(y));
        auto* out = reinterpret_cast<uint16_t*>(result.row(y));
        for (int x = 0; x < linear.width(); ++x, in += channels, out += 4) {
            const float r = halfToFloat(in[0]);
            const float g = halfToFloat(in[channels >= 3 ? 1 : 0]);
            const float b = halfToFloat(in[channels >= 3 ? 2 : 0]);
            const float a = channels == 4 || channels == 2 ? halfToFloat(in[channels - 1]) : 1.0f;
            const float rgb[3] = {m[0] * r + m[1] * g + m[2] * b, m[3] * r + m[4] * g + m[5] * b,
                                  m[6] * r + m[7] * g + m[8] * b};
            for (int c = 0; c < 3; ++c) {
                // linearToPq clamps, so negatives from the matrix become 0 and light above the PQ
                // peak becomes 65535.
                out[c] = uint16_t(std::lround(linearToPq(rgb[c]) * 65535.0f));
            }
            out[3] = uint16_t(std::lround(std::clamp(a, 0.0f, 1.0f) * 65535.0f));
        }
    }
    return result;
}

// The channel count and colour description are kept; only storage changes. NaN and infinities
// become 0, and everything is clamped to 0..1. For example 0.5 × 65535 = 32767.5, which lround
// rounds to 32768.
Bitmap halfToUint16(const Bitmap& source) {
    Bitmap result(source.width(), source.height(), source.channels(), SampleFormat::uint16);
    result.color = source.color;
    result.headroom = source.headroom;
    const int samples = source.width() * source.channels();
    for (int y = 0; y < source.height(); ++y) {
        const auto* in = reinterpret_cast<const uint16_t*>(source.row(y));
        auto* out = reinterpret_cast<uint16_t*>(result.row(y));
        for (int i = 0; i < samples; ++i) {
            const float v = halfToFloat(in[i]);
            out[i] = uint16_t(
                std::lround(std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 1.0f) * 65535.0f));
        }
    }
    return result;
}

} // namespace stillory::image::color
