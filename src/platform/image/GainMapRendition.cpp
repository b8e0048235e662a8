#include "platform/image/GainMapRendition.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/image/ColorMath.h"
#include "platform/image/GainMapProfiles.h"

namespace stillory::image::gainmap {

namespace {

constexpr float halfMax = 65504.0f;

// Linear BT.2020 to Display P3, both with D65 white, from their primaries' chromaticities.
constexpr std::array<float, 9> bt2020ToDisplayP3{1.3435783f,  -0.2821797f, -0.0613986f,
                                                 -0.0652975f, 1.0757879f,  -0.0104905f,
                                                 0.0028218f,  -0.0195985f, 1.0167767f};
// The Y rows of the RGB-to-XYZ matrices: luminance weights.
constexpr std::array<float, 3> bt709Luma{0.2126390f, 0.7151687f, 0.0721923f};
constexpr std::array<float, 3> displayP3Luma{0.2289746f, 0.6917385f, 0.0792869f};

const std::array<float, 256>& linearOfCode() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) {
            t[size_t(i)] = color::srgbToLinear(float(i) / 255.0f);
        }
        return t;
    }();
    return table;
}

// The 8-bit sRGB code of linear light v (0...1), at index round(v * oetfSteps).
constexpr int oetfSteps = 65535;
const std::vector<uint8_t>& codeOfLinear() {
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t(oetfSteps + 1);
        for (int i = 0; i <= oetfSteps; ++i) {
            t[size_t(i)] = uint8_t(std::lround(color::linearToSrgb(float(i) / oetfSteps) * 255.0f));
        }
        return t;
    }();
    return table;
}

const std::vector<float>& floatOfHalf() {
    static const std::vector<float> table = [] {
        std::vector<float> t(65536);
        for (size_t i = 0; i < t.size(); ++i) {
            t[i] = halfToFloat(uint16_t(i));
        }
        return t;
    }();
    return table;
}

// Linear light that float16 can hold: NaN and negatives to 0, infinity to the largest.
float finite(float v) {
    return v > 0.0f ? std::min(v, halfMax) : 0.0f;
}

// floatToHalf for 0...halfMax, inline: the library conversion is a call per sample.
uint16_t toHalf(float v) {
    uint32_t bits = std::bit_cast<uint32_t>(v);
    if (bits < 0x38800000) { // below 2^-14: a subnormal half, in units of 2^-24
        return uint16_t(std::lrint(v * 16777216.0f));
    }
    bits += 0x0FFF + (bits >> 13 & 1);           // round the 13 dropped bits to nearest even
    return uint16_t((bits >> 13) - (112 << 10)); // exponent bias 127 to 15
}

} // namespace

// ---- Gain-map maths ---------------------------------------------------------------------

