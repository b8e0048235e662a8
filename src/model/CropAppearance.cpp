#include "model/CropAppearance.h"

namespace stillory {

QColor CropAppearance::exportAccent() {
    return QColor::fromRgbF(225.0f / 255.0f, 0, 0, 1);
}

bool CropAppearance::isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor CropAppearance::canvas(const QPalette& palette) {
    const float white = isDark(palette) ? 0.2f : 0.78f;
    return QColor::fromRgbF(white, white, white, 1);
}

QColor CropAppearance::excludedArea() {
    return QColor::fromRgbF(0, 0, 0, 0.45f);
}

} // namespace stillory
