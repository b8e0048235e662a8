#pragma once

namespace stillory {

class EditHistory;

// Routes Undo and Redo: typing in the focused text field is undone inside the field
// first; otherwise editing ends (committing the field) and the history takes the command.
struct CropUndoRouting {
    static void perform(EditHistory& history, bool redo);
};

} // namespace stillory
