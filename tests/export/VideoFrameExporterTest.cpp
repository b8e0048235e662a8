#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "FrameIndexReader.h"
#include "Fixtures.h"
#include "export/ImageExporter.h"
#include "export/VideoFrameExporter.h"
#include "media/VideoSource.h"

using namespace stillory;

namespace {

QString movie(const char* name) { return fixture(QStringLiteral("movies/") + name); }

} // namespace

TEST(VideoFrameExporter, GrabsTheExactFrameUpright) {
    const struct {
        const char* file;
        QSize size;
        std::vector<size_t> frames;
    } cases[] = {
        {"frames-h264-bframes.mov", {320, 240}, {0, 1, 13, 29, 30, 31}},
        {"frames-h264-rot90.mov", {240, 320}, {2, 31}},
        {"frames-hevc-opengop.mov", {320, 240}, {23, 24, 25}},
    };
    for (const auto& c : cases) {
        const VideoSource m = VideoSource::inspect(movie(c.file));
        for (size_t k : c.frames) {
            ASSERT_LT(k, m.frameIndex.times.size()) << c.file;
            const ImageSource frame = VideoFrameExporter::image(movie(c.file), m.frameIndex.times[k]);
            EXPECT_EQ(frame.image.size(), c.size) << c.file;
            EXPECT_EQ(readFrameIndex(frame.image), std::optional<int>(int(k)))
                << c.file << " frame " << k;
            EXPECT_EQ(frame.type, ImageSource::png);
            EXPECT_EQ(frame.bytes, 0);
        }
    }
}

TEST(VideoFrameExporter, HdrFramesStayHdrThroughTheImageExporter) {
    QTemporaryDir dir;
    for (const char* file : {"frames-hevc-hlg.mov", "frames-hevc-pq.mov"}) {
        const VideoSource m = VideoSource::inspect(movie(file));
        const ImageSource frame = VideoFrameExporter::image(movie(file), m.frameIndex.times[5]);
        EXPECT_TRUE(frame.isHDR()) << file;
        EXPECT_EQ(frame.image.bitsPerComponent(), 16) << file;
        const QString png = dir.filePath(QStringLiteral("frame.png"));
        ImageEncodingSettings settings;
        ImageExporter::exportImage(frame, png, QRectF(10, 10, 200, 100), settings);
        const ImageSource written = ImageSource::load(png);
        EXPECT_TRUE(written.isHDR()) << file;
        EXPECT_EQ(written.colorProfileName, frame.colorProfileName) << file;
    }
}

TEST(VideoFrameExporter, Cancelled) {
    const VideoSource m = VideoSource::inspect(movie("frames-h264-bframes.mov"));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(VideoFrameExporter::image(movie("frames-h264-bframes.mov"), m.frameIndex.times[3],
                                           stop.get_token()),
                 CancellationError);
}
