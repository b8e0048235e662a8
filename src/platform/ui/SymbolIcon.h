#pragma once

#include <QIcon>
#include <QString>

class QPalette;

namespace stillory {

// Our own symbol drawings (resources/icons/<name>.svg, drawn in `currentColor`) as icons
// tinted from a palette: the window text colour, and its disabled form for the disabled mode,
// so they read in light and dark palettes. Rendered at 1x, 2x and 3x for crisp HiDPI output.
// A null icon when the symbol is not compiled into the program (libraries tested without the
// application's resources).
QIcon symbolIcon(const QString& name, const QPalette& palette, int size = 24);

} // namespace stillory
