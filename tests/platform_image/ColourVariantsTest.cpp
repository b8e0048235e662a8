#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "Fixtures.h"
#include "platform/image/ColorProfiles.h"
#include "platform/image/HeifCodec.h"
#include "platform/image/JpegCodec.h"
#include "platform/image/PngCodec.h"
#include "platform/image/TiffCodec.h"

using namespace stillory::image;

// Files in the variants made by colour-variants.sh: CMYK with a CMYK profile, floating-point
// TIFF, TIFF directories that are not pages, PNG gAMA/cHRM and narrow-range cICP.

namespace {

QByteArray colourFixture(const char* name) {
    const QByteArray bytes = fixtureBytes(QStringLiteral("colour/") + name);
    if (bytes.isEmpty()) {
        ADD_FAILURE() << "missing fixture " << name;
    }
    return bytes;
}

std::span<const uint8_t> bytesOf(const QByteArray& data) {
    return {reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size())};
}

// Samples of one pixel as numbers: 0...255, 0...65535, or the half float's value.
std::vector<double> pixelAt(const Bitmap& bitmap, int x, int y) {
    std::vector<double> pixel;
    const uint8_t* bytes = bitmap.row(y) + size_t(x) * bitmap.bytesPerPixel();
    for (int c = 0; c < bitmap.channels(); ++c) {
        if (bitmap.format() == SampleFormat::uint8) {
            pixel.push_back(bytes[c]);
            continue;
        }
        uint16_t value;
        std::memcpy(&value, bytes + 2 * c, 2);
        pixel.push_back(bitmap.format() == SampleFormat::uint16 ? double(value)
                                                                : double(halfToFloat(value)));
    }
    return pixel;
}

void expectPixel(const Bitmap& bitmap, int x, int y, const std::vector<double>& expected,
                 double tolerance, const char* what) {
    const std::vector<double> actual = pixelAt(bitmap, x, y);
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t c = 0; c < expected.size(); ++c) {
        EXPECT_NEAR(actual[c], expected[c], tolerance)
            << what << " at " << x << "," << y << " channel " << c;
    }
}

// sRGB inks of the fixture profile in Display P3 (sRGB curve): cyan (0, 158, 224) and
// magenta (226, 0, 122) converted by the textbook matrices. The plain ink formula gives
// (0, 255, 255) and (255, 0, 255).
const std::vector<double> p3White{255, 255, 255};
const std::vector<double> p3Cyan{70, 156, 218};
const std::vector<double> p3Magenta{207, 44, 121};

} // namespace

