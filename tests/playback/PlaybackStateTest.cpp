/*
 * Tests PlaybackState against a FakePlayer whose seeks, rate, time reports and end of item the
 * tests drive by hand, with the state's clock read from a variable they move. Most tests connect a
 * 60-frame movie and call the state's step, seek, playback, scrub and hold methods. They then
 * complete the fake's in-flight seeks one at a time and run queued callbacks with settle(), so the
 * state sees results in a known order. Checks cover which seeks reach the player, when its rate
 * changes, the frame and position the state reports, and which signals fire. Behaviour that only a
 * timer brings about is awaited with eventually().
 */
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>

#include "FakePlayer.h"
#include "playback/PlaybackState.h"

namespace stillory {
// Lets gtest print a MediaTime in failure messages as value/timescale, so frame 11 shows as 11/30.
void PrintTo(const MediaTime& t, std::ostream* os) {
    *os << t.value << "/" << t.timescale;
}
} // namespace stillory

using namespace stillory;

namespace {

constexpr qint64 movieFrames = 60; // 2 s at 30 fps
constexpr double movieDuration = 2.0;

// Frame numbers become rational times at timescale 30, so frame 11 is 11/30 s, about 0.367 s.
MediaTime frameTime(qint64 frame) {
    return MediaTime::make(frame, 30);
}

// One index entry per frame, 0/30 through 59/30; the last frame starts at 59/30 s, just before
// movieDuration.
VideoFrameIndex movie() {
    VideoFrameIndex index;
    for (qint64 i = 0; i < movieFrames; ++i) {
        index.times.push_back(frameTime(i));
    }
    return index;
}

// Runs the queued callbacks (reports of rate, mute, status and seek completions).
void settle() {
    QCoreApplication::processEvents();
}

// Waits for what only a timer can bring about (the hold delay, a tick of the reverse timer).
bool eventually(const std::function<bool()>& condition) {
    // qWaitFor keeps the event loop running and returns false if the condition is still false
    // after 5000 ms, so a failed ASSERT means the timer never produced the state.
    return QTest::qWaitFor(condition, 5000);
}

class PlaybackStateTest : public testing::Test {
protected:
    FakePlayer player;
    double now = 0; // the state's monotonic clock, moved by hand
    // The state has no parent and a clock lambda that reads `now`. The reverse walk measures
    // elapsed time by this clock, so tests advance it by adding to `now`, while real waiting only
    // lets the timers fire.
    PlaybackState state{nullptr, [this] { return now; }};

