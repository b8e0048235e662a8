#pragma once

#include <QPointer>
#include <QSlider>

class QLabel;

namespace stillory {

class PlaybackState;

// The timeline: its value is the frame number. A click on the track jumps straight to the
// frame under the pointer, a drag scrubs (playback pauses and resumes on release if it ran),
// keyboard changes pause first. A small bubble above the knob shows the playhead time while
// the pointer hovers over the slider or drags it. Losing the window's activation, being
// disabled or hidden cancels the interaction and leaves playback paused.
class FrameTimelineSlider : public QSlider {
    Q_OBJECT

public:
    explicit FrameTimelineSlider(QWidget* parent = nullptr);
    ~FrameTimelineSlider() override;

    void setPlayback(PlaybackState* playback);
    bool scrubbing() const { return m_scrubbing; }
    bool hovering() const { return m_hovering; }
    // The time bubble (a tool-tip window); visible while hovering or scrubbing.
    QWidget* timeBubble() const;
    QString timeBubbleText() const;

    // Follows the playhead unless a drag is in progress.
    void updatePosition();
    void updateTimeBubble();
    void cancelInteraction();

    QSize sizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    void changeFrame();
    void followFrames();
    void hideTimeBubble();
    QRect knobRect() const;
    QRect thumbRect() const;
    int valueAt(double x) const;

    QPointer<PlaybackState> m_playback;
    bool m_scrubbing = false;
    bool m_hovering = false;
    bool m_settingValue = false;
    double m_grabOffset = 0; // pointer x minus knob centre when the drag began on the knob
    QLabel* m_timeLabel;
};

} // namespace stillory
