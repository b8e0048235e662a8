#pragma once

#include "inspector/SelectingNumberField.h"

class QVariantAnimation;

namespace stillory {

// An output dimension field ("Width", "Height"): applies its text only when the user commits
// it (Return, Tab, leaving the field, Up and Down), validated by CropDimensionValidation
// against `maximum` and the history's pixel step. A corrected input (too small, too large,
// not a number) flashes the field's border red. Return commits the value as its own undo
// step and keeps editing; Escape restores the value shown before the typing.
//
// Accessible name: "Crop <label in lower case> in pixels".
class CropDimensionField : public SelectingNumberField {
    Q_OBJECT

public:
    CropDimensionField(const QString& label, qint64 maximum, QWidget* parent = nullptr);
    ~CropDimensionField() override;

    const QString& label() const { return m_label; }
    qint64 maximum() const { return m_maximum; }

    // Flashes the border red for 0.7 seconds; a new flash replaces a running one.
    void flashValidation();
    // The strength (0...1) of the red border now; 0 when no flash runs.
    double flashStrength() const;

signals:
    void validationFlashed();

protected:
    QString format(qint64 value) const override { return QString::number(value); }
    void commit() override;
    void step(qint64 delta) override;
    void returnPressed() override;
    void paintEvent(QPaintEvent* event) override;

private:
    void apply(const QString& text);

    QString m_label;
    qint64 m_maximum;
    QVariantAnimation* m_flash;
};

} // namespace stillory
