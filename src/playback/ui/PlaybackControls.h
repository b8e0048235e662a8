#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>

class QToolButton;

namespace stillory {

class FrameHoldButton;
class FrameTimelineSlider;
class PlaybackState;

// A fixed-width number readout: shows its text right-aligned in the width of `reservation`,
// so the numbers do not shift as they change.
class PlaybackReadout : public QLabel {
    Q_OBJECT

public:
    explicit PlaybackReadout(QWidget* parent = nullptr);
    void setReadout(const QString& text, const QString& reservation);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    QString m_reservation;
};

// The playback bar of a video window, in a floating rounded panel: previous frame,
// play/pause and next frame, the timeline, the frame readout and mute. Everything acts on
// the PlaybackState given; the bar is disabled without a movie.
class PlaybackControls : public QWidget {
    Q_OBJECT

public:
    explicit PlaybackControls(PlaybackState& playback, QWidget* parent = nullptr);

    FrameHoldButton* previousButton() const { return m_previous; }
    QToolButton* playButton() const { return m_play; }
    FrameHoldButton* nextButton() const { return m_next; }
    FrameTimelineSlider* timeline() const { return m_timeline; }
    PlaybackReadout* readout() const { return m_readout; }
    QToolButton* muteButton() const { return m_mute; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void refreshIcons();

    QPointer<PlaybackState> m_playback;
    FrameHoldButton* m_previous;
    QToolButton* m_play;
    FrameHoldButton* m_next;
    FrameTimelineSlider* m_timeline;
    PlaybackReadout* m_readout;
    QToolButton* m_mute;
};

} // namespace stillory
