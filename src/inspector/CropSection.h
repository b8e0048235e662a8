#pragma once

#include <QSizeF>

#include <functional>

#include "inspector/CropInspectorSection.h"
#include "model/CropMargins.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace stillory {

class CropDimensionField;
class CropNumberField;
class CropResetButton;
class EditHistory;
class PixelStepper;

// "Crop": the output size with Reset Crop, the four margin fields around a box with the
// output width and height. Each field shows the edge's position relative to the source's
// edge (the negated margin); every typed value and every stepper click is one undo step.
class CropSection : public CropInspectorSection {
    Q_OBJECT

public:
    CropSection(EditHistory& history, QWidget* parent = nullptr);

    void setInputs(QSizeF sourceSize, bool loaded, bool busy);

    // Whole-pixel output size of the current crop (may be 0 or less for absurd margins).
    static qint64 outputExtent(double sourceExtent, int64_t first, int64_t second);
    qint64 outputWidth() const;
    qint64 outputHeight() const;

    CropNumberField* marginField(CropMargins::Edge edge) const;
    PixelStepper* marginStepper(CropMargins::Edge edge) const;
    CropDimensionField* widthField() const { return m_width; }
    CropDimensionField* heightField() const { return m_height; }
    PixelStepper* widthStepper() const { return m_widthStepper; }
    PixelStepper* heightStepper() const { return m_heightStepper; }
    QLabel* sizeLabel() const { return m_size; }
    CropResetButton* resetButton() const { return m_reset; }
    // The ratio the crop keeps: the same choices as the Crop menu's Aspect Ratio.
    QComboBox* aspectPopup() const { return m_aspect; }
    QPushButton* contentButton() const { return m_content; }

    // Crop to Content: the window runs it (it may sample a whole movie).
    std::function<void()> contentAction;

private:
    QWidget* makeMarginField(const QString& title, CropMargins::Edge edge);
    QWidget* makeDimensionGroup(const QString& title, bool horizontal);
    void writeMargin(CropMargins::Edge edge, qint64 value);
    void refresh();
    void chooseAspect(int index);

    EditHistory& m_history;
    QSizeF m_sourceSize;
    bool m_loaded = false;
    bool m_busy = false;
    QLabel* m_size;
    CropResetButton* m_reset;
    QComboBox* m_aspect;
    QPushButton* m_content;
    CropNumberField* m_margins[4] = {};
    PixelStepper* m_marginSteppers[4] = {};
    CropDimensionField* m_width = nullptr;
    CropDimensionField* m_height = nullptr;
    PixelStepper* m_widthStepper = nullptr;
    PixelStepper* m_heightStepper = nullptr;
};

} // namespace stillory
