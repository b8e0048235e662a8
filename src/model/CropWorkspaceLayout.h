#pragma once

#include <QMarginsF>
#include <QPointF>
#include <QSizeF>

#include <algorithm>

namespace stillory {

// Places the floating playback bar over the canvas and keeps the framed medium clear of it.
struct CropWorkspaceLayout {
    QSizeF size;
    double playbackHeight = 0;

    bool operator==(const CropWorkspaceLayout&) const = default;

    double playbackWidth() const { return std::max(240.0, std::min(650.0, size.width() - 48)); }
    QPointF playbackCenter() const {
        return {size.width() / 2, size.height() - 20 - playbackHeight / 2};
    }
    // Reserves the bar's height plus 20 points above and below it.
    QMarginsF framingInsets() const { return QMarginsF(0, 0, 0, playbackHeight + 40); }
};

} // namespace stillory
