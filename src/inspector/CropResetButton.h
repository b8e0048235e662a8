#pragma once

#include "inspector/SymbolButton.h"

#include <functional>

namespace stillory {

// The small button that puts one setting back to its default; its title is what assistive
// technology reads, the tooltip says "Reset".
class CropResetButton : public SymbolButton {
    Q_OBJECT

public:
    CropResetButton(const QString& title, std::function<void()> action, QWidget* parent = nullptr);
};

} // namespace stillory
