#include "app/EditorWindow.h"

#include "export/CropExportState.h"
#include "model/EditHistory.h"

namespace stillory {

EditorWindow::EditorWindow(QWidget* parent)
    : QMainWindow(parent), m_history(new EditHistory(this)),
      m_exportState(new CropExportState(this)) {
    setObjectName(QStringLiteral("Stillory.Editor"));
    setWindowTitle(QStringLiteral("Stillory"));
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(minimumWidth, minimumHeight);
    resize(initialWidth, initialHeight);
}

} // namespace stillory