    void connectMovie(FakePlayer& p) {
        state.connect(&p, movie(), movieDuration);
        // The player's initial rate, mute and status reports arrive queued, so they must be
        // processed before a test acts on the connection.
        settle();
    }
    void connectMovie() { connectMovie(player); }
    void finishSeek(bool finished = true) {
        player.completeSeek(finished);
        settle();
    }
    void finishAllSeeks() {
        // Completes seeks one by one with a settle after each, because a completion can start a
        // follow-up seek to the latest target; it stops when the fake has none in flight.
        while (!player.inFlight.empty()) {
            finishSeek();
        }
    }
    void selectFrame(qint64 frame) {
        state.setFramePosition(double(frame));
        finishAllSeeks();
        // An ASSERT in a void helper returns only from the helper, so the calling test goes on
        // after a failure here.
        ASSERT_EQ(state.selectedFrame(), frame);
    }
    // Presses "previous frame" on `frame` and waits until backward playback runs.
    void holdBackwardFrom(qint64 frame) {
        selectFrame(frame);
        // The press steps one frame at once; backward playback starts only after the hold delay,
        // so isPlaying is still false right after the press.
        state.beginFrameHold(-1);
        finishAllSeeks();
        ASSERT_EQ(state.selectedFrame(), frame - 1);
        ASSERT_FALSE(state.isPlaying());
        ASSERT_TRUE(eventually([&] { return state.isPlaying(); }));
    }
};

// The first step seeks at once to frame 1. The next ten only move the target to 11 while that seek
// runs. Completing it issues exactly one more seek, to 11, and completing that one issues none.
TEST_F(PlaybackStateTest, StepsDuringOneSeekLeadToOneMoreSeekToTheLastTarget) {
    connectMovie();
    state.step(1);
    ASSERT_EQ(player.seeks, std::vector{frameTime(1)});
    for (int i = 0; i < 10; ++i) {
        state.step(1);
    }
    EXPECT_EQ(state.selectedFrame(), 11);
    EXPECT_EQ(state.position(), frameTime(11).seconds());
    EXPECT_EQ(player.seeks.size(), 1u);

    finishSeek();
    ASSERT_EQ(player.seeks.size(), 2u);
    EXPECT_EQ(player.seeks.back(), frameTime(11));
    finishSeek();
    EXPECT_EQ(player.seeks.size(), 2u);
    EXPECT_EQ(state.selectedFrame(), 11);
    EXPECT_FALSE(state.isPlaying());
    EXPECT_FALSE(player.hasPlayed());
}

TEST_F(PlaybackStateTest, StepsClampToTheMovieAndStillSeekExactly) {
    connectMovie();
    const struct {
        qint64 from, delta, expected;
    } cases[] = {{0, -1, 0}, {movieFrames - 1, 1, movieFrames - 1}, {58, 1, 59}, {1, -1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " by " << c.delta);
        selectFrame(c.from);
        const size_t seeks = player.seeks.size();
        state.step(c.delta);
        EXPECT_EQ(state.selectedFrame(), c.expected);
        ASSERT_EQ(player.seeks.size(), seeks + 1);
        EXPECT_EQ(player.seeks.back(), frameTime(c.expected));
        finishAllSeeks();
    }
}

TEST_F(PlaybackStateTest, StepDuringPlaybackStartsFromTheFrameOnScreen) {
    connectMovie();
    state.togglePlayback();
    finishSeek();
    // 41/60 s times 30 fps is 20.5 frames. The step starts from the player's current time, floored
    // to frame 20, rather than from the last reported tick, so it lands on 21 and pauses.
    player.time = MediaTime::make(41, 60); // frame 20.5, after the last periodic report
    state.step(1);
    EXPECT_EQ(state.selectedFrame(), 21);
    EXPECT_FALSE(state.isPlaying());
    EXPECT_EQ(player.rate(), 0);
}

TEST_F(PlaybackStateTest, PlaybackStartsOnlyAfterAnExactSeekFinishes) {
    connectMovie();
    selectFrame(5);
    state.togglePlayback();
    EXPECT_TRUE(state.isPlaying()); // about to start
    EXPECT_EQ(player.seeks.back(), frameTime(5));
    EXPECT_FALSE(player.hasPlayed());

    // A seek that completes unfinished cancels the pending start: isPlaying drops and the rate is
    // never set.
    finishSeek(false);
    EXPECT_FALSE(state.isPlaying());
    EXPECT_FALSE(player.hasPlayed());

    state.togglePlayback();
    finishSeek();
    EXPECT_EQ(player.rate(), 1);
    EXPECT_TRUE(state.isPlaying());
    // 19/60 s is 9.5 frames, floored to selected frame 9, while position keeps the exact 19/60.
    player.tick(MediaTime::make(19, 60)); // frame 9.5
    EXPECT_EQ(state.selectedFrame(), 9);
    EXPECT_EQ(state.position(), 19.0 / 60.0);

    state.togglePlayback();
    EXPECT_FALSE(state.isPlaying());
    EXPECT_EQ(player.rate(), 0);
}

TEST_F(PlaybackStateTest, PauseDuringASeekLetsItCompletePaused) {
    connectMovie();
    state.togglePlayback();
    state.pause();
    finishSeek();
    EXPECT_FALSE(player.hasPlayed());
    EXPECT_FALSE(state.isPlaying());
}

TEST_F(PlaybackStateTest, EndOfMovieStopsOnTheLastFrameAndTheNextPlayRestartsFromZero) {
    connectMovie();
    state.togglePlayback();
    finishSeek();
    player.tick(frameTime(58));
    player.reachEnd();
    EXPECT_TRUE(state.reachedEnd());
    // After the end, position is the full duration 2.0 while the selected frame is the last one,
    // 59.
    EXPECT_EQ(state.position(), movieDuration);
    EXPECT_EQ(state.selectedFrame(), movieFrames - 1);
    EXPECT_FALSE(state.isPlaying());
    EXPECT_EQ(player.rate(), 0);

    // Playing from the end clears reachedEnd at once and seeks to frame 0; the rate rises only
    // after that seek completes.
    state.togglePlayback();
    EXPECT_FALSE(state.reachedEnd());
    EXPECT_EQ(state.selectedFrame(), 0);
    EXPECT_EQ(player.seeks.back(), frameTime(0));
    finishSeek();
    EXPECT_EQ(player.rate(), 1);
    EXPECT_TRUE(state.isPlaying());
}

TEST_F(PlaybackStateTest, PauseForExportReturnsTheExactTimeOfTheFrameShown) {
    connectMovie();
    state.togglePlayback();
    finishSeek();
    player.time = MediaTime::make(17, 60); // frame 8.5, between periodic reports
    // 17/60 s is frame 8.5, floored to 8, and the result is frame 8's exact time, not the player's
    // 17/60.
    EXPECT_EQ(state.pauseForExport(), frameTime(8));
    EXPECT_FALSE(state.isPlaying());
    EXPECT_EQ(player.rate(), 0);

    // With a seek pending, the player's time is stale: the pending target counts.
    state.step(1);
    state.step(1);
    EXPECT_EQ(state.pauseForExport(), frameTime(10));

    // A state that never connected has no frame to export.
    PlaybackState empty;
    EXPECT_EQ(empty.pauseForExport(), std::nullopt);
}

TEST_F(PlaybackStateTest, FramePositionSeeksToTheNearestFrameClampedToTheMovie) {
    connectMovie();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        qint64 expected; // -1: no seek
    } cases[] = {{4.5, 5}, {-0.5, 0},   {3.2, -1},  {2.5, -1}, {3.5, 4},
                 {-7, 0},  {1e300, 59}, {59.4, 59}, {nan, -1}, {inf, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        selectFrame(3);
        const size_t seeks = player.seeks.size();
        state.setFramePosition(c.value);
        if (c.expected < 0) {
            EXPECT_EQ(player.seeks.size(), seeks);
            EXPECT_EQ(state.selectedFrame(), 3);
        } else {
            ASSERT_EQ(player.seeks.size(), seeks + 1);
            EXPECT_EQ(player.seeks.back(), frameTime(c.expected));
            EXPECT_EQ(state.framePosition(), double(c.expected));
            EXPECT_FALSE(state.isPlaying());
        }
        finishAllSeeks();
    }
}

TEST_F(PlaybackStateTest, ASeekRequestedBeforeTheItemIsReadyRunsWhenItBecomesReady) {
    // While the item's status is unknown, steps move the selection but hold their seeks. Becoming
    // ready then issues a single seek to the latest target, frame 2.
    player.status = MediaPlayer::ItemStatus::unknown;
    connectMovie();
    state.step(1);
    state.step(1);
    EXPECT_TRUE(player.seeks.empty());
    EXPECT_EQ(state.selectedFrame(), 2);

    player.becomeReady();
    settle();
    EXPECT_EQ(player.seeks, std::vector{frameTime(2)});
}

TEST_F(PlaybackStateTest, ACompletionAfterDisconnectChangesNothing) {
    connectMovie();
    state.togglePlayback();
    // Disconnecting with a seek pending sends one pause. After that, the old player's completion,
    // tick, end and rate change reach no signal.
    state.disconnect();

    QSignalSpy positions(&state, &PlaybackState::positionChanged);
    QSignalSpy frames(&state, &PlaybackState::selectedFrameChanged);
    QSignalSpy playing(&state, &PlaybackState::isPlayingChanged);
    QSignalSpy ended(&state, &PlaybackState::reachedEndChanged);
    finishSeek();
    player.tick(frameTime(30));
    player.reachEnd();
    player.setRateQuietly(1);
    settle();

    EXPECT_EQ(positions.count() + frames.count() + playing.count() + ended.count(), 0);
    EXPECT_EQ(player.rateRequests, std::vector<float>{0}); // the pause of disconnect only
    EXPECT_EQ(state.player(), nullptr);
    EXPECT_EQ(state.frameCount(), 0);
}

TEST_F(PlaybackStateTest, CallbacksOfAReplacedConnectionAreIgnored) {
    // Another player: its reports and its seek's completion must not reach the new one.
    FakePlayer other;
    connectMovie();
    state.togglePlayback();
    player.setMuted(true);
    // The old player's mute report and seek completion must neither change the state nor start
    // playback on the new connection.
    connectMovie(other);
    EXPECT_FALSE(state.isMuted());
    player.completeSeek();
    settle();
    EXPECT_FALSE(player.hasPlayed());
    EXPECT_FALSE(state.isPlaying());
    state.step(1); // not held back by the old player's seek
    EXPECT_EQ(other.seeks, std::vector{frameTime(1)});
    other.completeSeek();
    settle();

    // The same player again: the old seek belongs to the old connection.
    connectMovie(other);
    state.togglePlayback();
    // Reconnecting to the same player makes a new connection. The seek started by togglePlayback
    // stays with the old one, so its completion neither starts playback nor counts as the new
    // seek's completion.
    connectMovie(other);
    state.step(1);
    ASSERT_EQ(other.inFlight.size(), 2u);
    other.completeSeek(); // the old one
    settle();
    EXPECT_FALSE(other.hasPlayed());
    state.step(1); // the new seek is still in flight: only the target changes
    EXPECT_EQ(other.seeks.size(), 3u);
    other.completeSeek();
    settle();
    ASSERT_EQ(other.seeks.size(), 4u);
    // The fourth seek goes to frame 3, the last target set while the new connection's seek was in
    // flight.
    EXPECT_EQ(other.seeks.back(), frameTime(3));
}

TEST_F(PlaybackStateTest, ADestroyedStateIgnoresLateCallbacks) {
    auto doomed = std::make_unique<PlaybackState>();
    doomed->connect(&player, movie(), movieDuration);
    doomed->togglePlayback();
    // The state is destroyed with a seek pending; the late completion and reports afterwards must
    // not start the player.
    doomed.reset();
    player.completeSeek();
    player.tick(frameTime(3));
    player.setMuted(true);
    player.reachEnd();
    settle();
    EXPECT_FALSE(player.hasPlayed());
}

TEST_F(PlaybackStateTest, ScrubbingResumesOnlyWhatWasPlaying) {
    const struct {
        bool playing, cancelled, resumes;
    } cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.playing << c.cancelled);
        connectMovie();
        if (c.playing) {
            state.togglePlayback();
            finishSeek();
            player.tick(frameTime(4));
        }
        state.setScrubbing(true);
        EXPECT_TRUE(state.scrubbing());
        EXPECT_FALSE(state.isPlaying());
        EXPECT_EQ(player.rate(), 0);
        EXPECT_EQ(state.resumeAfterScrubbing(), c.playing);

