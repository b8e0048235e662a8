#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace stillory {

// A titled group of the inspector: the title in the headline font above its content, both at
// the leading edge, taking the full width.
class CropInspectorSection : public QWidget {
    Q_OBJECT

public:
    CropInspectorSection(const QString& title, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    // The title's row; a section may add to it (the crop header does).
    QHBoxLayout* headerLayout() const { return m_header; }
    QVBoxLayout* contentLayout() const { return m_content; }

protected:
    void changeEvent(QEvent* event) override;

private:
    QLabel* m_title;
    QHBoxLayout* m_header;
    QVBoxLayout* m_content;
};

// One line of a section: a title at the leading edge, then whatever the caller adds at the
// trailing edge (a value, a control).
QHBoxLayout* makeInspectorRow(const QString& title, QWidget* parent, QLabel** titleLabel = nullptr);

} // namespace stillory
