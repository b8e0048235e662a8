#pragma once

#include <functional>

#include "model/EncodingSettings.h"

namespace stillory {

// The focused window's actions and flags, built afresh from its state for the menus.
struct CropWindowActions {
    std::function<void()> open;
    std::function<void()> close;
    std::function<void()> exportMedia; // "export" is a keyword
    std::function<void()> fit;
    std::function<void()> actualSize;
    std::function<void()> zoomIn;
    std::function<void()> zoomOut;
    std::function<void()> preview;
    std::function<void()> inspector;
    std::function<void()> resetCrop;
    std::function<void()> matchBitrate;
    bool canOpen = false;
    bool canExport = false;
    bool canEdit = false;
    bool canMatchBitrate = false;
    bool isImage = false;
    bool isHDR = false;
    ClosedRange bitrateRange{0.5, 40};
    bool previewing = false;
    bool inspecting = false;
};

} // namespace stillory
