/*
 * Moves colours and pixel data between colour spaces with lcms2 transforms. fromSrgb maps one sRGB
 * colour into a bitmap's encoding, with profileOf choosing the embedded profile or one built from
 * code points. CmykConverter and LabConverter each build one transform in the constructor and
 * throw CodecError if they cannot. They keep it until destruction and apply it in convert over
 * buffers of pixels. CMYK goes to a Display P3 profile with the sRGB curve, and Lab goes to sRGB.
 * floatToLinear709 rewrites float samples in place as linear BT.709 or linear grey.
 */
#include "platform/image/ColorTransforms.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/image/ColorMath.h"
#include "platform/image/ColorProfiles.h"

namespace stillory::image::transforms {

namespace {

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct TransformFree {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Transform = std::unique_ptr<void, TransformFree>;

// Unlike ColorProfiles' open, this does not change lcms2's log handler. Empty data gives null.
Profile open(const QByteArray& icc) {
    if (icc.isEmpty()) {
        return nullptr;
    }
    return Profile(cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size())));
}

// The gamma-1 curve is freed right after the profile is built. A failed curve gives a null
// profile.
Profile linearGrey() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.0);
    Profile profile(curve ? cmsCreateGrayProfile(&white, curve) : nullptr);
    cmsFreeToneCurve(curve);
    return profile;
}

// The same for linear RGB with BT.709 primaries and D65 white; all three channels share the one
// curve.
Profile linear709() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.640, 0.330, 1}, {0.300, 0.600, 1}, {0.150, 0.060, 1}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Profile profile(curve ? cmsCreateRGBProfile(&white, &primaries, curves) : nullptr);
    cmsFreeToneCurve(curve);
    return profile;
}

// The profile of the pixels: the embedded one when it fits, else one for the code points.
Profile profileOf(const ColorDescription& color, bool grey) {
    // An embedded profile is used only when it matches grey versus RGB. Otherwise grey takes the
    // cicp transfer, or the sRGB curve when there are no code points.
    if (profiles::fits(color.iccProfile, grey)) {
        return open(color.iccProfile);
    }
    if (grey) {
        return open(
            profiles::makeGreyProfile(color.cicp ? color.cicp->transfer : Cicp::srgbTransfer));
    }
    // Code points that colorSpaceName cannot name make empty bytes and so a null profile, as does
    // having no code points at all.
    if (color.cicp) {
        return open(profiles::makeProfile(*color.cicp));
    }
    return nullptr;
}

// Packs an lcms2 pixel format: four ink channels, alpha as an optional extra channel, the sample
// width in bytes, and a flavour bit for inverted samples.
constexpr cmsUInt32Number cmykFormat(int bytesPerSample, bool alpha, bool inverted) {
    return COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | EXTRA_SH(alpha ? 1 : 0) |
           BYTES_SH(bytesPerSample) | FLAVOR_SH(inverted ? 1 : 0);
}

constexpr cmsUInt32Number rgbFormat(int bytesPerSample, bool alpha) {
    return COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3) | EXTRA_SH(alpha ? 1 : 0) |
           BYTES_SH(bytesPerSample);
}

} // namespace

