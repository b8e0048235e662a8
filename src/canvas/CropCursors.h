#pragma once

#include <QCursor>

namespace stillory {

// The canvas's own cursors.
struct CropCursors {
    // A four-way arrow shown over the crop rectangle, hot spot in its centre.
    static const QCursor& moveCrop();
};

} // namespace stillory
