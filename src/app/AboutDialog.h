#pragma once

#include <QString>

class QWidget;

namespace stillory {

// Help → "About Stillory": the version, the licence, and the libraries the app runs on with
// their versions as loaded.
struct AboutDialog {
    static QString title();
    static QString details();
    // Shows it over `parent` (not modal); a second call raises the one already shown.
    static void show(QWidget* parent);
};

} // namespace stillory
