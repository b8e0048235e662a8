/*
 * Reads samples from fixture movies with StoredSampleReader and compares them with what ffprobe,
 * run as a process, lists for the same stream. readAll drains a reader, checking each sample
 * against the AVPacket the reader exposes alongside it, and checks that after the last sample
 * there is no packet and next() stays empty. The tests cover packets an edit list discards,
 * B-frame decode order and files cut short, which end without completing.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

extern "C" {
#include <libavcodec/packet.h>
}

#include "Fixtures.h"
#include "platform/media/StoredSampleReader.h"

using namespace stillory;

namespace {

QString movie(const char* name) {
    return fixture(QStringLiteral("movies/") + name);
}

// What ffprobe reads for one stream: every packet's flags ("K_", "_D", …).
QStringList probedFlags(const QString& path, int stream) {
    // ffprobe has to be on the path; it prints one CSV line of packet flags per packet of the
    // stream.
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-select_streams", QString::number(stream),
                            "-show_entries", "packet=flags", "-of", "csv=p=0", path});
    // Waits with no timeout; empty lines are dropped so the list has one entry per packet.
    probe.waitForFinished(-1);
    return QString::fromLatin1(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

struct Read {
    std::vector<StoredSample> samples;
    bool completed = false;
};

Read readAll(const MediaAsset& asset, const MediaTrack& track) {
    StoredSampleReader reader(asset, track);
    Read read;
    while (std::optional<StoredSample> sample = reader.next()) {
        // The packet belongs to the sample just returned; its stream and size must match that
        // sample.
        const auto* packet = static_cast<const AVPacket*>(reader.nativePacket());
        EXPECT_NE(packet, nullptr);
        if (packet) {
            EXPECT_EQ(packet->stream_index, track.trackIndex);
            EXPECT_EQ(packet->size, sample->size);
        }
        read.samples.push_back(*sample);
    }
    // Once the samples run out there is no packet, and a further next() still returns nothing.
    EXPECT_EQ(reader.nativePacket(), nullptr);
    EXPECT_FALSE(reader.next());
    read.completed = reader.completed();
    return read;
}

} // namespace

// Samples as ffprobe lists them, less those an edit list discards; other tracks never appear.
TEST(StoredSampleReader, ReadsTheTracksSamplesAsStored) {
    const struct {
        const char* file;
        int track;
        int discarded; // as the fixture was made; checked against ffprobe's flags
    } cases[] = {
        {"asset-bframes.mov", 0, 0},
        {"asset-editlist.mov", 0, 8},
        {"asset-two-audio.mov", 0, 0},
        {"asset-two-audio.mov", 2, 1}, // AAC priming behind an edit list
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " track " << c.track);
        const auto asset = MediaAsset::open(movie(c.file));
        const QStringList flags = probedFlags(asset->path(), c.track);
        // Keeps the flag lines with no 'D' (discarded); the difference must equal the case's
        // discarded count, for example 8 for asset-editlist.mov.
        const QStringList kept = flags.filter(QRegularExpression("^[^D]*$"));
        ASSERT_GT(kept.size(), 0);
        EXPECT_EQ(flags.size() - kept.size(), c.discarded);
        const Read read = readAll(*asset, asset->allTracks()[size_t(c.track)]);
        EXPECT_TRUE(read.completed);
        ASSERT_EQ(read.samples.size(), size_t(kept.size()));
        for (qsizetype i = 0; i < kept.size(); ++i) {
            // Kept packets and samples line up one to one, so the key flag is compared by
            // position.
            EXPECT_EQ(read.samples[size_t(i)].isKeyFrame, kept[i].contains('K')) << i;
        }
        for (const StoredSample& sample : read.samples) {
            EXPECT_GE(sample.presentationTime, MediaTime::zero()) << "outside the edit";
            EXPECT_GT(sample.size, 0);
        }
    }
}

TEST(StoredSampleReader, BFramesComeInDecodeOrder) {
    const auto asset = MediaAsset::open(movie("asset-bframes.mov"));
    const Read read = readAll(*asset, asset->allTracks()[0]);
    ASSERT_EQ(read.samples.size(), 30u);
    int reordered = 0;
    std::vector<MediaTime> keyTimes;
    for (size_t i = 0; i < read.samples.size(); ++i) {
        const StoredSample& sample = read.samples[i];
        // Every sample lasts 1/15 s; decode times strictly rise while presentation times may fall
        // back, which reordered counts.
        EXPECT_EQ(sample.duration, MediaTime::make(1, 15));
        EXPECT_LE(sample.decodeTime, sample.presentationTime);
        if (i > 0) {
            EXPECT_GT(sample.decodeTime, read.samples[i - 1].decodeTime);
            reordered += sample.presentationTime < read.samples[i - 1].presentationTime;
        }
        if (sample.isKeyFrame) {
            keyTimes.push_back(sample.presentationTime);
        }
    }
    EXPECT_GT(reordered, 0);
    // Thirty samples of 1/15 s span 2 s; key frames fall at 0 and 1 s.
    EXPECT_EQ(keyTimes, (std::vector<MediaTime>{MediaTime::zero(), MediaTime::make(1, 1)}));
}

// A cut movie whose index survived: the samples up to the cut, whole, and no clean end.
TEST(StoredSampleReader, DamagedTailEndsTheSamplesWithoutAnError) {
    const struct {
        const char* file;
        size_t samples; // 0: some, fewer than the 30 stored
    } cases[] = {
        {"asset-truncated.mov", 0},                  // cut inside a sample
        {"asset-truncated-between-samples.mov", 20}, // cut where the 21st sample starts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto asset = MediaAsset::open(movie(c.file));
        // The first video track; the cut must end reading early without completing.
        const Read read = readAll(*asset, asset->tracks(MediaType::video).at(0));
        EXPECT_FALSE(read.completed);
        EXPECT_GT(read.samples.size(), 0u);
        EXPECT_LT(read.samples.size(), 30u);
        // A count of 0 checks only that some but not all 30 samples came back.
        if (c.samples) {
            EXPECT_EQ(read.samples.size(), c.samples);
        }
    }
}
