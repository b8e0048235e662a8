#pragma once

#include <QColor>

#include <functional>

#include "inspector/CropInspectorSection.h"

namespace stillory {

class ColorWell;

// "Canvas": the background colour of the window's canvas. Window state, not an edit: it has
// no undo.
class CropCanvasSection : public CropInspectorSection {
    Q_OBJECT

public:
    explicit CropCanvasSection(QWidget* parent = nullptr);

    void setColor(const QColor& color);
    // The write side of the two-way colour binding.
    std::function<void(const QColor&)> colorChanged;

    ColorWell* well() const { return m_well; }

private:
    void write(const QColor& color);

    ColorWell* m_well;
};

} // namespace stillory
