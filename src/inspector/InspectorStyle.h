#pragma once

#include <QFont>

class QLabel;
class QWidget;

namespace stillory {

// The text styles of the inspector and its footer, derived from the widget's own font so that
// they follow the user's font size.
struct InspectorStyle {
    static QFont headline(const QFont& base);
    static QFont caption(const QFont& base);
    static QFont callout(const QFont& base);
    // Secondary text follows the palette (light and dark) instead of holding a fixed colour.
    static void makeSecondary(QWidget* widget);
    static QLabel* secondaryLabel(const QString& text, QWidget* parent);
};

} // namespace stillory