std::array<float, 3> fromSrgb(const std::array<float, 3>& srgb, const ColorDescription& color,
                              bool grey) {
    const Profile target = profileOf(color, grey);
    if (grey) {
        // Luminance of the colour (BT.709 weights, sRGB's primaries), in linear light.
        const float luminance = 0.2126f * color::srgbToLinear(srgb[0]) +
                                0.7152f * color::srgbToLinear(srgb[1]) +
                                0.0722f * color::srgbToLinear(srgb[2]);
        // The source is linear grey, so luminance goes in as linear light and the target profile
        // applies its own curve.
        const Profile source = linearGrey();
        // This is the result when no transform can be made: luminance, sRGB-encoded. For pure red
        // (1,0,0), 0.2126 becomes ≈ 0.499.
        float value = color::linearToSrgb(luminance);
        if (source && target) {
            // NOCACHE turns off lcms2's one-pixel cache, since only one value is converted.
            Transform transform(cmsCreateTransform(source.get(), TYPE_GRAY_FLT, target.get(),
                                                   TYPE_GRAY_FLT, INTENT_RELATIVE_COLORIMETRIC,
                                                   cmsFLAGS_NOCACHE));
            if (transform) {
                cmsDoTransform(transform.get(), &luminance, &value, 1);
            }
        }
        value = std::clamp(value, 0.0f, 1.0f);
        return {value, value, value};
    }
    if (!target) {
        return srgb; // untagged RGB is sRGB
    }
    const Profile source(cmsCreate_sRGBProfile());
    Transform transform(source ? cmsCreateTransform(source.get(), TYPE_RGB_FLT, target.get(),
                                                    TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC,
                                                    cmsFLAGS_NOCACHE)
                               : nullptr);
    if (!transform) {
        return srgb;
    }
    std::array<float, 3> result{};
    cmsDoTransform(transform.get(), srgb.data(), result.data(), 1);
    // Out-of-gamut results are clamped, and NaN or infinity become 0, so each component ends in
    // 0..1.
    for (float& v : result) {
        v = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
    }
    return result;
}

QByteArray cmykTargetProfile() {
    // Built once on first call, then shared by every CMYK conversion as its target.
    static const QByteArray profile = profiles::makeProfile(
        Cicp{Cicp::displayP3, Cicp::srgbTransfer, Cicp::identityMatrix, true});
    return profile;
}

// True only for readable data whose profile colour space is CMYK.
bool isCmykProfile(const QByteArray& icc) {
    const Profile profile = open(icc);
    return profile && cmsGetColorSpace(profile.get()) == cmsSigCmykData;
}

CmykConverter::CmykConverter(const QByteArray& cmykProfile, int bytesPerSample, bool alpha,
                             bool inverted) {
    const Profile source = open(cmykProfile);
    const Profile target = open(cmykTargetProfile());
    // Unreadable data, a profile that is not CMYK, or a failed target profile all throw the same
    // error.
    if (!source || !target || cmsGetColorSpace(source.get()) != cmsSigCmykData) {
        throw CodecError(QStringLiteral("The image's CMYK colour profile cannot be used."));
    }
    // Perceptual: how a CMYK proof is shown on a display.
    m_transform = cmsCreateTransform(source.get(), cmykFormat(bytesPerSample, alpha, inverted),
                                     target.get(), rgbFormat(bytesPerSample, alpha),
                                     INTENT_PERCEPTUAL, alpha ? cmsFLAGS_COPY_ALPHA : 0);
    // Both formats use the same bytes per sample and alpha flag, so the RGB output keeps the
    // input's depth. With COPY_ALPHA it also keeps the alpha values.
    if (!m_transform) {
        throw CodecError(QStringLiteral("The image's CMYK colour profile cannot be used."));
    }
}

// Releases the transform created in the constructor.
CmykConverter::~CmykConverter() {
    cmsDeleteTransform(m_transform);
}

// pixels becomes lcms2's 32-bit count. Both buffers use the layouts fixed in the constructor.
void CmykConverter::convert(const void* cmyk, void* rgb, size_t pixels) const {
    cmsDoTransform(m_transform, cmyk, rgb, cmsUInt32Number(pixels));
}

LabConverter::LabConverter(double whiteX, double whiteY, int bytesPerSample, bool alpha)
    : m_bytesPerSample(bytesPerSample), m_alpha(alpha) {
    // The file's white point is given as x, y with Y = 1. Relative colorimetric intent then maps
    // it onto sRGB's white.
    const cmsCIExyY white{whiteX, whiteY, 1.0};
    const Profile lab(cmsCreateLab4Profile(&white));
    const Profile srgb(cmsCreate_sRGBProfile());
    if (lab && srgb) {
        // Relative colorimetric: the file's white becomes sRGB's white.
        m_transform = cmsCreateTransform(lab.get(), TYPE_Lab_DBL, srgb.get(),
                                         bytesPerSample == 2 ? TYPE_RGB_16 : TYPE_RGB_8,
                                         INTENT_RELATIVE_COLORIMETRIC, 0);
    }
    if (!m_transform) {
        throw CodecError(QStringLiteral("The image's Lab colours cannot be converted."));
    }
}