        // While scrubbing, periodic reports do not move the selected frame; only setFramePosition
        // does.
        player.tick(frameTime(6)); // the playhead follows the slider, not the player
        EXPECT_NE(state.selectedFrame(), 6);
        state.setFramePosition(20);
        finishAllSeeks();
        EXPECT_EQ(state.selectedFrame(), 20);
        if (c.cancelled) {
            state.pause();
        }

        player.rateRequests.clear();
        // Ending the scrub seeks to frame 20 again. Any resume waits for that seek to complete,
        // hence the check of hasPlayed only after finishSeek.
        state.setScrubbing(false);
        EXPECT_FALSE(state.scrubbing());
        EXPECT_FALSE(state.resumeAfterScrubbing());
        EXPECT_EQ(player.seeks.back(), frameTime(20));
        finishSeek();
        EXPECT_EQ(player.hasPlayed(), c.resumes);
        EXPECT_EQ(state.isPlaying(), c.resumes);
        EXPECT_EQ(state.selectedFrame(), 20);
        state.disconnect();
    }
}

TEST_F(PlaybackStateTest, FollowsThePlayersRateAndMute) {
    player.setRateQuietly(1);
    player.setMuted(true);
    connectMovie();
    // The player's rate and mute at connect time are read as soon as the connection is made.
    EXPECT_TRUE(state.isPlaying()); // the initial rate is reported
    EXPECT_TRUE(state.isMuted());

    player.setRateQuietly(0);
    player.setMuted(false); // the platform's own controls
    settle();
    EXPECT_FALSE(state.isPlaying());
    EXPECT_FALSE(state.isMuted());

    state.toggleMute();
    EXPECT_TRUE(player.isMuted());
    EXPECT_TRUE(state.isMuted());
}

