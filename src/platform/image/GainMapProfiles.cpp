/*
 * Builds and recognises the SDR rendition's ICC profiles with Little CMS. createRgbProfile makes a
 * D65 RGB profile with the sRGB transfer curve for given primaries, and saveProfile serialises it
 * to bytes and closes it. sdrProfile builds the sRGB and Display P3 bytes once and hands out
 * copies. primariesOfProfile compares a profile's colorant tags with reference colorants built the
 * same way, and reads its description only when those tags are missing.
 */
#include "platform/image/GainMapProfiles.h"

#include <lcms2.h>

#include <array>
#include <cmath>
#include <optional>

#include "platform/image/Bitmap.h"

namespace stillory::image::gainmap {

namespace {

struct Chromaticities {
    double rx, ry, gx, gy, bx, by;
};
constexpr Chromaticities displayP3Primaries{0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
constexpr Chromaticities bt2020Primaries{0.708, 0.292, 0.170, 0.797, 0.131, 0.046};
constexpr double whiteX = 0.3127; // D65
constexpr double whiteY = 0.3290;

cmsHPROFILE createRgbProfile(const Chromaticities& p, const char* description) {
    const cmsCIExyY white{whiteX, whiteY, 1.0};
    const cmsCIExyYTRIPLE primaries{{p.rx, p.ry, 1.0}, {p.gx, p.gy, 1.0}, {p.bx, p.by, 1.0}};
    // The parametric type-4 curve takes gamma, a, b, c and the breakpoint d, which together give
    // the piecewise sRGB transfer; the same curve is used for all three channels.
    const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (profile) {
        cmsMLU* text = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(text, "en", "US", description);
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
        cmsMLUfree(text);
    }
    return profile;
}

// Calls the save twice: once with no buffer to learn the size, then to fill it. The profile is
// closed on every path, so callers must not use it afterwards; a null profile or a failed save
// gives empty bytes.
QByteArray saveProfile(cmsHPROFILE profile) {
    QByteArray bytes;
    cmsUInt32Number size = 0;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size)) {
        bytes.resize(qsizetype(size));
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) {
            bytes.clear();
        }
    }
    if (profile) {
        cmsCloseProfile(profile);
    }
    return bytes;
}

using Colorants = std::array<cmsCIEXYZ, 3>;

// Gives none when any of the three tags is missing, which sends primariesOfProfile to the
// description instead.
std::optional<Colorants> colorants(cmsHPROFILE profile) {
    Colorants result{};
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                     cmsSigBlueColorantTag};
    for (size_t i = 0; i < 3; ++i) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[i]));
        if (!xyz) {
            return std::nullopt;
        }
        result[i] = *xyz;
    }
    return result;
}

// The colorants are taken from a profile that Little CMS itself writes, so they have the same form
// as the tags read from a file.
Colorants referenceColorants(const Chromaticities& p) {
    cmsHPROFILE profile = createRgbProfile(p, "");
    const Colorants result = colorants(profile).value_or(Colorants{});
    cmsCloseProfile(profile);
    return result;
}

bool matches(const Colorants& a, const Colorants& b) {
    // A colorant matches only when its X, Y and Z each differ by at most 0.003; for example, 0.515
    // against 0.517 passes.
    constexpr double tolerance = 0.003;
    for (size_t i = 0; i < 3; ++i) {
        if (std::abs(a[i].X - b[i].X) > tolerance || std::abs(a[i].Y - b[i].Y) > tolerance ||
            std::abs(a[i].Z - b[i].Z) > tolerance) {
            return false;
        }
    }
    return true;
}

} // namespace

QByteArray sdrProfile(uint8_t primaries) {
    static const QByteArray srgb = saveProfile(cmsCreate_sRGBProfile());
    static const QByteArray p3 = saveProfile(createRgbProfile(displayP3Primaries, "Display P3"));
    // Any other value, BT.2020 included, gets the sRGB profile.
    return primaries == Cicp::displayP3 ? p3 : srgb;
}

uint8_t primariesOfProfile(const QByteArray& icc) {
    if (icc.isEmpty()) {
        return Cicp::bt709;
    }
    cmsHPROFILE profile = cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size()));
    if (!profile) {
        return Cicp::bt709;
    }
    uint8_t result = Cicp::bt709;
    if (cmsGetColorSpace(profile) == cmsSigRgbData) {
        if (const auto own = colorants(profile)) {
            static const Colorants p3 = referenceColorants(displayP3Primaries);
            static const Colorants bt2020 = referenceColorants(bt2020Primaries);
            // Display P3 is tested first. A profile that is not RGB keeps BT.709.
            result = matches(*own, p3)       ? Cicp::displayP3
                     : matches(*own, bt2020) ? Cicp::bt2020
                                             : Cicp::bt709;
        } else {
            char text[256] = {};
            cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
            // The buffer starts zeroed and its size bounds the write, so the text ends at its
            // first NUL.
            const QByteArray description(text);
            result = description.contains("P3")     ? Cicp::displayP3
                     : description.contains("2020") ? Cicp::bt2020
                                                    : Cicp::bt709;
        }
    }
    cmsCloseProfile(profile);
    return result;
}

} // namespace stillory::image::gainmap
