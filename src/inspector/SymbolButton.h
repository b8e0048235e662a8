#pragma once

#include <QToolButton>

namespace stillory {

// A borderless button that shows one symbol image (an SVG of resources/icons) in the palette's
// secondary text colour, so that it reads in light and dark palettes alike. Its title is its
// accessible name. Without the icon resource (tests below the app) it draws a text glyph.
class SymbolButton : public QToolButton {
    Q_OBJECT

public:
    SymbolButton(const QString& symbolName, const QString& fallbackGlyph, const QString& title,
                 QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbolName;
    QString m_fallbackGlyph;
};

} // namespace stillory
