#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "Fixtures.h"
#include "media/BorderDetection.h"
#include "media/ImageSource.h"
#include "platform/Error.h"

using namespace stillory;
using image::Bitmap;
using image::SampleFormat;

namespace {

QString borders(const char* name) {
    return fixture(QStringLiteral("borders/") + name);
}

// A grey picture filled with `level`, with `content` painted as a checker of 60 and 200.
Bitmap picture(int w, int h, int level, QRect content, int channels = 1) {
    Bitmap bitmap(w, h, channels, SampleFormat::uint8);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bitmap.row(y);
        for (int x = 0; x < w; ++x) {
            const bool inside = content.contains(x, y);
            for (int c = 0; c < channels; ++c) {
                row[x * channels + c] = uint8_t(inside ? ((x + y) % 2 ? 60 : 200) : level);
            }
        }
    }
    return bitmap;
}

} // namespace

// Made pictures show the rules: any flat colour, grain within the tolerance, one stray pixel
// ends a border, a picture of one colour says nothing.
TEST(BorderDetection, PicturesMadeInMemory) {
    struct Case {
        const char* name;
        Bitmap bitmap;
        CropMargins margins;
        bool flat;
    };
    Bitmap grainy = picture(40, 30, 20, QRect(0, 5, 40, 20));
    for (int y : {0, 1, 2, 3, 4, 25, 26, 27, 28, 29}) {
        for (int x = 0; x < 40; ++x) {
            grainy.row(y)[x] = uint8_t(20 + ((x * 7 + y) % 17) - 8); // +-8 levels
        }
    }
    Bitmap stray = picture(40, 30, 0, QRect(10, 10, 20, 10));
    stray.row(2)[35] = 90; // one pixel that differs keeps its row and column
    Bitmap sixteen(20, 10, 3, SampleFormat::uint16);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 20; ++x) {
            const uint16_t v = (x >= 4 && x < 16) ? uint16_t(x * 3000) : 0;
            for (int c = 0; c < 3; ++c) {
                std::memcpy(sixteen.row(y) + (x * 3 + c) * 2, &v, 2);
            }
        }
    }
    const Case cases[] = {
        {"black letterbox", picture(40, 30, 0, QRect(0, 5, 40, 20)), {0, 5, 0, 5}, false},
        {"grey windowbox", picture(40, 30, 128, QRect(3, 4, 30, 20)), {3, 4, 7, 6}, false},
        {"white", picture(40, 30, 255, QRect(1, 0, 38, 30)), {1, 0, 1, 0}, false},
        {"grain", grainy, {0, 5, 0, 5}, false},
        {"stray pixel", stray, {10, 2, 4, 10}, false},
        {"16-bit pillarbox", sixteen, {4, 0, 4, 0}, false},
        {"none", picture(40, 30, 0, QRect(0, 0, 40, 30)), {0, 0, 0, 0}, false},
        {"flat", picture(40, 30, 17, QRect()), {}, true},
        {"one pixel", picture(1, 1, 0, QRect()), {}, true},
        {"empty", Bitmap(), {}, true},
    };
    for (const Case& c : cases) {
        const PictureBorders found = BorderDetection::analyse(c.bitmap);
        EXPECT_EQ(found.margins, c.margins) << c.name;
        EXPECT_EQ(found.flat, c.flat) << c.name;
    }
}

// Movie crops keep even sizes by giving rows and columns back, never by cutting picture.
TEST(BorderDetection, EvenSizesKeepPicture) {
    struct Case {
        CropMargins margins;
        QSizeF size;
        int64_t multiple;
        CropMargins expected;
    };
    const Case cases[] = {
        {{0, 21, 0, 20}, {320, 180}, 2, {0, 20, 0, 20}}, // 139 high -> 140
        {{3, 0, 8, 0}, {320, 180}, 2, {3, 0, 7, 0}},     // the larger margin gives
        {{0, 0, 0, 0}, {321, 181}, 2, {0, 0, 1, 1}},     // nothing to give: as fullImage
        {{0, 21, 0, 20}, {320, 180}, 1, {0, 21, 0, 20}}, // images keep every pixel
        {{-4, 2, 0, 0}, {320, 180}, 2, {0, 2, 0, 0}},    // never padding
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BorderDetection::keepingPicture(c.margins, c.size, c.multiple), c.expected);
    }
}

// Under the narrow tolerance, grain is no border but clean bars are.
TEST(BorderDetection, PlainBarsIgnoreGrain) {
    Bitmap grainy = picture(40, 30, 20, QRect(0, 5, 40, 20));
    for (int x = 0; x < 40; ++x) {
        grainy.row(0)[x] = uint8_t(20 + (x % 2 ? 8 : -8));
    }
    const PictureBorders found = BorderDetection::analyse(grainy);
    EXPECT_EQ(found.margins, (CropMargins{0, 5, 0, 5}));
    EXPECT_EQ(found.plain, (CropMargins{0, 0, 0, 5}));
}

