#pragma once

#include <QMainWindow>

namespace stillory {

class CropExportState;
class EditHistory;

// One editor window: it owns the edit history and export state of the medium it shows.
class EditorWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int minimumWidth = 800;
    static constexpr int minimumHeight = 480;
    static constexpr int initialWidth = 1280;
    static constexpr int initialHeight = 800;

    explicit EditorWindow(QWidget* parent = nullptr);

    EditHistory& history() { return *m_history; }
    CropExportState& exportState() { return *m_exportState; }

private:
    EditHistory* m_history;
    CropExportState* m_exportState;
};

} // namespace stillory
