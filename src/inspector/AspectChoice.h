#pragma once

#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

#include "model/CropAspect.h"

class QWidget;

namespace stillory {

// The ratio choices the Crop menu and the inspector's popup both offer, in order: Free,
// Original, the named presets, Custom….
struct AspectChoice {
    static constexpr int free = 0;
    static constexpr int original = 1;
    static QStringList titles();
    static int customIndex();
    // Which choice shows `aspect` (a ratio that is no preset is Custom).
    static int indexOf(const CropAspect& aspect);
    // The ratio of a choice other than Custom.
    static CropAspect aspectAt(int index, QSizeF sourceSize);
    // Asks for a W:H ratio in a small dialog; none when cancelled. A text that is no ratio
    // is explained and asked for again.
    static std::optional<CropAspect> askCustom(QWidget* parent, const CropAspect& current);
};

} // namespace stillory
