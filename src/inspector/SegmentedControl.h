#pragma once

#include <QWidget>

#include <vector>

class QButtonGroup;
class QToolButton;

namespace stillory {

// A row of exclusive segments, one of them selected. Clicking a segment reports its index;
// the owner decides whether the selection changes (it calls setSelectedIndex).
class SegmentedControl : public QWidget {
    Q_OBJECT

public:
    SegmentedControl(const QStringList& labels, const QString& accessibleName,
                     QWidget* parent = nullptr);

    int count() const { return int(m_segments.size()); }
    QToolButton* segment(int index) const { return m_segments.at(size_t(index)); }
    int selectedIndex() const;
    void setSelectedIndex(int index);
    void setSegmentEnabled(int index, bool enabled);
    void setSegmentToolTip(int index, const QString& toolTip);
    // Clicks the next enabled segment from `from` in the direction of `delta` (the arrow
    // keys); the owner decides as for a click, and the keyboard follows the selection.
    void moveSelection(QToolButton* from, int delta);

signals:
    void segmentClicked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateFocusPolicies();

    QButtonGroup* m_group;
    std::vector<QToolButton*> m_segments;
};

} // namespace stillory
