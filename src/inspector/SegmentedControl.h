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

signals:
    void segmentClicked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QButtonGroup* m_group;
    std::vector<QToolButton*> m_segments;
};

} // namespace stillory
