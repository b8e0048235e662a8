#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "platform/media/PlayerAudio.h"
#include "platform/media/PlayerClock.h"

using namespace stillory;
using namespace std::chrono_literals;

// Sound is placed at its own times in output samples (48 kHz here): a late start or a gap
// becomes silence, sound before the play position or overlapping what is queued is
// dropped, and differences within 2 ms (96 samples) are left alone.
TEST(PlayerTiming, SoundIsPlacedAtItsOwnTimes) {
    using ffmpeg::AudioPlacement;
    const struct {
        const char* name;
        int64_t start; // microseconds
        int64_t from;
        int rate;
        int64_t queued;
        int64_t available;
        AudioPlacement placement;
    } cases[] = {
        {"starts with the play position", 0, 0, 48000, 0, 1024, {0, 0}},
        {"follows on", 21333, 0, 48000, 1024, 1024, {0, 0}},
        {"starts a second late", 1000000, 0, 48000, 0, 1024, {48000, 0}},
        {"starts late after a seek", 1000000, 250000, 48000, 0, 1024, {36000, 0}},
        {"starts late at 44.1 kHz", 1000000, 0, 44100, 0, 1024, {44100, 0}},
        {"half-second gap", 1500000, 0, 48000, 48000, 1024, {24000, 0}},
        {"gap beyond the tolerance", 1002500, 0, 48000, 48000, 1024, {120, 0}},
        {"gap within the tolerance", 1001000, 0, 48000, 48000, 1024, {0, 0}},
        {"overlap within the tolerance", 999000, 0, 48000, 48000, 1024, {0, 0}},
        {"before the play position", 990000, 1000000, 48000, 0, 1024, {0, 480}},
        {"wholly before the play position", 0, 1000000, 48000, 0, 1024, {0, 1024}},
        {"overlaps what is queued", 500000, 0, 48000, 24512, 1024, {0, 512}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ffmpeg::placeAudio(c.start, c.from, c.rate, c.queued, c.available), c.placement)
            << c.name;
    }
}

// The periodic report is due every 1/60 s from the start: waits of whole milliseconds
// (16 or 17) that add up to exactly 60 reports a second, never one before its time, none
// fired twice when a timer comes early, and missed ones skipped after a stall.
TEST(PlayerTiming, ReportsAreDueSixtyTimesASecond) {
    using Clock = ffmpeg::TickSchedule::Clock;
    ffmpeg::TickSchedule schedule;
    const Clock::time_point origin{};
    Clock::time_point now = origin;
    std::chrono::milliseconds wait = schedule.start(now);
    std::set<int64_t> waits;
    for (int report = 1; report <= 120; ++report) {
        now += wait;
        // Never before the report is due: at or after report × 1/60 s.
        EXPECT_GE((now - origin) * 60, report * std::chrono::nanoseconds(1s)) << report;
        waits.insert(wait.count());
        wait = schedule.next(now);
    }
    EXPECT_EQ(now - origin, 2s);
    EXPECT_EQ(waits, (std::set<int64_t>{16, 17}));

    // A timer that fires 1 ms early waits for the next report, not the same one again.
    now = origin;
    schedule.start(now);
    now += 16ms;                         // report 1 is due at 16.67 ms
    EXPECT_EQ(schedule.next(now), 18ms); // to report 2 at 33.33 ms, rounded up

    // After a stall of 100 ms, the next report is the one due next (at 116.67 ms).
    now = origin;
    schedule.start(now);
    now += 100ms;
    EXPECT_EQ(schedule.next(now), 17ms);
    now += 17ms;
    EXPECT_EQ(schedule.next(now), 17ms); // 133.33 ms, from 117 ms
}
