#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

#include "app/Application.h"
#include "app/EditorFrame.h"

int main(int argc, char** argv) {
    QApplication qtApp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Stillory"));
    QApplication::setApplicationDisplayName(QStringLiteral("Stillory"));
    QApplication::setApplicationVersion(QStringLiteral(STILLORY_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("stillory"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/stillory/stillory.svg")));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Crops videos and still images."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption newWindow(QStringLiteral("new-window"),
                                       QStringLiteral("Open a new editor window."));
    parser.addOption(newWindow);
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("Images or movies."),
                                 QStringLiteral("[FILE…]"));
    parser.process(qtApp);

    stillory::Application app;
    const QStringList files = parser.positionalArguments();
    if (!app.becomePrimary(files, parser.isSet(newWindow))) {
        return 0; // the running instance opened them
    }
    if (files.isEmpty()) {
        app.openEditorFrame();
    } else {
        app.openFiles(files);
    }
    return QApplication::exec();
}
