#include "inspector/SteppedSlider.h"

#include <QSignalBlocker>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace stillory {

SteppedSlider::SteppedSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setSingleStep(1);
    setPageStep(1);
    connect(this, &QSlider::sliderPressed, this, &SteppedSlider::editingStarted);
    connect(this, &QSlider::sliderReleased, this, &SteppedSlider::editingEnded);
    connect(this, &QSlider::valueChanged, this,
            [this](int position) { emit valueEdited(valueAt(position)); });
}

void SteppedSlider::setSteppedRange(double lower, double upper, double step) {
    if (lower == m_lower && upper == m_upper && step == m_step)
        return;
    m_lower = lower;
    m_upper = std::max(lower, upper);
    m_step = step > 0 ? step : 1;
    const QSignalBlocker blocker(this);
    setMaximum(int(std::ceil((m_upper - m_lower) / m_step - 1e-9)));
    setMinimum(0);
}

double SteppedSlider::valueAt(int position) const {
    return std::min(m_upper, m_lower + position * m_step);
}

void SteppedSlider::wheelEvent(QWheelEvent* event) {
    // Scrolling the inspector over a slider scrolls the inspector; only a slider that the
    // user has chosen (focused) takes the wheel.
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QSlider::wheelEvent(event);
}

void SteppedSlider::showValue(double value) {
    if (isSliderDown())
        return; // the drag owns the knob
    const int position =
        std::isfinite(value)
            ? int(std::lround(std::clamp((value - m_lower) / m_step, 0.0, double(maximum()))))
            : 0;
    const QSignalBlocker blocker(this);
    setValue(position);
}

} // namespace stillory
