/*
 * Builds, reads and names ICC profiles with lcms2. Readers pass profile bytes through open, then
 * take the description or the cicp tag. Makers turn CICP code points, a bare transfer, or
 * PNG-style gamma and chromaticities into a D65-based RGB or grey profile. They set its
 * description with describe and serialise it with save. colorSpaceName gates makeProfile: code
 * points it cannot name give an empty array. Each lcms2 object is held by a unique_ptr with its
 * matching free call, so early returns release it.
 */
#include "platform/image/ColorProfiles.h"

#include <lcms2.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/image/ColorMath.h"

namespace stillory::image::profiles {

namespace {

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct CurveFree {
    void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveFree>;

struct MluFree {
    void operator()(cmsMLU* mlu) const { cmsMLUfree(mlu); }
};

// The no-op handler is installed once per process and replaces lcms2's default-context handler.
// Every later lcms2 call stays silent too, not just calls made here.
Profile open(const QByteArray& icc) {
    // lcms2 reports malformed profiles through its log handler; we only want "no profile".
    static std::once_flag quiet;
    std::call_once(quiet,
                   [] { cmsSetLogErrorHandler([](cmsContext, cmsUInt32Number, const char*) {}); });
    if (icc.isEmpty()) {
        return nullptr;
    }
    return Profile(cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size())));
}

// These are x, y chromaticities for red, green and blue. Any code other than BT.2020 or Display P3
// gets BT.709's.
cmsCIExyYTRIPLE primariesFor(uint8_t primaries) {
    switch (primaries) {
    case Cicp::bt2020:
        return {{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}};
    case Cicp::displayP3:
        return {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
    default:
        return {{0.640, 0.330, 1}, {0.300, 0.600, 1}, {0.150, 0.060, 1}};
    }
}

Curve curveFor(uint8_t transfer) {
    switch (transfer) {
    case Cicp::linear:
        return Curve(cmsBuildGamma(nullptr, 1.0));
    case Cicp::pq:
    case Cicp::hlg: {
        // Tabulated, normalised so that the transfer's peak is 1.0.
        constexpr int points = 4096;
        std::vector<float> table(points);
        // Dividing by the decoded value at signal 1.0 (≈ 49.26 for PQ, ≈ 4.93 for HLG) puts the
        // table in 0..1. For example, PQ reference white 1.0 becomes ≈ 0.0203.
        const float peak =
            transfer == Cicp::pq ? color::pqToLinear(1.0f) : color::hlgToLinear(1.0f);
        for (int i = 0; i < points; ++i) {
            const float e = float(i) / float(points - 1);
            table[size_t(i)] =
                (transfer == Cicp::pq ? color::pqToLinear(e) : color::hlgToLinear(e)) / peak;
        }
        return Curve(cmsBuildTabulatedToneCurveFloat(nullptr, points, table.data()));
    }
    case Cicp::bt709:
    case 6:
    case 14:
    case 15: {
        // lcms2 parametric type 4 means Y = (aX + b)^g when X ≥ d, otherwise Y = cX. Here g =
        // 1/0.45, a = 1/1.099, b = 0.099/1.099, c = 1/4.5 and d = 0.081. Codes 6, 14 and 15 share
        // this curve with bt709.
        const double params[5] = {1.0 / 0.45, 1.0 / 1.099, 0.099 / 1.099, 1.0 / 4.5, 0.081};
        return Curve(cmsBuildParametricToneCurve(nullptr, 4, params));
    }
    default: {
        // The same type with sRGB's piecewise values. Every transfer code not listed above,
        // including srgbTransfer and unknown codes, gets this curve.
        const double params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        return Curve(cmsBuildParametricToneCurve(nullptr, 4, params));
    }
    }
}

} // namespace

std::optional<QString> description(const QByteArray& icc) {
    Profile profile = open(icc);
    if (!profile) {
        return std::nullopt;
    }
    // A null buffer asks for the size in bytes; zero means there is no description.
    const cmsUInt32Number length =
        cmsGetProfileInfo(profile.get(), cmsInfoDescription, "en", "US", nullptr, 0);
    if (length == 0) {
        return std::nullopt;
    }
    // Sized in wchar_t with one extra zero element, so the text stays terminated even when all
    // length bytes are filled.
    std::vector<wchar_t> text(length / sizeof(wchar_t) + 1, L'\0');
    cmsGetProfileInfo(profile.get(), cmsInfoDescription, "en", "US", text.data(), length);
    const QString name = QString::fromWCharArray(text.data()).trimmed();
    if (name.isEmpty()) {
        return std::nullopt;
    }
    return name;
}

// A missing or unreadable tag gives none. Any nonzero full-range flag becomes true.
std::optional<Cicp> cicp(const QByteArray& icc) {
    Profile profile = open(icc);
    if (!profile || !cmsIsTag(profile.get(), cmsSigcicpTag)) {
        return std::nullopt;
    }
    const auto* signal =
        static_cast<const cmsVideoSignalType*>(cmsReadTag(profile.get(), cmsSigcicpTag));
    if (!signal) {
        return std::nullopt;
    }
    return Cicp{signal->ColourPrimaries, signal->TransferCharacteristics,
                signal->MatrixCoefficients, signal->VideoFullRangeFlag != 0};
}

// Only the exact pairs below have names. Anything else, such as BT.709 primaries with PQ, gives
// none, and makeProfile then returns empty. Transfer codes 6, 14 and 15 count as videoGamma,
// alongside bt709.
std::optional<QString> colorSpaceName(const Cicp& c) {
    const bool srgbLike = c.transfer == Cicp::srgbTransfer;
    const bool videoGamma =
        c.transfer == Cicp::bt709 || c.transfer == 6 || c.transfer == 14 || c.transfer == 15;
    switch (c.primaries) {
    case Cicp::bt709:
        if (srgbLike) {
            return QStringLiteral("sRGB IEC61966-2.1");
        }
        if (videoGamma) {
            return QStringLiteral("ITU-R BT.709");
        }
        if (c.transfer == Cicp::linear) {
            return QStringLiteral("sRGB Linear");
        }
        break;
    case Cicp::displayP3:
        if (srgbLike) {
            return QStringLiteral("Display P3");
        }
        if (c.transfer == Cicp::pq) {
            return QStringLiteral("Display P3 PQ");
        }
        if (c.transfer == Cicp::hlg) {
            return QStringLiteral("Display P3 HLG");
        }
        if (c.transfer == Cicp::linear) {
            return QStringLiteral("Display P3 Linear");
        }
        break;
    case Cicp::bt2020:
        if (c.transfer == Cicp::pq) {
            return QStringLiteral("ITU-R BT.2100 PQ");
        }
        if (c.transfer == Cicp::hlg) {
            return QStringLiteral("ITU-R BT.2100 HLG");
        }
        if (videoGamma) {
            return QStringLiteral("ITU-R BT.2020");
        }
        if (c.transfer == Cicp::linear) {
            return QStringLiteral("ITU-R BT.2020 Linear");
        }
        break;
    default:
        break;
    }
    return std::nullopt;
}

namespace {

// The name becomes the single en-US entry of the description tag. The MLU is freed when text
// leaves scope.
void describe(cmsHPROFILE profile, const QString& name) {
    std::unique_ptr<cmsMLU, MluFree> text(cmsMLUalloc(nullptr, 1));
    cmsMLUsetWide(text.get(), "en", "US", name.toStdWString().c_str());
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text.get());
}

// Two passes: a null buffer asks for the size, then the second pass writes into a buffer of
// exactly that size. Any failure returns an empty array.
QByteArray save(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile, nullptr, &size) || size == 0) {
        return {};
    }
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) {
        return {};
    }
    return bytes;
}

} // namespace

