#include <QApplication>

#include "app/Application.h"

int main(int argc, char** argv) {
    QApplication qtApp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Stillory"));
    QApplication::setApplicationDisplayName(QStringLiteral("Stillory"));
    QApplication::setDesktopFileName(QStringLiteral("stillory"));
    stillory::Application app;
    app.openEditorWindow();
    return QApplication::exec();
}
