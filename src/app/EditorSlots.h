#pragma once

class QWidget;

namespace stillory {

class EditorFrame;
class EditorView;

// The parts of an editor window, each made in a file of its own: the canvas, the inspector
// column and the floating playback panel (none for a window part that is not there).
QWidget* makeCanvas(EditorView& view, QWidget* parent);
QWidget* makeInspector(EditorView& view, QWidget* parent);
QWidget* makePlaybackPanel(EditorView& view, QWidget* parent);

// A frame's menu bar and toolbar, acting on the focused editor window.
void installMenus(EditorFrame& frame);
void installToolbar(EditorFrame& frame);

} // namespace stillory