QByteArray makeProfile(const Cicp& c) {
    const std::optional<QString> name = colorSpaceName(c);
    if (!name) {
        return {};
    }
    const cmsCIExyY white{0.3127, 0.3290, 1.0}; // D65
    const cmsCIExyYTRIPLE primaries = primariesFor(c.primaries);
    Curve curve = curveFor(c.transfer);
    if (!curve) {
        return {};
    }
    // All three channels share one curve, owned by curve and freed at the end of this function.
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    Profile profile(cmsCreateRGBProfile(&white, &primaries, curves));
    if (!profile) {
        return {};
    }
    describe(profile.get(), *name);
    // Only HDR code points get a cicp tag; SDR profiles rest on their curve and primaries.
    if (c.isHDR()) {
        // An RGB profile: identity matrix, full range, whatever the source's video signal was.
        cmsVideoSignalType signal{c.primaries, c.transfer, Cicp::identityMatrix, 1};
        cmsWriteTag(profile.get(), cmsSigcicpTag, &signal);
    }
    return save(profile.get());
}

// There is no name check here, so any transfer code gets a curve; unknown codes fall to curveFor's
// sRGB default.
QByteArray makeGreyProfile(uint8_t transfer) {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    Curve curve = curveFor(transfer);
    if (!curve) {
        return {};
    }
    Profile profile(cmsCreateGrayProfile(&white, curve.get()));
    if (!profile) {
        return {};
    }
    describe(profile.get(), QStringLiteral("Grey"));
    return save(profile.get());
}

QByteArray makeGammaProfile(double gamma, const std::optional<Chromaticities>& chromaticities,
                            bool grey, const QString& description) {
    // !(gamma > 0) also rejects NaN, since NaN fails every comparison; infinity is rejected
    // separately. So 0, −1 and NaN all return empty.
    if (!(gamma > 0) || !std::isfinite(gamma)) {
        return {};
    }
    // Without chromaticities, this uses D65 white with BT.709 primaries.
    const Chromaticities c = chromaticities.value_or(
        Chromaticities{0.3127, 0.3290, 0.640, 0.330, 0.300, 0.600, 0.150, 0.060});
    const cmsCIExyY white{c.whiteX, c.whiteY, 1.0};
    Curve curve(cmsBuildGamma(nullptr, gamma));
    // A white y that is zero or NaN is rejected here, before lcms2 is asked for the profile.
    if (!curve || !(c.whiteY > 0)) {
        return {};
    }
    Profile profile;
    if (grey) {
        profile.reset(cmsCreateGrayProfile(&white, curve.get()));
    } else {
        const cmsCIExyYTRIPLE primaries{
            {c.redX, c.redY, 1}, {c.greenX, c.greenY, 1}, {c.blueX, c.blueY, 1}};
        cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
        profile.reset(cmsCreateRGBProfile(&white, &primaries, curves));
    }
    if (!profile) {
        return {};
    }
    describe(profile.get(), description);
    return save(profile.get());
}

// Only the colour space signature is compared. Empty or unreadable data fits neither grey nor RGB.
bool fits(const QByteArray& icc, bool grey) {
    Profile profile = open(icc);
    if (!profile) {
        return false;
    }
    const cmsColorSpaceSignature space = cmsGetColorSpace(profile.get());
    return grey ? space == cmsSigGrayData : space == cmsSigRgbData;
}

// Explicit code points win; the ICC profile is parsed only when there are none.
std::optional<Cicp> effectiveCicp(const ColorDescription& color) {
    if (color.cicp) {
        return color.cicp;
    }
    return cicp(color.iccProfile);
}

} // namespace stillory::image::profiles
