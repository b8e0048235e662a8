#include "app/EditorSlots.h"
#include "app/EditorView.h"
#include "playback/ui/PlaybackControls.h"

namespace stillory {

// The floating playback bar over the canvas. The window shows it only while there is a player;
// the playback state is the window's for its whole life, so the bar binds to it once.
QWidget* makePlaybackPanel(EditorView& view, QWidget* parent) {
    return new PlaybackControls(view.playback(), parent);
}

} // namespace stillory