TEST_F(PlaybackStateTest, NotifiesOnlyWhenAValueChanges) {
    QSignalSpy operation(&state, &PlaybackState::operationChanged);
    QSignalSpy positions(&state, &PlaybackState::positionChanged);
    QSignalSpy frames(&state, &PlaybackState::selectedFrameChanged);
    QSignalSpy playing(&state, &PlaybackState::isPlayingChanged);
    QSignalSpy muted(&state, &PlaybackState::isMutedChanged);
    QSignalSpy scrubbing(&state, &PlaybackState::scrubbingChanged);
    QSignalSpy ended(&state, &PlaybackState::reachedEndChanged);
    const QUuid first = state.operation();
    // Disconnect issues a new operation id even when nothing is connected: one operationChanged
    // and no other signal.
    state.disconnect();
    EXPECT_NE(state.operation(), first);
    EXPECT_EQ(operation.count(), 1);
    EXPECT_EQ(positions.count() + frames.count() + playing.count() + muted.count() +
                  scrubbing.count() + ended.count(),
              0);

    connectMovie();
    player.tick(frameTime(4));
    player.tick(frameTime(4));
    // 9/60 s is frame 4.5, still frame 4. Positions fire twice (4/30, then 9/60), because the
    // repeated 4/30 is not a change, while the frame fires once.
    player.tick(MediaTime::make(9, 60)); // frame 4.5: same frame, new position
    EXPECT_EQ(positions.count(), 2);
    EXPECT_EQ(frames.count(), 1);
    // Pausing while already paused, and unmuting while already unmuted, must emit nothing.
    state.pause();
    state.pause();
    player.setMuted(false);
    settle();
    EXPECT_EQ(playing.count(), 0);
    EXPECT_EQ(muted.count(), 0);
}

