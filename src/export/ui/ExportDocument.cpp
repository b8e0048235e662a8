#include "export/ui/ExportDocument.h"

#include <QWidget>

namespace stillory {

ExportDocument* ExportDocument::forWindow(QWidget* window) {
    if (!window) return nullptr;
    return window->findChild<ExportDocument*>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace stillory
