#pragma once

#include <QPointer>
#include <QToolButton>

namespace stillory {

class PlaybackState;

// A frame-step button: a press steps once at once and, held, plays on in its direction until
// released (PlaybackState's frame hold). Keyboard and accessibility activation step once.
class FrameHoldButton : public QToolButton {
    Q_OBJECT

public:
    explicit FrameHoldButton(QWidget* parent = nullptr);

    void setPlayback(PlaybackState* playback);
    int direction() const { return m_direction; }
    void setDirection(int direction) { m_direction = direction; }
    bool trackingMouse() const { return m_trackingMouse; }

    // Ends a press in progress: the hold stops and playback settles on an exact frame.
    void endMouseHold();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void stepOnce();

    QPointer<PlaybackState> m_playback;
    int m_direction = 1;
    bool m_trackingMouse = false;
    bool m_pointerInside = false;
};

} // namespace stillory
