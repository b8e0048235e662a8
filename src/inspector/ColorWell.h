#pragma once

#include <QColor>
#include <QPointer>
#include <QToolButton>

#include <QColorDialog>

namespace stillory {

// A colour swatch that opens the colour dialog (without opacity) when clicked. It reports
// every colour the dialog reports while it is open, and the colour it started from when the
// dialog is cancelled; the owner decides what a reported colour changes.
class ColorWell : public QToolButton {
    Q_OBJECT

public:
    ColorWell(const QString& title, QWidget* parent = nullptr);
    ~ColorWell() override;

    QColor color() const { return m_color; }
    void setColor(const QColor& color); // shows it; reports nothing
    // The open dialog, none while closed.
    QColorDialog* dialog() const { return m_dialog; }

    QSize sizeHint() const override { return {44, 22}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void colorPicked(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void openDialog();

    QString m_title;
    QColor m_color = Qt::white;
    QPointer<QColorDialog> m_dialog;
};

} // namespace stillory
