#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>

#include "app/Application.h"
#include "app/CropWindowRegistry.h"
#include "app/EditorFrame.h"
#include "app/EditorSlots.h"
#include "app/EditorView.h"

namespace stillory {

namespace {

QAction* addItem(QMenu* menu, const QString& title, const QKeySequence& shortcut = {}) {
    QAction* action = menu->addAction(title);
    action->setShortcut(shortcut);
    action->setShortcutContext(Qt::WindowShortcut);
    return action;
}

} // namespace

void installMenus(EditorFrame& frame) {
    QMenuBar* bar = frame.menuBar();
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    QAction* newWindow = addItem(file, QStringLiteral("New Window"), QKeySequence::New);
    QAction* newTab = addItem(file, QStringLiteral("New Tab"), QKeySequence(Qt::CTRL | Qt::Key_T));
    file->addSeparator();
    QAction* open = addItem(file, QStringLiteral("Open…"), QKeySequence::Open);
    QAction* close = addItem(file, QStringLiteral("Close File"));
    file->addSeparator();
    QAction* quit = addItem(file, QStringLiteral("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q));
    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    QAction* website = addItem(help, QStringLiteral("Stillory Website"),
                               QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Question));

    QObject::connect(newWindow, &QAction::triggered, &frame, [] {
        if (auto* app = Application::instance()) app->openEditorFrame();
    });
    QObject::connect(newTab, &QAction::triggered, &frame, [&frame] {
        if (auto* app = Application::instance()) app->openTab(&frame);
    });
    QObject::connect(open, &QAction::triggered, &frame, [&frame] {
        if (EditorView* view = frame.currentView()) view->openMedia();
    });
    QObject::connect(close, &QAction::triggered, &frame, [&frame] {
        if (EditorView* view = frame.currentView()) view->closeMedia();
    });
    QObject::connect(quit, &QAction::triggered, qApp, &QApplication::closeAllWindows,
                     Qt::QueuedConnection);
    QObject::connect(website, &QAction::triggered, &frame, [] {
        QDesktopServices::openUrl(QUrl(QString::fromLatin1(Application::websiteAddress)));
    });
    auto refresh = [&frame, open, close] {
        EditorView* view = frame.currentView();
        open->setEnabled(view && !view->busy());
        close->setEnabled(view && view->loaded() && !view->busy());
    };
    QObject::connect(&frame, &EditorFrame::currentViewChanged, &frame, refresh);
    refresh();
}

} // namespace stillory