Bitmap applyGainMap(const Bitmap& sdr, const Bitmap& map, const Metadata& metadata) {
    const int width = sdr.width();
    const int height = sdr.height();
    Bitmap hdr(width, height, 3, SampleFormat::float16);

    // The boost for a map value g (0...1) at full HDR capacity (weight 1), tabulated per
    // channel over g * steps and interpolated.
    static constexpr int steps = 1024;
    std::array<std::vector<float>, 3> boost;
    for (size_t c = 0; c < 3; ++c) {
        boost[c].resize(steps + 2);
        for (int i = 0; i <= steps; ++i) {
            const float g = std::pow(float(i) / steps, 1.0f / metadata.gamma[c]);
            boost[c][size_t(i)] = std::exp2(metadata.gainMapMin[c] +
                                            (metadata.gainMapMax[c] - metadata.gainMapMin[c]) * g);
        }
        boost[c][steps + 1] = boost[c][steps];
    }
    const auto lookup = [](const std::vector<float>& table, float g) {
        const int i = std::clamp(int(g), 0, steps);
        const float t = std::clamp(g - float(i), 0.0f, 1.0f);
        return table[size_t(i)] + (table[size_t(i) + 1] - table[size_t(i)]) * t;
    };

    // Bilinear sampling of the map at each pixel's centre.
    struct Tap {
        int first, second;
        float weight;
    };
    const auto taps = [](int outSize, int mapSize) {
        std::vector<Tap> result(static_cast<size_t>(outSize));
        for (int i = 0; i < outSize; ++i) {
            const float at = std::clamp((float(i) + 0.5f) * float(mapSize) / float(outSize) - 0.5f,
                                        0.0f, float(mapSize - 1));
            const int first = int(at);
            result[size_t(i)] = {first, std::min(first + 1, mapSize - 1), at - float(first)};
        }
        return result;
    };
    const std::vector<Tap> columns = taps(width, map.width());
    const std::vector<Tap> rows = taps(height, map.height());
    const auto& linear = linearOfCode();
    const int sdrChannels = sdr.channels();
    const int mapChannels = map.channels();
    const size_t lineSize = size_t(map.width()) * size_t(mapChannels);
    std::vector<float> line(lineSize); // the map row at this pixel row, in table units

    for (int y = 0; y < height; ++y) {
        const Tap& row = rows[size_t(y)];
        const uint8_t* top = map.row(row.first);
        const uint8_t* bottom = map.row(row.second);
        for (size_t i = 0; i < lineSize; ++i) {
            line[i] = (float(top[i]) + float(bottom[i] - top[i]) * row.weight) * (steps / 255.0f);
        }
        const uint8_t* in = sdr.row(y);
        auto* out = reinterpret_cast<uint16_t*>(hdr.row(y));
        for (int x = 0; x < width; ++x, in += sdrChannels, out += 3) {
            const Tap& column = columns[size_t(x)];
            const float* first = line.data() + column.first * mapChannels;
            const float* second = line.data() + column.second * mapChannels;
            for (size_t c = 0; c < 3; ++c) {
                const size_t mc = mapChannels == 1 ? 0 : c;
                const float g = first[mc] + (second[mc] - first[mc]) * column.weight;
                const float s = linear[in[sdrChannels == 1 ? 0 : c]];
                const float value =
                    (s + metadata.offsetSdr[c]) * lookup(boost[c], g) - metadata.offsetHdr[c];
                out[c] = toHalf(finite(value));
            }
        }
    }
    return hdr;
}

namespace {

// The SDR rendition keeps every colour whose largest channel is below the knee as it is,
// and rolls brighter ones off along an extended Reinhard curve that reaches 1.0 at the
// image's peak. All three channels share one gain, so hue survives and a luminance map
// restores every channel; clipping channels at 1.0 instead would bleach bright colours
// beyond what a luminance map can undo.
struct ToneCurve {
    static constexpr float knee = 0.8f;
    float whiteSquared = 1.0f; // the peak, in the shoulder's units, squared
    bool compresses = false;

    explicit ToneCurve(float peak) {
        compresses = peak > 1.0f;
        const float white = (peak - knee) / (1.0f - knee);
        whiteSquared = white * white;
    }
    // Where a colour whose largest channel is m lands in SDR.
    float operator()(float m) const {
        if (!compresses || m <= knee) {
            return m;
        }
        const float x = (m - knee) / (1.0f - knee);
        return knee + (1.0f - knee) * x * (1.0f + x / whiteSquared) / (1.0f + x);
    }
};

} // namespace

