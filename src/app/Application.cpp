#include "app/Application.h"

#include <QApplication>

#include "app/EditorWindow.h"

namespace stillory {

Application::Application(QObject* parent) : QObject(parent) {
    QApplication::setQuitOnLastWindowClosed(true);
}

EditorWindow* Application::openEditorWindow() {
    auto* window = new EditorWindow();
    window->show();
    return window;
}

} // namespace stillory
