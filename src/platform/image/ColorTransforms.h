#pragma once

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/image/Bitmap.h"

// Conversions between colour spaces through lcms2, for what the codecs and the exporter must
// turn into another space: fill colours, CMYK pixels, floating-point pixels.
namespace stillory::image::transforms {

// An sRGB colour (components 0...1) in the space of pixels described by `color`: through
// the embedded profile when it fits, else through a profile made for the code points;
// untagged RGB is sRGB already. A grey space gets the colour's luminance in its own
// encoding (untagged grey has the sRGB curve), in all three components.
std::array<float, 3> fromSrgb(const std::array<float, 3>& srgb, const ColorDescription& color,
                              bool grey);

// The RGB space CMYK pixels are converted into: Display P3 holds the printable gamut that
// sRGB clips (saturated cyans and greens).
QByteArray cmykTargetProfile();

// Converts rows of interleaved CMYK (8 or 16 bits per sample, optionally followed by an
// alpha sample that is copied) into RGB(A) of the same depth in cmykTargetProfile(), through
// the file's CMYK profile. `inverted` is the Adobe JPEG convention (255 = no ink).
class CmykConverter {
public:
    // Throws CodecError when the profile is not a usable CMYK profile.
    CmykConverter(const QByteArray& cmykProfile, int bytesPerSample, bool alpha, bool inverted);
    ~CmykConverter();
    CmykConverter(const CmykConverter&) = delete;
    CmykConverter& operator=(const CmykConverter&) = delete;

    void convert(const void* cmyk, void* rgb, size_t pixels) const;

private:
    void* m_transform = nullptr;
};

// Converts rows of TIFF CIELab (L unsigned, a and b signed: 8 bits, or 16 bits with a and b
// in 1/256; optionally followed by an alpha sample that is copied) into sRGB of the same depth.
// The Lab values are relative to `white` (CIE xy; D50 is what TIFF writers mean when they
// name none), adapted to sRGB's D65 white so that neutrals stay neutral.
class LabConverter {
public:
    // Throws CodecError when lcms2 cannot build the transform.
    LabConverter(double whiteX, double whiteY, int bytesPerSample, bool alpha);
    ~LabConverter();
    LabConverter(const LabConverter&) = delete;
    LabConverter& operator=(const LabConverter&) = delete;

    void convert(const void* lab, void* rgb, size_t pixels) const;

private:
    void* m_transform = nullptr;
    int m_bytesPerSample;
    bool m_alpha;
};

// Whether `icc` is a CMYK profile lcms2 can read.
bool isCmykProfile(const QByteArray& icc);

// Converts interleaved float samples (1 or 3 colours, then an optional alpha that is kept)
// encoded in `profile` into linear light with the same white and BT.709 primaries (linear
// grey for grey), in place and without clipping. Returns false when lcms2 cannot do it.
bool floatToLinear709(const QByteArray& profile, float* samples, size_t pixels, int colors,
                      bool alpha);

} // namespace stillory::image::transforms
