#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "Fixtures.h"
#include "media/ImageError.h"
#include "media/VideoSource.h"

using namespace stillory;

namespace {

QString movie(const char* name) {
    return fixture(QStringLiteral("movies/") + name);
}

QString inspectionError(const char* name) {
    try {
        VideoSource::inspect(movie(name));
    } catch (const Error& error) {
        return error.message();
    }
    return QStringLiteral("inspected");
}

} // namespace

TEST(VideoSource, ReadsTheMovieInOrder) {
    const VideoSource m = VideoSource::inspect(movie("asset-bframes.mov"));
    EXPECT_EQ(m.sourceSize, QSizeF(160, 120));
    EXPECT_DOUBLE_EQ(m.duration, 2.0);
    EXPECT_DOUBLE_EQ(m.sourceFPS, 15.0);
    EXPECT_GT(m.sourceMbps, 0);
    EXPECT_EQ(m.sourceBytes, QFileInfo(movie("asset-bframes.mov")).size());
    EXPECT_FALSE(m.sourceIsHDR);
    EXPECT_FALSE(m.videoHasTransparency);
    // Samples arrive in decode order; the index is in presentation order, one per frame.
    const auto& times = m.frameIndex.times;
    ASSERT_EQ(times.size(), 30u);
    EXPECT_TRUE(std::adjacent_find(times.begin(), times.end(), std::greater_equal<>()) ==
                times.end());
    EXPECT_EQ(times.front(), MediaTime::zero());
    EXPECT_EQ(times[29], MediaTime::make(29, 15));
}

TEST(VideoSource, GeometryColourAndAlpha) {
    const struct {
        const char* file;
        QSizeF size;
        bool hdr;
        bool alpha;
    } cases[] = {
        {"asset-rotate-cw90.mov", {120, 160}, false, false},
        {"asset-rotate-180.mov", {160, 120}, false, false},
        {"asset-hlg.mov", {160, 120}, true, false},
        {"asset-pq.mov", {160, 120}, true, false},
        {"asset-2020-709.mov", {160, 120}, false, false},
        {"asset-prores4444.mov", {96, 64}, false, true},
        // 240 × 180 stored with 4:3 pixels: inspected at the shape it is shown in.
        {"odd-anamorphic.mov", {320, 180}, false, false},
    };
    for (const auto& c : cases) {
        const VideoSource m = VideoSource::inspect(movie(c.file));
        EXPECT_EQ(m.sourceSize, c.size) << c.file;
        EXPECT_EQ(m.sourceIsHDR, c.hdr) << c.file;
        EXPECT_EQ(m.videoHasTransparency, c.alpha) << c.file;
        // The transform puts the upright frame exactly onto the bounds.
        const QRectF mapped =
            m.geometry.transform.mapRect(QRectF(QPointF(0, 0), m.geometry.track.naturalSize));
        EXPECT_EQ(mapped, m.geometry.bounds) << c.file;
    }
    // A quarter turn clockwise: the stored top-left corner lands at the top-right.
    const VideoSource turned = VideoSource::inspect(movie("asset-rotate-cw90.mov"));
    EXPECT_EQ(turned.geometry.transform.map(QPointF(0, 0)), QPointF(120, 0));
    const VideoSource half = VideoSource::inspect(movie("asset-rotate-180.mov"));
    EXPECT_EQ(half.geometry.transform.map(QPointF(160, 120)), QPointF(0, 0));
}

TEST(VideoSource, EditListsAndVariableRates) {
    const VideoSource edited = VideoSource::inspect(movie("asset-editlist.mov"));
    for (const MediaTime& t : edited.frameIndex.times) {
        EXPECT_GE(t.seconds(), 0);
        EXPECT_LT(t.seconds(), edited.duration);
    }
    const VideoSource vfr = VideoSource::inspect(movie("asset-vfr.mov"));
    EXPECT_EQ(vfr.frameIndex.times.size(), 15u);
    EXPECT_LT(vfr.frameIndex.times.back().seconds(), vfr.duration);
}