LabConverter::~LabConverter() {
    cmsDeleteTransform(m_transform);
}

// Packed samples are decoded to doubles first, because the transform reads TYPE_Lab_DBL. For 16
// bits, L = raw × 100/65535 and a, b are signed 16-bit values over 256 (0xFF00 gives −1.0). For 8
// bits, L = raw × 100/255 and a, b are signed bytes (0x80 gives −128).
void LabConverter::convert(const void* lab, void* rgb, size_t pixels) const {
    const size_t samples = m_alpha ? 4 : 3;
    std::vector<cmsCIELab> values(pixels);
    const auto* in8 = static_cast<const uint8_t*>(lab);
    const auto* in16 = static_cast<const uint16_t*>(lab);
    for (size_t i = 0; i < pixels; ++i) {
        if (m_bytesPerSample == 2) {
            const uint16_t* p = in16 + i * samples;
            values[i] = {p[0] * 100.0 / 65535.0, int16_t(p[1]) / 256.0, int16_t(p[2]) / 256.0};
        } else {
            const uint8_t* p = in8 + i * samples;
            values[i] = {p[0] * 100.0 / 255.0, double(int8_t(p[1])), double(int8_t(p[2]))};
        }
    }
    const size_t sampleBytes = size_t(m_bytesPerSample);
    // Without alpha, the transform writes three samples per pixel straight into rgb.
    if (!m_alpha) {
        cmsDoTransform(m_transform, values.data(), rgb, cmsUInt32Number(pixels));
        return;
    }
    // With alpha, colours go to a three-sample buffer first. They are then interleaved with each
    // pixel's source alpha, copied byte for byte at the same sample width.
    std::vector<uint8_t> colours(pixels * 3 * sampleBytes);
    cmsDoTransform(m_transform, values.data(), colours.data(), cmsUInt32Number(pixels));
    auto* out = static_cast<uint8_t*>(rgb);
    const auto* in = static_cast<const uint8_t*>(lab);
    for (size_t i = 0; i < pixels; ++i) {
        std::memcpy(out + i * 4 * sampleBytes, colours.data() + i * 3 * sampleBytes,
                    3 * sampleBytes);
        std::memcpy(out + (i * 4 + 3) * sampleBytes, in + (i * 4 + 3) * sampleBytes, sampleBytes);
    }
}

// Returns false, leaving samples untouched, when the profile does not fit grey (colors 1) versus
// RGB or a transform cannot be built.
bool floatToLinear709(const QByteArray& icc, float* samples, size_t pixels, int colors,
                      bool alpha) {
    const bool grey = colors == 1;
    if (!profiles::fits(icc, grey)) {
        return false;
    }
    const Profile source = open(icc);
    const Profile target = grey ? linearGrey() : linear709();
    if (!source || !target) {
        return false;
    }
    // One format for both sides lets the transform run in place. Alpha is an extra channel, copied
    // through by COPY_ALPHA.
    const cmsUInt32Number format = COLORSPACE_SH(grey ? PT_GRAY : PT_RGB) | CHANNELS_SH(colors) |
                                   EXTRA_SH(alpha ? 1 : 0) | BYTES_SH(4) | FLOAT_SH(1);
    Transform transform(cmsCreateTransform(source.get(), format, target.get(), format,
                                           INTENT_RELATIVE_COLORIMETRIC,
                                           cmsFLAGS_NOCACHE | (alpha ? cmsFLAGS_COPY_ALPHA : 0)));
    if (!transform) {
        return false;
    }
    // lcms2 takes a 32-bit pixel count: large images go in slices.
    const size_t stride = size_t(colors + (alpha ? 1 : 0));
    constexpr size_t slice = size_t(1) << 20;
    // Each slice holds 2^20 pixels, and the offset advances by pixels × stride. For example,
    // 3,000,000 pixels run as 1,048,576 + 1,048,576 + 902,848.
    for (size_t done = 0; done < pixels; done += slice) {
        const size_t count = std::min(slice, pixels - done);
        cmsDoTransform(transform.get(), samples + done * stride, samples + done * stride,
                       cmsUInt32Number(count));
    }
    return true;
}

} // namespace stillory::image::transforms
