/*
 * Drives the real playback bar with mouse, keyboard and window-activation events against a real
 * 90-frame movie, and checks the bar's labels and enabled states, the frame PlaybackState selects
 * and the frame the player actually shows. FrameSink keeps each presented image and decodes the
 * frame index drawn into it, so a check can confirm a seek reached the screen. The PlaybackBar
 * fixture wires player, sink, state and controls together in SetUp and undoes the wiring in
 * TearDown; its helpers convert between track fractions, pointer x and frame numbers using the
 * slider's knob geometry. Seeks and presentation finish later, so checks poll with waitFor.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Fixtures.h"
#include "FrameIndexReader.h"
#include "Wait.h"
#include "media/VideoSource.h"
#include "platform/media/MediaPlayer.h"
#include "playback/PlaybackState.h"
#include "playback/ui/FrameHoldButton.h"
#include "playback/ui/FrameTimelineSlider.h"
#include "playback/ui/PlaybackControls.h"

using namespace stillory;

namespace {

// Keeps the frame the player shows and reads its own index back.
class FrameSink : public VideoSink {
public:
    QSize requestedFrameSize() const override { return {}; }
    void present(const QImage& frame, const MediaTime&) override { image = frame; }
    std::optional<int> shown() const {
        // No frame has been presented yet.
        if (image.isNull())
            return std::nullopt;
        // Copies width × 3 bytes per row so the padding a QImage scanline may carry is left out of
        // the bitmap.
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        image::Bitmap bitmap(rgb.width(), rgb.height(), 3, image::SampleFormat::uint8);
        for (int y = 0; y < rgb.height(); ++y) {
            std::memcpy(bitmap.row(y), rgb.constScanLine(y), size_t(rgb.width()) * 3);
        }
        return readFrameIndex(bitmap);
    }
    QImage image;
};

// A real self-indexing movie (90 frames at 30 fps) behind a bar in a window of its own.
struct PlaybackBar : public ::testing::Test {
    // Members initialise in declaration order, so path must come before video and player, which
    // read it.
    QString path = fixture("movies/frames-h264-bframes.mov");
    VideoSource video = VideoSource::inspect(path);
    std::unique_ptr<MediaPlayer> player = makeMediaPlayer(path);
    FrameSink sink;
    PlaybackState playback;
    QWidget window;
    PlaybackControls* bar = nullptr;

    // The sink is attached before connecting; the bar is a child of the window, which owns it. The
    // window must be active for the focus checks, and every test starts only once the item can
    // play.
    void SetUp() override {
        player->setVideoSink(&sink);
        playback.connect(player.get(), video.frameIndex, video.duration);
        bar = new PlaybackControls(playback, &window);
        window.resize(640, 80);
        bar->setGeometry(10, 10, 620, bar->sizeHint().height());
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        ASSERT_TRUE(
            waitFor([&] { return player->itemStatus() == MediaPlayer::ItemStatus::readyToPlay; }));
    }
    // The sink member is destroyed before the player, so it is detached first.
    void TearDown() override {
        playback.disconnect();
        player->setVideoSink(nullptr);
    }

    // Settled: no seek running, the shown frame is the selected one.
    bool settledOn(qint64 frame) {
        // All three must hold at once: the selection, the shown frame and a stopped playback.
        return waitFor([&] {
            return playback.selectedFrame() == frame && sink.shown() == frame &&
                   !playback.isPlaying();
        });
    }
    void goTo(qint64 frame) {
        playback.setFramePosition(double(frame));
        ASSERT_TRUE(settledOn(frame));
    }
    FrameTimelineSlider& slider() { return *bar->timeline(); }
    // Asks the style for the handle rectangle the slider draws at its current value; the knob's
    // centre cannot get nearer an edge than half its width.
    double knobHalf() {
        QStyleOptionSlider option;
        option.initFrom(&slider());
        option.orientation = Qt::Horizontal;
        option.minimum = slider().minimum();
        option.maximum = slider().maximum();
        option.sliderPosition = slider().value();
        const QRect knob = slider().style()->subControlRect(QStyle::CC_Slider, &option,
                                                            QStyle::SC_SliderHandle, &slider());
        return knob.width() / 2.0;
    }
    // The x of a fraction of the track (the width the knob's centre can travel).
    int trackX(double fraction) {
        const double half = knobHalf();
        // With a half of 10 and a width of 220: fraction 0.5 gives 10 + 0.5 × 200 = 110.
        return int(std::lround(half + fraction * (slider().width() - 2 * half)));
    }
    // The frame under the pointer at x, as the slider computes it.
    qint64 frameAt(int x) {
        const double half = knobHalf();
        const double fraction = (x - half) / (slider().width() - 2 * half);
        // The inverse of trackX, clamped to the track; 89 is the last frame index. x = 110 in the
        // example above gives 0.5 × 89 = 44.5, rounded to 45.
        return std::lround(std::clamp(fraction, 0.0, 1.0) * 89);
    }
    void move(int x) {
        const QPoint point(x, slider().height() / 2);
        // No button changes but the left button is held, so the slider takes this as a drag.
        QMouseEvent event(QEvent::MouseMove, point, slider().mapToGlobal(point), Qt::NoButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&slider(), &event);
    }
    QPoint at(int x) { return QPoint(x, slider().height() / 2); }
};

} // namespace

TEST_F(PlaybackBar, ReadoutNamesAndEnabledStates) {
    ASSERT_EQ(playback.frameCount(), 90);
    EXPECT_EQ(bar->readout()->text(), "1/90");
    EXPECT_EQ(bar->readout()->accessibleName(), "Frame 1 of 90");
    // 90 frames at 30 fps run 3 s; the readout is 1-based while frames are 0-based.
    EXPECT_EQ(bar->readout()->toolTip(), "0.00 / 3.00 s");
    // The readout keeps the width of the widest value.
    EXPECT_GE(bar->readout()->sizeHint().width(),
              bar->readout()->fontMetrics().horizontalAdvance("90/90"));
    // At frame 0 there is nothing before, so only Previous is off.
    EXPECT_FALSE(bar->previousButton()->isEnabled());
    EXPECT_TRUE(bar->nextButton()->isEnabled());
    EXPECT_TRUE(slider().isEnabled());
    EXPECT_EQ(slider().maximum(), 89);
    EXPECT_EQ(bar->previousButton()->accessibleName(), "Previous Frame");
    EXPECT_EQ(bar->previousButton()->toolTip(), "Previous frame ([)");
    EXPECT_EQ(bar->nextButton()->accessibleName(), "Next Frame");
    EXPECT_EQ(bar->nextButton()->toolTip(), "Next frame (])");
    EXPECT_EQ(bar->playButton()->accessibleName(), "Play");
    EXPECT_EQ(bar->playButton()->toolTip(), "Play (Ctrl+Return)");
    EXPECT_EQ(slider().accessibleName(), "Video frame");
    EXPECT_EQ(bar->muteButton()->accessibleName(), "Mute");

    QTest::mouseClick(bar->muteButton(), Qt::LeftButton);
    EXPECT_TRUE(playback.isMuted());
    EXPECT_EQ(bar->muteButton()->accessibleName(), "Unmute");
    EXPECT_EQ(bar->muteButton()->toolTip(), "Unmute");

    QTest::mouseClick(bar->playButton(), Qt::LeftButton);
    EXPECT_TRUE(playback.isPlaying());
    EXPECT_EQ(bar->playButton()->accessibleName(), "Pause");
    EXPECT_EQ(bar->playButton()->toolTip(), "Pause (Ctrl+Return)");
    QTest::mouseClick(bar->playButton(), Qt::LeftButton);
    EXPECT_FALSE(playback.isPlaying());

    // Frame 89 is the last: Next turns off and the readout shows 90/90.
    goTo(89);
    EXPECT_FALSE(bar->nextButton()->isEnabled());
    EXPECT_TRUE(bar->previousButton()->isEnabled());
    EXPECT_EQ(bar->readout()->text(), "90/90");

    // Without a movie the whole bar is off.
    playback.disconnect();
    for (QWidget* control :
         std::initializer_list<QWidget*>{bar->previousButton(), bar->playButton(),
                                         bar->nextButton(), &slider(), bar->muteButton()}) {
        EXPECT_FALSE(control->isEnabled()) << control->accessibleName().toStdString();
    }
}

TEST_F(PlaybackBar, AClickOnNextShowsTheNextFrame) {
    ASSERT_TRUE(settledOn(0));
    QTest::mouseClick(bar->nextButton(), Qt::LeftButton);
    ASSERT_TRUE(settledOn(1));
    EXPECT_EQ(bar->readout()->text(), "2/90");
    EXPECT_EQ(bar->readout()->accessibleName(), "Frame 2 of 90");
    EXPECT_EQ(slider().value(), 1);
    EXPECT_TRUE(bar->previousButton()->isEnabled());
    // The keyboard (and assistive tools) step once too.
    bar->nextButton()->click();
    EXPECT_TRUE(settledOn(2));
}

TEST_F(PlaybackBar, HoldingPreviousPlaysBackwardsAndSettlesOnAFrame) {
    goTo(40);
    // The press alone steps to 39; held longer than the hold delay, the button plays backwards.
    QTest::mousePress(bar->previousButton(), Qt::LeftButton);
    EXPECT_TRUE(bar->previousButton()->isDown());
    QTest::qWait(500);
    QTest::mouseRelease(bar->previousButton(), Qt::LeftButton);
    EXPECT_FALSE(bar->previousButton()->isDown());
    ASSERT_TRUE(
        waitFor([&] { return !playback.isPlaying() && sink.shown() == playback.selectedFrame(); }));
    const qint64 frame = playback.selectedFrame();
    // Past the single step of the press: it played backwards, then snapped to a whole frame.
    EXPECT_LT(frame, 39);
    EXPECT_TRUE(settledOn(frame));
    EXPECT_EQ(bar->readout()->text(), QString("%1/90").arg(frame + 1));
    EXPECT_EQ(slider().value(), frame);
}

TEST_F(PlaybackBar, DisablingTheBarEndsAHold) {
    goTo(40);
    QTest::mousePress(bar->previousButton(), Qt::LeftButton);
    // Disabling the bar mid-press must stop the hold; the press's single step to 39 stays.
    ASSERT_TRUE(bar->previousButton()->trackingMouse());
    bar->setEnabled(false);
    EXPECT_FALSE(bar->previousButton()->trackingMouse());
    EXPECT_TRUE(settledOn(39));
    QTest::qWait(300); // longer than the hold delay: nothing plays on
    EXPECT_FALSE(playback.isPlaying());
    EXPECT_EQ(playback.selectedFrame(), 39);
}

TEST_F(PlaybackBar, AClickOnTheTrackJumpsToTheNearestFrame) {
    const int x = trackX(0.75);
    // The frame nearest to the clicked point: 75 % of frames 0 ... 89 is 66.75.
    const qint64 expected = frameAt(x);
    EXPECT_NEAR(double(expected), 66.75, 1.0);
    QTest::mousePress(&slider(), Qt::LeftButton, Qt::NoModifier, at(x));
    // Straight away, before any drag.
    EXPECT_EQ(slider().value(), expected);
    EXPECT_EQ(playback.selectedFrame(), expected);
    EXPECT_TRUE(slider().timeBubble()->isVisible());
    QTest::mouseRelease(&slider(), Qt::LeftButton, Qt::NoModifier, at(x));
    EXPECT_TRUE(settledOn(expected));
    EXPECT_EQ(bar->readout()->text(), QString("%1/90").arg(expected + 1));
}

TEST_F(PlaybackBar, DraggingWhilePlayingPausesAndResumesAfterRelease) {
    goTo(10);
    playback.togglePlayback();
    ASSERT_TRUE(waitFor([&] { return player->rate() == 1; }));
    // Presses on the knob where it stands, so the press starts a drag without moving the
    // selection.
    const int knob = trackX(double(slider().value()) / 89);
    QTest::mousePress(&slider(), Qt::LeftButton, Qt::NoModifier, at(knob));
    EXPECT_TRUE(slider().scrubbing());
    EXPECT_FALSE(playback.isPlaying());
    move(trackX(0.5));
    move(trackX(0.25));
    // The knob follows the pointer; the playhead follows the knob.
    const qint64 target = slider().value();
    // 0.25 × 89 = 22.25, give or take a frame for pixel rounding.
    EXPECT_NEAR(double(target), 0.25 * 89, 1.0);
    EXPECT_EQ(playback.selectedFrame(), target);
    EXPECT_TRUE(slider().timeBubble()->isVisible());
    // The bubble shows the playhead position in seconds with two decimals.
    EXPECT_EQ(slider().timeBubbleText(),
              QString("%1 s").arg(QString::number(playback.position(), 'f', 2)));
    QTest::mouseRelease(&slider(), Qt::LeftButton, Qt::NoModifier, at(trackX(0.25)));
    EXPECT_FALSE(slider().scrubbing());
    // Playback resumes from the frame under the knob.
    EXPECT_TRUE(playback.isPlaying());
    ASSERT_TRUE(waitFor([&] { return player->rate() == 1; }));
    // Playback resumed from the dragged frame, so the selection moves past it.
    ASSERT_TRUE(waitFor([&] { return playback.selectedFrame() > target; }));
    playback.pause();
}

TEST_F(PlaybackBar, LosingTheWindowDuringADragLeavesPlaybackPaused) {
    goTo(10);
    playback.togglePlayback();
    ASSERT_TRUE(waitFor([&] { return player->rate() == 1; }));
    const int knob = trackX(double(slider().value()) / 89);
    QTest::mousePress(&slider(), Qt::LeftButton, Qt::NoModifier, at(knob));
    move(trackX(0.5));
    ASSERT_TRUE(slider().timeBubble()->isVisible());
    const qint64 frame = slider().value();
    EXPECT_NEAR(double(frame), 0.5 * 89, 1.0);

    // Activating another window must cancel the drag, hide the bubble and keep playback paused on
    // the dragged frame.
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_FALSE(slider().scrubbing());
    EXPECT_FALSE(playback.scrubbing());
    EXPECT_FALSE(slider().timeBubble()->isVisible());
    EXPECT_TRUE(settledOn(frame));
    // The release that follows changes nothing.
    QTest::mouseRelease(&slider(), Qt::LeftButton, Qt::NoModifier, at(trackX(0.5)));
    QTest::qWait(100);
    EXPECT_FALSE(playback.isPlaying());
    EXPECT_EQ(player->rate(), 0);
    EXPECT_EQ(playback.selectedFrame(), frame);
}

TEST_F(PlaybackBar, TheTimeBubbleShowsWhileThePointerHovers) {
    goTo(45);
    // Enter events carry the point in the slider's, the window's and global coordinates.
    QEnterEvent enter(at(10), slider().mapTo(&window, at(10)), slider().mapToGlobal(at(10)));
    QApplication::sendEvent(&slider(), &enter);
    EXPECT_TRUE(slider().hovering());
    EXPECT_TRUE(slider().timeBubble()->isVisible());
    // The pointer is near the start, but the bubble shows the knob's time: frame 45 at 30 fps is
    // 1.50 s.
    EXPECT_EQ(slider().timeBubbleText(), "1.50 s");
    // Centred above the knob.
    const QRect bubble = slider().timeBubble()->geometry();
    // In global coordinates the bubble's bottom lies above the slider's middle.
    EXPECT_LT(bubble.bottom(), slider().mapToGlobal(QPoint(0, 0)).y() + slider().height() / 2);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&slider(), &leave);
    EXPECT_FALSE(slider().timeBubble()->isVisible());
}

TEST_F(PlaybackBar, KeyboardChangesOfTheTimelinePauseFirst) {
    goTo(10);
    playback.togglePlayback();
    ASSERT_TRUE(waitFor([&] { return player->rate() == 1; }));
    slider().setFocus();
    // Home goes to frame 0 and must pause the playing movie first, so the rate ends at 0.
    QTest::keyClick(&slider(), Qt::Key_Home);
    EXPECT_TRUE(settledOn(0));
    EXPECT_EQ(player->rate(), 0);
}