// The same H.264 stream (90 frames at 30 fps, B-frames) in other containers: every frame
// indexed from 0 whatever the container's clock says, and the data rate that the QuickTime
// movie's sample table gives, estimated from the samples where the container states none.
TEST(VideoSource, OtherContainersIndexEveryFrameFromZero) {
    const VideoSource reference = VideoSource::inspect(movie("frames-h264-bframes.mov"));
    ASSERT_EQ(reference.frameIndex.times.size(), 90u);
    ASSERT_GT(reference.sourceMbps, 0);
    const struct {
        const char* file;
        size_t frames;
        bool sameStream;
    } cases[] = {
        {"frames-h264-ts.mts", 90, true}, // starts at 1.47 s, sound from 1.46 s
        {"frames-h264.mkv", 90, true},
        {"frames-h264.flv", 90, true},   // first frame at 0.067 s: B-frames delay it
        {"frames-h264.avi", 90, true},   // decode times only
        {"frames-mpeg2.mpg", 60, false}, // MPEG-2 program stream, starts at 0.53 s
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const VideoSource m = VideoSource::inspect(movie(c.file));
        const auto& times = m.frameIndex.times;
        ASSERT_EQ(times.size(), c.frames);
        EXPECT_EQ(times.front(), MediaTime::zero());
        EXPECT_NEAR(times.back().seconds(), double(c.frames - 1) / 30, 0.002);
        // FLV's header gives the last frame's end, which the B-frames delay by 0.067 s.
        EXPECT_NEAR(m.duration, double(c.frames) / 30, 0.07);
        EXPECT_NEAR(m.sourceFPS, 30, 0.01);
        EXPECT_EQ(m.sourceSize, QSizeF(320, 240));
        if (c.sameStream) {
            EXPECT_NEAR(m.sourceMbps, reference.sourceMbps, reference.sourceMbps * 0.05);
        } else {
            EXPECT_GT(m.sourceMbps, 0);
        }
    }
}

// Tags that only the container states (the ProRes frames say nothing) are the movie's colour.
TEST(VideoSource, ContainerColourTagsOutrankTheBitstreams) {
    const VideoSource m = VideoSource::inspect(movie("asset-prores-colr.mov"));
    EXPECT_EQ(m.color, (CropVideoColor{QStringLiteral("ITU_R_709_2"), QStringLiteral("ITU_R_709_2"),
                                       QStringLiteral("ITU_R_709_2")}));
}

TEST(VideoSource, FailuresAreSentences) {
    EXPECT_EQ(inspectionError("asset-audio-only.mov"), "This file has no readable video track.");
    EXPECT_EQ(inspectionError("frames-audio-only.m4a"), "This file has no readable video track.");
    EXPECT_EQ(inspectionError("asset-truncated.mov"), "This video frame could not be read.");
    EXPECT_EQ(inspectionError("asset-text.mov"),
              "The file “asset-text.mov” couldn’t be opened because it isn’t in a format "
              "Stillory can read.");
    // A raw stream has no frame times to index or seek by.
    EXPECT_EQ(inspectionError("frames-h264.h264"),
              "The file “frames-h264.h264” couldn’t be opened because it is a raw video stream "
              "without frame times; put it in a movie file (such as MP4 or MOV) first.");
    EXPECT_EQ(inspectionError("no-such.mov"),
              "The file “no-such.mov” couldn’t be opened because there is no such file.");
}

// A named pipe with no writer is refused at once instead of blocking the inspection.
TEST(VideoSource, RefusesWhatIsNotARegularFile) {
    QTemporaryDir tmp;
    const QString pipe = tmp.filePath("pipe.mov");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const std::pair<QString, const char*> cases[] = {
        {pipe, "The file “pipe.mov” couldn’t be opened because it isn’t a regular file."},
        {QStringLiteral("/dev/zero"),
         "The file “zero” couldn’t be opened because it isn’t a regular file."},
        {tmp.path(), "couldn’t be opened because it is a folder."},
    };
    for (const auto& [path, message] : cases) {
        try {
            VideoSource::inspect(path);
            ADD_FAILURE() << path.toStdString() << " inspected";
        } catch (const Error& error) {
            EXPECT_TRUE(error.message().endsWith(QString::fromUtf8(message)))
                << error.message().toStdString();
        }
    }
}
