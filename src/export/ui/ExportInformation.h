#pragma once

#include <QWidget>

#include "export/ExportSummary.h"

namespace stillory {

// The one-line description of an export, white on a translucent black rounded box, shown over
// the preview's top-left corner.
class ExportInformation : public QWidget {
    Q_OBJECT

public:
    static constexpr int inset = 12;

    explicit ExportInformation(const ExportSummary& summary, QWidget* parent = nullptr);

    // "PNG · HDR · 640 × 360 px · 1.2 MB" or
    // "HEVC · HDR · 1080 × 1920 · 12.00 Mbps · 4.2 MB · exported in 6.2 s".
    static QString description(const ExportSummary& summary);
    QString text() const { return m_text; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fit();

    QString m_text;
};

} // namespace stillory
