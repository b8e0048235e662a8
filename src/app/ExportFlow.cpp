#include "app/EditorView.h"
#include "app/EditorWindow.h"

namespace stillory {

// Placeholder until the export flow is built.
void EditorView::exportMedia() {}

bool EditorWindow::confirmClose() { return true; }

} // namespace stillory
