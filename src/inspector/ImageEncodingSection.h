#pragma once

#include "inspector/CropInspectorSection.h"

namespace stillory {

class EditHistory;
class ImageQualityControls;
class SegmentedControl;

// "Encoding" of an image window: PNG or JPEG, and the JPEG settings.
class ImageEncodingSection : public CropInspectorSection {
    Q_OBJECT

public:
    ImageEncodingSection(EditHistory& history, QWidget* parent = nullptr);

    void setHasTransparency(bool value);

    SegmentedControl* formatPicker() const { return m_picker; }
    ImageQualityControls* qualityControls() const { return m_quality; }

private:
    void refresh();

    EditHistory& m_history;
    SegmentedControl* m_picker;
    ImageQualityControls* m_quality;
};

} // namespace stillory
