#pragma once

#include <QWidget>

#include <functional>

class QSlider;
class QToolButton;

namespace stillory {

// The toolbar's zoom group: zoom-out and zoom-in buttons that repeat while held, the canvas
// zoom slider, the percentage button (actual size) and "Fit".
class ZoomControls : public QWidget {
    Q_OBJECT

public:
    explicit ZoomControls(QWidget* parent = nullptr);

    // What the controls call: a zoom step (true: in), actual size, fit, and the slider's write
    // of the zoom (which turns fit off without reframing).
    std::function<void(bool increasing)> step;
    std::function<void()> actualSize;
    std::function<void()> fitVideo;
    std::function<void(double zoom)> writeZoom;

    void setState(double zoom, bool enabled);
    double zoom() const { return m_zoom; }

    // The percentage text: zoom x 100 rounded half away from zero, then "%".
    static QString percentText(double zoom);

    QToolButton* zoomOutButton() const { return m_zoomOut; }
    QToolButton* zoomInButton() const { return m_zoomIn; }
    QSlider* slider() const { return m_slider; }
    QToolButton* percentButton() const { return m_percent; }
    QToolButton* fitButton() const { return m_fit; }

    void refreshIcons();

protected:
    void changeEvent(QEvent* event) override;

private:
    double m_zoom = 1;
    bool m_updating = false;
    QToolButton* m_zoomOut;
    QSlider* m_slider;
    QToolButton* m_zoomIn;
    QToolButton* m_percent;
    QToolButton* m_fit;
};

} // namespace stillory
