#pragma once

class QWidget;

namespace stillory {

// Whether `widget` is a text field that takes typing (line edits, spin boxes, text editors that
// are not read-only).
bool isTextField(const QWidget* widget);

// The text field being edited in the active window, if any: the focus widget when it is one.
QWidget* editedTextField();

// Lets bare-key shortcuts ("[" and "]") fall through to a focused text field as typing,
// application-wide. Installed once; later calls do nothing.
void installTextFieldShortcutGuard();

} // namespace stillory
