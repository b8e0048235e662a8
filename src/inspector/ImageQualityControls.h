#pragma once

#include <QWidget>

class QLabel;

namespace stillory {

class EditHistory;
class ExportFillControls;
class SteppedSlider;

// JPEG quality (and the fill colour where the output can be transparent) for image output.
// Shows nothing for PNG, which keeps transparency and has no quality.
class ImageQualityControls : public QWidget {
    Q_OBJECT

public:
    ImageQualityControls(EditHistory& history, QWidget* parent = nullptr);

    void setHasTransparency(bool value);
    // round(quality × 100), halves away from zero, then "%".
    static QString qualityText(double quality);

    SteppedSlider* slider() const { return m_slider; }
    QLabel* qualityLabel() const { return m_quality; }
    ExportFillControls* fillControls() const { return m_fill; }

private:
    void refresh();

    EditHistory& m_history;
    bool m_hasTransparency = false;
    QLabel* m_quality;
    SteppedSlider* m_slider;
    ExportFillControls* m_fill;
};

} // namespace stillory
