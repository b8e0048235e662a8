#pragma once

#include <QWidget>

#include <functional>

class QToolButton;

namespace stillory {

class EditHistory;

// The small up/down pair beside a crop field. A click first ends any field editing in the
// window (which commits the field), then moves the value by the history's pixel step: one
// undo step per click. It never takes the keyboard focus.
class PixelStepper : public QWidget {
    Q_OBJECT

public:
    PixelStepper(const QString& title, EditHistory& history, QWidget* parent = nullptr);

    std::function<qint64()> get;
    std::function<void(qint64)> set;

    QToolButton* incrementButton() const { return m_up; }
    QToolButton* decrementButton() const { return m_down; }

private:
    void stepBy(int direction);

    EditHistory& m_history;
    QToolButton* m_up;
    QToolButton* m_down;
};

} // namespace stillory
