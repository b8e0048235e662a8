#include "inspector/SegmentedControl.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

namespace stillory {

SegmentedControl::SegmentedControl(const QStringList& labels, const QString& accessibleName,
                                   QWidget* parent)
    : QWidget(parent), m_group(new QButtonGroup(this)) {
    setAccessibleName(accessibleName);
    m_group->setExclusive(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < labels.size(); ++i) {
        auto* button = new QToolButton(this);
        button->setText(labels[i]);
        button->setAccessibleName(labels[i]);
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        m_group->addButton(button, i);
        layout->addWidget(button);
        m_segments.push_back(button);
    }
    // The owner answers a click by showing the selection it keeps (setSelectedIndex).
    connect(m_group, &QButtonGroup::idClicked, this, &SegmentedControl::segmentClicked);
}

int SegmentedControl::selectedIndex() const { return m_group->checkedId(); }

void SegmentedControl::setSelectedIndex(int index) {
    if (index < 0 || index >= count()) return;
    const QSignalBlocker blocker(m_group);
    m_segments[size_t(index)]->setChecked(true);
}

void SegmentedControl::setSegmentEnabled(int index, bool enabled) {
    if (index < 0 || index >= count()) return;
    m_segments[size_t(index)]->setEnabled(enabled);
}

void SegmentedControl::setSegmentToolTip(int index, const QString& toolTip) {
    if (index < 0 || index >= count()) return;
    m_segments[size_t(index)]->setToolTip(toolTip);
}

} // namespace stillory
