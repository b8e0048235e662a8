#pragma once

#include <optional>

#include "inspector/SelectingNumberField.h"

namespace stillory {

// The margin field of one crop edge: shows where that edge lies relative to the source's
// edge (positive: padding beyond the source, shown with a plus sign; negative: cropped in)
// and applies every keystroke that forms a whole number at once, so the crop follows the
// typing live. One editing is one undo step.
//
//   auto* field = new CropNumberField(QStringLiteral("Left"), parent);
//   field->setHistory(&history);
//   field->setBinding([&] { return -history.crop().left; },
//                     [&](qint64 v) { /* set the left edge to CropMargins::inset(v) */ });
//
// Accessible name: "<label> crop margin in pixels".
class CropNumberField : public SelectingNumberField {
    Q_OBJECT

public:
    explicit CropNumberField(const QString& label, QWidget* parent = nullptr);

    const QString& label() const { return m_label; }

    // 0 and negative values as plain integers, positive ones with a leading plus sign.
    static QString displayValue(qint64 value);
    // A whole base-10 number with an optional sign, nothing else (no blanks), in 64 bits.
    static std::optional<qint64> parse(const QString& text);

protected:
    QString format(qint64 value) const override { return displayValue(value); }
    void textEdited(const QString& text) override;
    void commit() override;
    void step(qint64 delta) override;

private:
    QString m_label;
};

} // namespace stillory
