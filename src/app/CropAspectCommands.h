#pragma once

#include <QList>
#include <QObject>

class QAction;
class QActionGroup;
class QMenu;

namespace stillory {

// The Crop menu's Aspect Ratio submenu, Swap Orientation and Crop to Content: shared by
// every frame's menu bar like the other commands, acting on the focused window. Their checks
// and enabled states are read again whenever a menu that holds them opens.
class CropAspectCommands : public QObject {
    Q_OBJECT

public:
    static CropAspectCommands& shared();

    // Adds the submenu and the items to a frame's Crop menu.
    void install(QMenu* crop);
    void refresh();

    QActionGroup* ratios;
    QList<QAction*> ratioItems; // in AspectChoice order
    QAction* swapOrientation;
    QAction* cropToContent;

private:
    CropAspectCommands();
    void choose(int index);
};

} // namespace stillory
