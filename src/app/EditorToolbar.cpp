#include "app/EditorSlots.h"

namespace stillory {

// Placeholder until the toolbar is built.
void installToolbar(EditorFrame&) {}

} // namespace stillory
