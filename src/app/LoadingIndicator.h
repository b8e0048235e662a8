#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;

namespace stillory {

// "Loading…" with an indeterminate bar, on a small panel of its own so that it reads on any
// canvas colour. Shown over the canvas from the start of a load to the new picture.
class LoadingIndicator : public QWidget {
    Q_OBJECT

public:
    explicit LoadingIndicator(QWidget* parent = nullptr);

    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_label;
    QProgressBar* m_bar;
};

} // namespace stillory
