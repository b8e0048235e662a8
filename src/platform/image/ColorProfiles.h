#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include "platform/image/Bitmap.h"

// ICC profiles over lcms2, and the names of the colour spaces that files declare.
namespace stillory::image::profiles {

// The profile's description ("Display P3", "sRGB IEC61966-2.1", …); none when the data is
// not a readable profile or has no description.
std::optional<QString> description(const QByteArray& icc);

// The profile's cicp tag, when it carries one (how PQ and HLG profiles say what they are).
std::optional<Cicp> cicp(const QByteArray& icc);

// The readable name of a colour space given by code points; none when we have no name.
std::optional<QString> colorSpaceName(const Cicp& cicp);

// An RGB profile for the code points, described by colorSpaceName and carrying a cicp tag
// for PQ and HLG. Empty when the code points name no space we can describe.
QByteArray makeProfile(const Cicp& cicp);

// The colour of `bitmap` as one description: its cicp, else its profile's cicp tag.
std::optional<Cicp> effectiveCicp(const ColorDescription& color);

// Whether `icc` is a readable profile for grey or RGB samples (a CMYK profile on RGB data,
// or an RGB profile on grey data, describes nothing the pixels hold).
bool fits(const QByteArray& icc, bool grey);

// A grey profile with the transfer of the code points (the sRGB curve when unknown).
QByteArray makeGreyProfile(uint8_t transfer);

// Chromaticities of a white point and three primaries, as PNG's cHRM gives them.
struct Chromaticities {
    double whiteX, whiteY, redX, redY, greenX, greenY, blueX, blueY;
};

// A profile for a pure power-law encoding (PNG gAMA: `gamma` is the decoding exponent,
// 1.8 for a gAMA of 1/1.8) with the given chromaticities (sRGB's when none), named
// `description`. Empty when lcms2 cannot build it (degenerate primaries).
QByteArray makeGammaProfile(double gamma, const std::optional<Chromaticities>& chromaticities,
                            bool grey, const QString& description);

} // namespace stillory::image::profiles