TEST(BorderDetection, SamplesCombineToTheLeastCrop) {
    const QSizeF size(320, 180);
    const PictureBorders bars{{0, 20, 0, 20}, false, {0, 20, 0, 20}};
    // Dim picture passes for border under the full tolerance only.
    const PictureBorders dark{{0, 30, 0, 26}, false, {0, 20, 0, 20}};
    const PictureBorders title{{0, 20, 0, 4}, false, {0, 20, 0, 4}};
    const PictureBorders black{{}, true, {}};
    // A dark frame or two and black frames change nothing; a caption keeps its rows.
    std::vector<PictureBorders> frames(10, bars);
    frames.push_back(dark);
    frames.push_back(black);
    ContentCrop crop = BorderDetection::combine(frames, size, 2);
    EXPECT_EQ(crop, (ContentCrop{{0, 20, 0, 20}, 11, false}));
    // A whole dark stretch, a third of the samples, still cuts nothing and says nothing.
    frames.insert(frames.end(), 5, dark);
    EXPECT_EQ(BorderDetection::combine(frames, size, 2), (ContentCrop{{0, 20, 0, 20}, 16, false}));
    // A caption keeps the bar it reaches into; most frames show that bar: it varies.
    frames.push_back(title);
    EXPECT_EQ(BorderDetection::combine(frames, size, 2), (ContentCrop{{0, 20, 0, 4}, 17, true}));
    // Half the movie with other bars: the least crop, and it says so.
    std::vector<PictureBorders> changing(6, bars);
    changing.insert(changing.end(), 6, PictureBorders{{0, 40, 0, 40}, false, {0, 40, 0, 40}});
    EXPECT_EQ(BorderDetection::combine(changing, size, 2), (ContentCrop{{0, 20, 0, 20}, 12, true}));
    EXPECT_EQ(BorderDetection::combine({black, black}, size, 2), (ContentCrop{{}, 0, false}));
}

TEST(BorderDetection, ImageFixtures) {
    struct Case {
        const char* name;
        CropMargins expected;
    };
    const Case cases[] = {
        {"letterbox.png", {0, 20, 0, 20}},   {"pillarbox.png", {40, 0, 40, 0}},
        {"windowbox.png", {40, 20, 40, 20}}, {"white.png", {7, 11, 13, 19}},
        {"coloured.png", {13, 5, 27, 15}},   {"transparent.png", {10, 10, 10, 10}},
        {"none.png", {0, 0, 0, 0}},          {"flat.png", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const ImageSource source = ImageSource::load(borders(c.name));
        EXPECT_EQ(BorderDetection::forPicture(source.image, 1).crop, c.expected) << c.name;
    }
    // Grain and JPEG noise: within one pixel of the bars, never into the picture.
    const ContentCrop grain =
        BorderDetection::forPicture(ImageSource::load(borders("grain.jpg")).image, 1);
    for (int64_t margin : {grain.crop.top, grain.crop.bottom}) {
        EXPECT_GE(margin, 19);
        EXPECT_LE(margin, 20);
    }
    EXPECT_EQ(grain.crop.left, 0);
    EXPECT_EQ(grain.crop.right, 0);
}

TEST(BorderDetection, MovieFixtures) {
    struct Case {
        const char* name;
        QSizeF size;
        CropMargins expected;
        bool varies;
    };
    const Case cases[] = {
        {"letterbox-1080.mp4", {1920, 1080}, {0, 140, 0, 140}, false},
        {"fade-dark.mp4", {320, 180}, {0, 20, 0, 20}, false},
        {"bars-change.mp4", {320, 180}, {0, 20, 0, 20}, true},
        {"title-card.mp4", {320, 180}, {0, 20, 0, 4}, true},
    };
    for (const Case& c : cases) {
        std::vector<double> progress;
        const ContentCrop crop = BorderDetection::forMovie(
            borders(c.name), c.size, {}, [&](double value) { progress.push_back(value); });
        EXPECT_EQ(crop.crop, c.expected) << c.name;
        EXPECT_EQ(crop.varies, c.varies) << c.name;
        EXPECT_GE(crop.samples, 6) << c.name;
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), 1.0);
    }
}

TEST(BorderDetection, MovieErrorsAndCancellation) {
    EXPECT_THROW(BorderDetection::forMovie(borders("letterbox.png.missing"), {320, 180}),
                 PlatformError);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(BorderDetection::forMovie(borders("fade-dark.mp4"), {320, 180}, stop.get_token()),
                 CancellationError);
}
