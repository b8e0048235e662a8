#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

class QAction;
class QActionGroup;
class QMenu;

namespace stillory {

class EditorView;

// The application's menu commands, one set shared by the menu bar of every editor frame, so
// that the menus read the same everywhere. They act on the focused editor window (the active
// frame's current tab) and on none while an export preview window is active; titles and
// enabled states are recomputed whenever the focused window or its state changes.
class EditorCommands : public QObject {
    Q_OBJECT

public:
    static EditorCommands& shared();

    // The editor window the commands act on now, if any.
    EditorView* target() const;
    // Recomputes every title, check mark and enabled state.
    void refresh();
    // Refreshes the menu each time it opens (the text-field state has no signal of its own).
    void watch(QMenu* menu);

    // File
    QAction* newWindow;
    QAction* newTab;
    QAction* open;
    QAction* close;
    QAction* closeWindow; // Ctrl+W: the current tab, and the window with its last tab
    QAction* exportItem;
    QAction* save;
    QAction* quit;
    // Edit
    QAction* undo;
    QAction* redo;
    // View
    QAction* zoomIn;
    QAction* zoomOut;
    QAction* fit;
    QAction* actualSize;
    QAction* inspector;
    // Playback
    QAction* play;
    QAction* previousFrame;
    QAction* nextFrame;
    QAction* mute;
    // Crop
    QAction* preview;
    QAction* resetCrop;
    // Encode: the format choice, then the quality or the bitrate items
    QActionGroup* formats;
    QAction* h264;
    QAction* hevc;
    QAction* png;
    QAction* jpeg;
    QAction* increaseQuality;
    QAction* decreaseQuality;
    QAction* resetQuality;
    QAction* increaseBitrate;
    QAction* decreaseBitrate;
    QAction* matchBitrate;
    // Help
    QAction* website;
    QAction* about;

    QList<QAction*> allActions() const;

private:
    EditorCommands();
    QAction* make(const char* name, const QString& title, const QKeySequence& shortcut);
    void follow(EditorView* view);
    void chooseFormat(QAction* chosen);
    void adjustQuality(double delta);
    void adjustBitrate(double delta);
    void offerToExportWindow();

    QPointer<EditorView> m_followed;
    QList<QMetaObject::Connection> m_connections;
    bool m_refreshing = false;
};

} // namespace stillory
