#pragma once

#include <QSlider>

namespace stillory {

// A horizontal slider over a closed range of doubles in fixed steps (the last step may be
// shorter, ending exactly on the upper bound). A drag reports editingStarted, its values and
// editingEnded, so the owner can make it one undo step; a key or page step reports one value.
class SteppedSlider : public QSlider {
    Q_OBJECT

public:
    explicit SteppedSlider(QWidget* parent = nullptr);

    void setSteppedRange(double lower, double upper, double step);
    double lower() const { return m_lower; }
    double upper() const { return m_upper; }
    // Shows the nearest position; a value off the steps stays as the owner holds it.
    void showValue(double value);
    double valueAt(int position) const;

signals:
    void editingStarted();
    void valueEdited(double value);
    void editingEnded();

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    double m_lower = 0;
    double m_upper = 1;
    double m_step = 1;
};

} // namespace stillory
