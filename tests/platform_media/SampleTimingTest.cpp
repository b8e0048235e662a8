#include <QDir>
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "platform/media/StoredSampleReader.h"

using namespace stillory;

namespace {

struct Timing {
    std::vector<MediaTime> times;
    bool completed = false;
};

Timing read(const MediaAsset& asset, const MediaTrack& track, StoredSampleReader::Mode mode) {
    StoredSampleReader reader(asset, track, mode);
    Timing timing;
    while (const auto sample = reader.next()) {
        timing.times.push_back(sample->presentationTime);
    }
    timing.completed = reader.completed();
    return timing;
}

} // namespace

// The sample-table shortcut must give exactly what reading the samples gives, for every
// movie we have: B-frames, open GOPs, edit lists, variable rates, rotation, HDR, audio,
// and cut files (which must fall back to reading, so their end is seen).
TEST(SampleTiming, TheTableGivesWhatReadingGives) {
    const QDir movies(fixture(QStringLiteral("movies")));
    int compared = 0;
    for (const QString& name : movies.entryList({"*.mov", "*.m4a"}, QDir::Files)) {
        std::shared_ptr<const MediaAsset> asset;
        try {
            asset = MediaAsset::open(movies.filePath(name));
        } catch (const PlatformError&) {
            continue; // not a movie at all
        }
        for (const MediaTrack& track : asset->allTracks()) {
            const Timing read1 = read(*asset, track, StoredSampleReader::Mode::inEdit);
            const Timing fast = read(*asset, track, StoredSampleReader::Mode::timing);
            EXPECT_EQ(fast.times, read1.times) << name.toStdString() << " track " << track.trackIndex;
            EXPECT_EQ(fast.completed, read1.completed) << name.toStdString();
            ++compared;
        }
    }
    EXPECT_GT(compared, 20);
}
