#pragma once

#include <QColor>
#include <QPalette>

namespace stillory {

// The application's fixed colours and the look of its floating panels.
struct CropAppearance {
    static QColor exportAccent();
    // The canvas colour ("CanvasBackground"): dark grey in a dark appearance, else light grey.
    static QColor canvas(const QPalette& palette);
    static bool isDark(const QPalette& palette);
    static QColor cropBorder() { return exportAccent(); }
    static QColor cropHandles() { return Qt::white; }
    static QColor excludedArea();

    static constexpr double panelPadding = 12;
    static constexpr double panelCornerRadius = 12;
};

} // namespace stillory
