#include "app/EditorSlots.h"

namespace stillory {

// Placeholder until the part is built: the window leaves its place empty.
QWidget* makeCanvas(EditorView&, QWidget*) { return nullptr; }

} // namespace stillory
