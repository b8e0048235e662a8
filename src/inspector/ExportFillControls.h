#pragma once

#include <QWidget>

namespace stillory {

class ColorWell;
class EditHistory;

// "Fill Color": the colour that exports paint into transparent and padded areas. Every colour
// the well reports is its own undo step.
class ExportFillControls : public QWidget {
    Q_OBJECT

public:
    ExportFillControls(EditHistory& history, QWidget* parent = nullptr);

    ColorWell* well() const { return m_well; }

private:
    void refresh();

    EditHistory& m_history;
    ColorWell* m_well;
};

} // namespace stillory