TEST_F(PlaybackStateTest, WithoutAMovieNothingHappens) {
    FakePlayer idle;
    // An empty index with zero duration stands for a player without frames.
    state.connect(&idle, VideoFrameIndex(), 0); // a player without frames
    settle();
    PlaybackState none;
    for (PlaybackState* s : {&state, &none}) {
        s->beginFrameHold(1);
        s->step(1);
        s->setFramePosition(3);
        s->endFrameHold();
        EXPECT_EQ(s->selectedFrame(), 0);
        EXPECT_EQ(s->pauseForExport(), std::nullopt);
    }
    none.togglePlayback();
    none.toggleMute();
    // Waits past the hold delay, so a hold timer started by beginFrameHold would have fired by
    // now.
    QTest::qWait(PlaybackState::holdDelayMilliseconds + 50);
    EXPECT_TRUE(idle.seeks.empty());
    EXPECT_FALSE(idle.hasPlayed());
    EXPECT_FALSE(none.isPlaying());
}

TEST_F(PlaybackStateTest, AShortPressStepsExactlyOnce) {
    connectMovie();
    selectFrame(5);
    const size_t seeks = player.seeks.size();
    state.beginFrameHold(1);
    state.endFrameHold();
    finishAllSeeks();
    // Waits past the delay: a release before it must leave the single step and never start
    // playback.
    QTest::qWait(PlaybackState::holdDelayMilliseconds + 100);
    settle();
    EXPECT_EQ(state.selectedFrame(), 6);
    EXPECT_EQ(player.seeks.size(), seeks + 1);
    EXPECT_FALSE(player.hasPlayed());
    EXPECT_FALSE(state.isPlaying());
}

TEST_F(PlaybackStateTest, HoldingNextPlaysForwardUntilTheEnd) {
    connectMovie();
    selectFrame(55);
    state.beginFrameHold(1);
    EXPECT_EQ(state.selectedFrame(), 56);
    finishSeek();
    // After the delay, playback starts with an exact seek to the frame shown.
    ASSERT_TRUE(eventually([&] { return !player.inFlight.empty(); }));
    EXPECT_EQ(player.seeks.back(), frameTime(56));
    finishSeek();
    EXPECT_EQ(player.rate(), 1);
    EXPECT_TRUE(state.isPlaying());

    player.tick(frameTime(59));
    player.reachEnd();
    EXPECT_TRUE(state.reachedEnd());
    EXPECT_EQ(state.selectedFrame(), 59);
    EXPECT_FALSE(state.isPlaying());
    const size_t seeks = player.seeks.size();
    // A release after the end neither seeks nor clears reachedEnd.
    state.endFrameHold(); // the release after the end
    EXPECT_EQ(player.seeks.size(), seeks);
    EXPECT_TRUE(state.reachedEnd());
}

