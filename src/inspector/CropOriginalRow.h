#pragma once

#include <QWidget>

class QLabel;

namespace stillory {

class ElidedLabel;

// A fact about the source on one line: its title, and the value in the secondary colour at
// the trailing edge. The value is shown verbatim.
class CropOriginalRow : public QWidget {
    Q_OBJECT

public:
    CropOriginalRow(const QString& title, QWidget* parent = nullptr);

    QString title() const;
    QString value() const;
    void setValue(const QString& value);
    ElidedLabel* valueLabel() const { return m_value; }

private:
    QLabel* m_title;
    ElidedLabel* m_value;
};

} // namespace stillory