TEST(CmykWithProfile, ConvertsThroughTheProfileIntoDisplayP3) {
    struct Case {
        const char* file;
        int cyanX;
        int magentaX; // -1: no magenta block
        double scale; // 257 for 16-bit results
    };
    const Case cases[] = {
        {"cmyk-profile.tif", 12, 20, 1},
        {"cmyk-profile16.tif", 12, 20, 257},
        {"cmyk-profile.jpg", 24, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray bytes = colourFixture(c.file);
        const bool jpeg = QByteArray(c.file).endsWith(".jpg");
        QByteArray named;
        DecodedImage decoded;
        if (jpeg) {
            jpeg::Decoded d = jpeg::decode(bytesOf(bytes));
            decoded = d.image;
            named = d.embeddedProfile;
        } else {
            decoded = tiff::decode(bytesOf(bytes));
            named = decoded.convertedFrom;
        }
        const Bitmap& bitmap = decoded.bitmap;
        ASSERT_EQ(bitmap.channels(), 3);
        // The result carries the RGB profile it is in, never the CMYK one.
        EXPECT_TRUE(profiles::fits(bitmap.color.iccProfile, false));
        EXPECT_EQ(profiles::description(bitmap.color.iccProfile), QStringLiteral("Display P3"));
        EXPECT_EQ(profiles::description(named), QStringLiteral("Stillory Test CMYK"));
        const double tolerance = 4 * c.scale;
        auto scaled = [&](std::vector<double> v) {
            for (double& x : v) {
                x *= c.scale;
            }
            return v;
        };
        expectPixel(bitmap, 2, 4, scaled(p3White), tolerance, "paper");
        expectPixel(bitmap, c.cyanX, 4, scaled(p3Cyan), tolerance, "cyan");
        if (c.magentaX >= 0) {
            expectPixel(bitmap, c.magentaX, 4, scaled(p3Magenta), tolerance, "magenta");
        }
    }
}

TEST(CmykWithProfile, AlphaIsCarriedAlong) {
    const Bitmap bitmap = tiff::decode(bytesOf(colourFixture("cmyka-profile.tif"))).bitmap;
    ASSERT_EQ(bitmap.channels(), 4);
    std::vector<double> cyan = p3Cyan;
    cyan.push_back(128);
    expectPixel(bitmap, 12, 4, cyan, 4, "cyan at half alpha");
    // Fully transparent: the colour is whatever the ink gives, the alpha 0.
    EXPECT_EQ(pixelAt(bitmap, 20, 4)[3], 0);
}

TEST(CmykWithProfile, HeifKeepsNoProfileThatIsNotRgb) {
    const DecodedImage decoded = heif::decode(bytesOf(colourFixture("cmyk-profile.heic")));
    EXPECT_TRUE(decoded.bitmap.color.iccProfile.isEmpty());
}

TEST(TiffVariants, FloatingPointIsLightAndHdrBeyondOne) {
    struct Case {
        const char* file;
        SampleFormat format;
        float headroom;
        std::vector<double> left;
        std::vector<double> right;
        double tolerance;
        std::optional<QString> profile; // the file's profile, kept or converted out of
    };
    const std::optional<QString> untagged;
    const QString p3 = QStringLiteral("Display P3");
    // 2 and 0.5 under the P3 profile's 2.2 gamma are 2^2.2 and 0.5^2.2 in linear light.
    const double p3Two = 4.5948;
    const double p3Half = 0.2176;
    const Case cases[] = {
        // Within 0...1: 16-bit on the sRGB curve (0.214041 linear is 0.5 encoded) ...
        {"float-sdr.tif",
         SampleFormat::uint16,
         1.0f,
         {65535, 32768, 0},
         {48194, 48194, 48194},
         40,
         untagged},
        // ... or as they are under the file's profile.
        {"float-sdr-p3.tif",
         SampleFormat::uint16,
         1.0f,
         {65535, 32768, 0},
         {32768, 32768, 32768},
         1,
         p3},
        // Beyond 1: linear half floats, alpha kept.
        {"float-hdr.tif",
         SampleFormat::float16,
         4.0f,
         {4, 1, 0.5, 1},
         {0.25, 0.25, 0.25, 0.5},
         0.001,
         untagged},
        {"float-hdr-zip.tif",
         SampleFormat::float16,
         4.0f,
         {4, 1, 0.5, 1},
         {0.25, 0.25, 0.25, 0.5},
         0.001,
         untagged},
        // Half-float grey becomes RGB for the HDR paths.
        {"float-hdr-half.tif",
         SampleFormat::float16,
         2.0f,
         {2, 2, 2},
         {0.5, 0.5, 0.5},
         0.001,
         untagged},
        // Converted out of the file's profile; white stays white.
        {"float-p3.tif",
         SampleFormat::float16,
         float(p3Two),
         {p3Two, p3Two, p3Two},
         {p3Half, p3Half, p3Half},
         0.03,
         p3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const DecodedImage decoded = tiff::decode(bytesOf(colourFixture(c.file)));
        const Bitmap& bitmap = decoded.bitmap;
        ASSERT_EQ(bitmap.size(), QSize(16, 8));
        EXPECT_EQ(bitmap.format(), c.format);
        EXPECT_NEAR(bitmap.headroom, c.headroom, c.tolerance);
        if (c.format == SampleFormat::float16) {
            EXPECT_EQ(bitmap.color.cicp,
                      (Cicp{Cicp::bt709, Cicp::linear, Cicp::identityMatrix, true}));
            EXPECT_TRUE(bitmap.color.iccProfile.isEmpty());
            EXPECT_EQ(profiles::description(decoded.convertedFrom), c.profile);
        } else {
            EXPECT_FALSE(bitmap.color.cicp);
            EXPECT_EQ(profiles::description(bitmap.color.iccProfile), c.profile);
        }
        expectPixel(bitmap, 1, 3, c.left, c.tolerance, "left");
        expectPixel(bitmap, 14, 3, c.right, c.tolerance, "right");
    }
}

TEST(TiffVariants, OnlyFullResolutionDirectoriesArePages) {
    const std::pair<const char*, int> cases[] = {
        {"thumb.tif", 1}, {"thumb-first.tif", 1}, {"subifd.tif", 1},
        {"mask.tif", 1},  {"two-pages.tif", 2},
    };
    for (const auto& [file, pages] : cases) {
        SCOPED_TRACE(file);
        const QByteArray bytes = colourFixture(file);
        EXPECT_EQ(tiff::countImages(bytesOf(bytes)), pages);
        if (pages == 1) {
            // The page itself, not its thumbnail: 16 x 8 and red.
            const DecodedImage decoded = tiff::decode(bytesOf(bytes));
            ASSERT_EQ(decoded.bitmap.size(), QSize(16, 8));
            expectPixel(decoded.bitmap, 3, 3, {255, 0, 0}, 0, "page");
        }
    }
}

TEST(PngColour, GammaAndChromaticitiesBecomeANamedProfile) {
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"gamma18.png", QStringLiteral("RGB, gamma 1.8")},
        {"gamma18-grey.png", QStringLiteral("Grey, gamma 1.8")},
        {"gamma18-p3.png", QStringLiteral("Custom RGB, gamma 1.8")},
        // 1/2.2 over sRGB's chromaticities is what sRGB files say: no profile of our making.
        {"gamma22-chrm.png", std::nullopt},
    };
    for (const auto& [file, name] : cases) {
        SCOPED_TRACE(file);
        const DecodedImage decoded = png::decode(bytesOf(colourFixture(file)));
        const Bitmap& bitmap = decoded.bitmap;
        EXPECT_EQ(profiles::description(bitmap.color.iccProfile), name);
        if (name) {
            EXPECT_TRUE(profiles::fits(bitmap.color.iccProfile, bitmap.isGrey()));
        }
        // The samples are the file's; the profile says how to show them.
        expectPixel(bitmap, 5, 5,
                    bitmap.isGrey() ? std::vector<double>{100} : std::vector<double>{128, 64, 200},
                    0, "samples");
    }
}

TEST(PngColour, NarrowRangeCicpIsSpreadToFullRange) {
    struct Case {
        const char* file;
        double black, white, middle;
    };
    // 126 in 16...235 is 110/219 of the way: 128 of 255, 32917 of 65535.
    const Case cases[] = {{"narrow-srgb.png", 0, 255, 128}, {"narrow-pq.png", 0, 65535, 32917}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Bitmap bitmap = png::decode(bytesOf(colourFixture(c.file))).bitmap;
        ASSERT_TRUE(bitmap.color.cicp);
        EXPECT_TRUE(bitmap.color.cicp->fullRange);
        expectPixel(bitmap, 2, 1, {c.black, c.black, c.black}, 0, "black");
        expectPixel(bitmap, 12, 1, {c.white, c.white, c.white}, 0, "white");
        expectPixel(bitmap, 2, 4, {c.middle, c.middle, c.middle}, 0, "middle");
    }
}
