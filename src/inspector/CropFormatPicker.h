#pragma once

#include "inspector/SegmentedControl.h"
#include "model/EncodingSettings.h"

#include <functional>

namespace stillory {

// The four export formats of a video window, in their fixed order. H.264 is unavailable for
// an HDR source; choosing a format goes through `select` (one undo step in the history).
class CropFormatPicker : public SegmentedControl {
    Q_OBJECT

public:
    explicit CropFormatPicker(QWidget* parent = nullptr);

    void setSelection(ExportFormat format);
    void setIsHDR(bool value);
    // Called with a format the user chose and may have.
    std::function<void(ExportFormat)> select;

private:
    void selectFormat(int index);

    ExportFormat m_selection = ExportFormat::hevc;
    bool m_isHDR = false;
};

} // namespace stillory