Rendition split(const Bitmap& hdr) {
    if (hdr.format() != SampleFormat::float16 || (hdr.channels() != 3 && hdr.channels() != 4)) {
        throw CodecError(QStringLiteral("A gain-map JPEG can only be made from a float16 RGB "
                                        "image."));
    }
    const uint8_t source = hdr.color.cicp ? hdr.color.cicp->primaries : Cicp::bt709;
    Rendition result;
    // BT.2020 content gets the widest gamut that SDR JPEGs commonly declare; colours
    // beyond Display P3 are clipped.
    result.primaries =
        source == Cicp::bt2020 || source == Cicp::displayP3 ? Cicp::displayP3 : Cicp::bt709;
    const bool converts = source == Cicp::bt2020;
    const std::array<float, 3>& luma =
        result.primaries == Cicp::displayP3 ? displayP3Luma : bt709Luma;

    const auto& halfs = floatOfHalf();
    const int channels = hdr.channels();
    const auto pixel = [&](const uint16_t* p, std::array<float, 3>& rgb) {
        rgb = {halfs[p[0]], halfs[p[1]], halfs[p[2]]};
        if (converts) {
            const std::array<float, 3> in = rgb;
            for (size_t r = 0; r < 3; ++r) {
                const float* m = bt2020ToDisplayP3.data() + r * 3;
                rgb[r] = m[0] * in[0] + m[1] * in[1] + m[2] * in[2];
            }
        }
        for (float& v : rgb) {
            v = finite(v);
        }
    };

    const int width = hdr.width();
    const int height = hdr.height();
    float peak = 0.0f;
    std::array<float, 3> rgb{};
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const uint16_t*>(hdr.row(y));
        for (int x = 0; x < width; ++x) {
            pixel(in + x * channels, rgb);
            peak = std::max({peak, rgb[0], rgb[1], rgb[2]});
        }
    }
    const ToneCurve curve(peak);

    // The map has a gain for every pixel: at a quarter of the size, a small highlight would
    // share its block's mean gain and come back dim. Each gain is measured against the SDR
    // as stored (8-bit), so the map also undoes the rounding.
    const float offset = result.metadata.offsetSdr[0];
    result.sdr = Bitmap(width, height, 3, SampleFormat::uint8);
    std::vector<float> gains(size_t(width) * size_t(height));
    float lowest = std::numeric_limits<float>::max();
    float highest = std::numeric_limits<float>::lowest();
    const auto& codes = codeOfLinear();
    const auto& linear = linearOfCode();
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const uint16_t*>(hdr.row(y));
        uint8_t* out = result.sdr.row(y);
        float* gainRow = gains.data() + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) {
            pixel(in + x * channels, rgb);
            // The gain is shared with the offsets folded in, (sdr + offset) * gain - offset
            // = hdr for every channel, which is how the decoder applies it.
            const float brightest = std::max({rgb[0], rgb[1], rgb[2]});
            const float inverseGain = (curve(brightest) + offset) / (brightest + offset);
            float hdrY = 0.0f;
            float sdrY = 0.0f;
            for (size_t c = 0; c < 3; ++c) {
                const float v = std::clamp((rgb[c] + offset) * inverseGain - offset, 0.0f, 1.0f);
                const uint8_t code = codes[size_t(v * oetfSteps + 0.5f)];
                out[x * 3 + int(c)] = code;
                hdrY += luma[c] * rgb[c];
                sdrY += luma[c] * linear[code];
            }
            const float gain = std::log2((hdrY + offset) / (sdrY + offset));
            gainRow[x] = gain;
            lowest = std::min(lowest, gain);
            highest = std::max(highest, gain);
        }
    }

    Metadata& m = result.metadata;
    const float low = std::min(lowest, 0.0f);
    const float high = std::max(highest, low + 1.0f / 128);
    m.gainMapMin = {low, low, low};
    m.gainMapMax = {high, high, high};
    m.hdrCapacityMin = 0.0f;
    m.hdrCapacityMax = std::max(high, 1.0f / 128);
    result.map = Bitmap(width, height, 1, SampleFormat::uint8);
    const float scale = 255.0f / (high - low);
    for (int y = 0; y < height; ++y) {
        uint8_t* out = result.map.row(y);
        const float* gainRow = gains.data() + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) {
            out[x] = uint8_t(std::clamp((gainRow[x] - low) * scale + 0.5f, 0.0f, 255.0f));
        }
    }
    result.sdr.color.iccProfile = sdrProfile(result.primaries);
    return result;
}

} // namespace stillory::image::gainmap