TEST_F(PlaybackStateTest, ReleasingAForwardHoldSettlesOnTheFrameShown) {
    connectMovie();
    state.beginFrameHold(1);
    finishSeek();
    ASSERT_TRUE(eventually([&] { return !player.inFlight.empty(); }));
    finishSeek();
    player.tick(frameTime(12));
    // 27/60 s is frame 13.5. The release seeks to 13, the frame shown, not to 12 from the last
    // tick.
    player.time = MediaTime::make(27, 60); // frame 13.5, on screen at the release
    state.endFrameHold();
    EXPECT_EQ(player.rate(), 0);
    EXPECT_EQ(player.seeks.back(), frameTime(13));
    finishAllSeeks();
    EXPECT_EQ(state.selectedFrame(), 13);
    EXPECT_FALSE(state.isPlaying());
}

TEST_F(PlaybackStateTest, HoldingPreviousWalksBackInRealTimeWithCoalescedSeeks) {
    connectMovie();
    holdBackwardFrom(10); // the playhead starts back from frame 9, 0.3 s
    // Walking back at normal speed from 0.3 s, after 0.1 s the time is 0.2 s, which is frame 6.
    now += 0.1;
    ASSERT_TRUE(eventually([&] { return state.selectedFrame() == 6; }));
    EXPECT_EQ(player.seeks.back(), frameTime(6));
    now += 0.05; // 0.15 s: frame 4, while the seek to 6 still runs
    ASSERT_TRUE(eventually([&] { return state.selectedFrame() == 4; }));
    // The seek to 6 is still in flight, so reaching frame 4 only moves the target. Completing the
    // seek to 6 then issues the seek to 4.
    EXPECT_EQ(player.seeks.back(), frameTime(6));
    finishSeek();
    EXPECT_EQ(player.seeks.back(), frameTime(4));
    finishSeek();
    EXPECT_TRUE(state.isPlaying());
    // A forward report during the backward hold is ignored.
    emit player.periodicTime(frameTime(30)); // reports do not move the playhead backward
    EXPECT_EQ(state.selectedFrame(), 4);

    state.endFrameHold();
    finishAllSeeks();
    EXPECT_EQ(state.selectedFrame(), 4);
    EXPECT_EQ(player.seeks.back(), frameTime(4));
    EXPECT_FALSE(state.isPlaying());
    EXPECT_FALSE(player.hasPlayed());
}

TEST_F(PlaybackStateTest, ABackwardHoldStopsItselfAtFrameZero) {
    connectMovie();
    holdBackwardFrom(10);
    // Ten seconds would carry the walk far past zero. It clamps at frame 0, stops playing by
    // itself and seeks to frame 0.
    now += 10;
    ASSERT_TRUE(eventually([&] { return !state.isPlaying(); }));
    finishAllSeeks();
    EXPECT_EQ(state.selectedFrame(), 0);
    EXPECT_EQ(player.seeks.back(), frameTime(0));
    EXPECT_FALSE(player.hasPlayed());
    const size_t seeks = player.seeks.size();
    state.endFrameHold(); // the hold already ended
    EXPECT_EQ(player.seeks.size(), seeks);
}

TEST_F(PlaybackStateTest, APressDuringAHoldCancelsTheEarlierHold) {
    connectMovie();
    holdBackwardFrom(10);
    // The forward press cancels the backward hold and steps from 9 to 10.
    state.beginFrameHold(1);
    EXPECT_EQ(state.selectedFrame(), 10);
    EXPECT_FALSE(state.isPlaying());
    now += 10;
    QTest::qWait(50); // a reverse timer still running would walk back to 0 here
    finishAllSeeks();
    EXPECT_EQ(state.selectedFrame(), 10);
    state.endFrameHold();
    finishAllSeeks();
    EXPECT_EQ(state.selectedFrame(), 10);
}

TEST_F(PlaybackStateTest, EndOfItemDuringABackwardHoldGoesToFrameZero) {
    connectMovie();
    holdBackwardFrom(10);
    // During a backward hold, end of item moves to frame 0 at position 0 instead of marking the
    // end.
    player.reachEnd();
    EXPECT_EQ(state.selectedFrame(), 0);
    EXPECT_EQ(state.position(), 0);
    EXPECT_FALSE(state.reachedEnd());
    EXPECT_FALSE(state.isPlaying());
}

} // namespace
