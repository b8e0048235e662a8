// What an exported movie holds beyond its pictures: HDR fill levels and metadata, key frame
// placement, and where its timeline ends.

extern "C" {
#include <libavformat/avformat.h>
}

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Fixtures.h"
#include "FrameIndexReader.h"
#include "export/VideoExporter.h"
#include "platform/media/ImageGenerator.h"

using namespace stillory;

namespace {

QString movie(const char* name) {
    return fixture(QStringLiteral("movies/") + name);
}

QJsonObject probe(const QStringList& arguments) {
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), QStringList{"-v", "error", "-of", "json"} + arguments);
    ffprobe.waitForFinished(60000);
    return QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
}

// The side data of the video stream (container atoms) or of its first frame (stream SEI).
QJsonArray streamSideData(const QString& path) {
    return probe({"-select_streams", "v:0", "-show_streams", path})["streams"]
        .toArray()
        .at(0)["side_data_list"]
        .toArray();
}

QJsonArray firstFrameSideData(const QString& path) {
    return probe({"-select_streams", "v:0", "-show_frames", "-read_intervals", "%+#1",
                  path})["frames"]
        .toArray()
        .at(0)["side_data_list"]
        .toArray();
}

QJsonObject sideData(const QJsonArray& list, const QString& type) {
    for (const QJsonValue item : list) {
        if (item["side_data_type"].toString() == type) {
            return item.toObject();
        }
    }
    return {};
}

// The first frame's 10-bit samples (Y, Cb, Cr) at a luma position, as stored.
std::array<int, 3> sampleAt(const QString& path, int x, int y) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo",
                            "-pix_fmt", "yuv420p10le", "-"});
    ffmpeg.waitForFinished(60000);
    const QByteArray raw = ffmpeg.readAllStandardOutput();
    const QJsonObject stream = probe({"-select_streams", "v:0", "-show_streams", path})["streams"]
                                   .toArray()
                                   .at(0)
                                   .toObject();
    const int width = stream["width"].toInt();
    const int height = stream["height"].toInt();
    const auto at = [&](qsizetype sampleIndex) {
        if ((sampleIndex + 1) * 2 > raw.size()) {
            return -1;
        }
        return int(uchar(raw[sampleIndex * 2])) | int(uchar(raw[sampleIndex * 2 + 1])) << 8;
    };
    const qsizetype luma = qsizetype(width) * height;
    const qsizetype chroma = luma / 4;
    const qsizetype c = qsizetype(y / 2) * (width / 2) + x / 2;
    return {at(qsizetype(y) * width + x), at(luma + c), at(luma + chroma + c)};
}

// The 10-bit limited-range code of a signal value (0...1).
int limitedCode(double signal) {
    return int(std::lround(64 + 876 * signal));
}

// ST 2084 for a luminance in cd/m², computed here on its own.
double pqSignal(double nits) {
    const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
    const double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
    const double p = std::pow(nits / 10000, m1);
    return std::pow((c1 + c2 * p) / (1 + c3 * p), m2);
}

struct Packet {
    double time = 0;
    bool key = false;
    std::vector<int> vclTypes; // the NAL unit types of its coded slices
};

// The video packets with the NAL types of their slices (length-prefixed, as MOV stores them).
std::vector<Packet> videoPackets(const QString& path, bool* hevc) {
    std::vector<Packet> packets;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) {
        return packets;
    }
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVStream* stream = index >= 0 ? format->streams[index] : nullptr;
    const AVCodecParameters* p = stream ? stream->codecpar : nullptr;
    *hevc = p && p->codec_id == AV_CODEC_ID_HEVC;
    int lengthSize = 4;
    if (p && *hevc && p->extradata_size > 21) {
        lengthSize = (p->extradata[21] & 3) + 1;
    } else if (p && p->extradata_size > 4) {
        lengthSize = (p->extradata[4] & 3) + 1;
    }
    AVPacket* packet = av_packet_alloc();
    while (stream && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index) {
            Packet info;
            info.time = double(packet->pts) * av_q2d(stream->time_base);
            info.key = packet->flags & AV_PKT_FLAG_KEY;
            for (int pos = 0; pos + lengthSize < packet->size;) {
                int length = 0;
                for (int i = 0; i < lengthSize; ++i) {
                    length = length << 8 | packet->data[pos + i];
                }
                pos += lengthSize;
                if (length <= 0 || pos + length > packet->size) {
                    break;
                }
                const int type = *hevc ? (packet->data[pos] >> 1) & 0x3f : packet->data[pos] & 0x1f;
                if (*hevc ? type < 32 : (type >= 1 && type <= 5)) {
                    info.vclTypes.push_back(type);
                }
                pos += length;
            }
            packets.push_back(info);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return packets;
}

class VideoExporterOutputTest : public testing::Test {
protected:
    QTemporaryDir dir;
    QString out(const char* name) const { return dir.filePath(QLatin1String(name)); }
};

} // namespace

// White padding in an HDR export stands at SDR reference white (203 cd/m²), not at the
// format's peak: PQ signal about 0.58, HLG 0.75; neutral chroma.
TEST_F(VideoExporterOutputTest, HdrPaddingIsReferenceWhite) {
    const struct {
        const char* name;
        const char* source;
        int luma;
    } cases[] = {
        {"pq", "export-pq-sei.mov", limitedCode(pqSignal(203))},
        {"hlg", "asset-hlg.mov", limitedCode(0.75)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = out(c.name);
        VideoExporter::exportMovie(movie(c.source), path, QRectF(-20, 0, 180, 120),
                                   {EncodingSettings::Codec::hevc, 2}, ImageBackground{1, 1, 1});
        const std::array<int, 3> padding = sampleAt(path, 6, 60);
        EXPECT_NEAR(padding[0], c.luma, 2);
        EXPECT_NEAR(padding[1], 512, 2);
        EXPECT_NEAR(padding[2], 512, 2);
    }
    EXPECT_EQ(limitedCode(pqSignal(203)), 573); // PQ 0.5807
}

// Mastering display and light levels that only the source's HEVC stream carries (SEI) reach
// both the exported stream's SEI and its container (mdcv, clli).
TEST_F(VideoExporterOutputTest, CarriesHdr10MetadataFoundOnlyInTheStream) {
    const QString source = movie("export-pq-sei.mov");
    ASSERT_TRUE(streamSideData(source).isEmpty()) << "the fixture's container has no HDR atoms";
    ASSERT_FALSE(sideData(firstFrameSideData(source), "Mastering display metadata").isEmpty());

    const QString exported = out("hdr10.mov");
    VideoExporter::exportMovie(source, exported, QRectF(0, 0, 160, 120),
                               {EncodingSettings::Codec::hevc, 1}, {});
    for (const QJsonArray& list : {streamSideData(exported), firstFrameSideData(exported)}) {
        const QJsonObject mastering = sideData(list, "Mastering display metadata");
        EXPECT_EQ(mastering["green_x"].toString(), "8500/50000");
        EXPECT_EQ(mastering["green_y"].toString(), "39850/50000");
        EXPECT_EQ(mastering["blue_x"].toString(), "6550/50000");
        EXPECT_EQ(mastering["red_x"].toString(), "35400/50000");
        EXPECT_EQ(mastering["red_y"].toString(), "14600/50000");
        EXPECT_EQ(mastering["white_point_y"].toString(), "16450/50000");
        EXPECT_EQ(mastering["max_luminance"].toString(), "40000000/10000");
        EXPECT_EQ(mastering["min_luminance"].toString(), "50/10000");
        const QJsonObject light = sideData(list, "Content light level metadata");
        EXPECT_EQ(light["max_content"].toInt(), 800);
        EXPECT_EQ(light["max_average"].toInt(), 300);
    }
}

// A variable-frame-rate source (10 fps, then 30 fps; 3.000 s): key frames no more than 2 s
// apart in time, each one an IDR picture (a clean seek point), and the movie ends where the
// source ends.
TEST_F(VideoExporterOutputTest, KeyFramesByTimeAndTheTimelineEndsWithTheSource) {
    const QString source = movie("export-vfr.mov");
    const double sourceDuration =
        probe({"-show_format", source})["format"].toObject()["duration"].toString().toDouble();
    ASSERT_EQ(sourceDuration, 3.0);
    for (const auto codec : {EncodingSettings::Codec::h264, EncodingSettings::Codec::hevc}) {
        const bool wantHevc = codec == EncodingSettings::Codec::hevc;
        SCOPED_TRACE(wantHevc ? "hevc" : "h264");
        const QString exported = out(wantHevc ? "vfr-hevc.mov" : "vfr-h264.mov");
        VideoExporter::exportMovie(source, exported, QRectF(0, 0, 160, 120), {codec, 1}, {});

        const QJsonObject info = probe({"-show_format", "-show_streams", exported});
        EXPECT_EQ(info["format"].toObject()["duration"].toString().toStdString(), "3.000000");
        EXPECT_EQ(info["streams"].toArray().at(0)["duration"].toString().toStdString(), "3.000000");

        bool hevc = false;
        const std::vector<Packet> packets = videoPackets(exported, &hevc);
        EXPECT_EQ(hevc, wantHevc);
        ASSERT_EQ(packets.size(), 40u);
        std::vector<double> keys;
        double last = 0;
        for (const Packet& packet : packets) {
            last = std::max(last, packet.time);
            if (!packet.key) {
                continue;
            }
            keys.push_back(packet.time);
            ASSERT_FALSE(packet.vclTypes.empty());
            for (int type : packet.vclTypes) {
                // IDR_W_RADL or IDR_N_LP in HEVC, IDR in H.264: nothing before it is needed.
                EXPECT_TRUE(hevc ? type == 19 || type == 20 : type == 5)
                    << "NAL type " << type << " at " << packet.time;
            }
        }
        std::sort(keys.begin(), keys.end());
        ASSERT_FALSE(keys.empty());
        EXPECT_EQ(keys.front(), 0.0);
        keys.push_back(last);
        for (size_t i = 1; i < keys.size(); ++i) {
            EXPECT_LE(keys[i] - keys[i - 1], 2.0 + 1e-9) << "before " << keys[i];
        }
    }
}

// A transport stream's clock starts at 1.47 s (its sound 5 ms earlier): the export starts at
// its first frame, with the sound where it was beside the picture.
TEST_F(VideoExporterOutputTest, MoviesWhoseClockDoesNotStartAtZeroExportFromTheirFirstFrame) {
    const QString exported = out("ts.mov");
    VideoExporter::exportMovie(movie("frames-h264-ts.mts"), exported, QRectF(0, 0, 320, 240),
                               {EncodingSettings::Codec::h264, 2}, {});
    const QJsonObject info = probe({"-show_format", "-show_streams", "-count_frames", exported});
    const QJsonArray streams = info["streams"].toArray();
    ASSERT_EQ(streams.size(), 2);
    const QJsonObject video = streams.at(0).toObject();
    const QJsonObject audio = streams.at(1).toObject();
    ASSERT_EQ(video["codec_type"].toString(), "video");
    EXPECT_EQ(video["start_time"].toString().toStdString(), "0.000000");
    EXPECT_EQ(video["nb_read_frames"].toString().toInt(), 90);
    EXPECT_NEAR(video["duration"].toString().toDouble(), 3.0, 0.001);
    // The sound's first packet stays 5 ms ahead of the picture (an edit list cuts it).
    ASSERT_EQ(audio["codec_type"].toString(), "audio");
    const QJsonArray audioPackets =
        probe({"-select_streams", "a:0", "-show_entries", "packet=pts_time", "-read_intervals",
               "%+#1", exported})["packets"]
            .toArray();
    ASSERT_FALSE(audioPackets.isEmpty());
    EXPECT_NEAR(audioPackets.at(0)["pts_time"].toString().toDouble(), -0.0053, 0.001);
    EXPECT_NEAR(info["format"].toObject()["duration"].toString().toDouble(), 3.0, 0.04);

    ImageGenerator frames(exported);
    for (int frame : {0, 1, 45, 89}) {
        EXPECT_EQ(readFrameIndex(frames.image(MediaTime::make(frame, 30))), frame);
    }
}
