#include "app/Application.h"

#include <QApplication>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTabWidget>

#include <unistd.h>

#include "app/CropWindowRegistry.h"
#include "app/EditorFrame.h"
#include "app/EditorView.h"
#include "app/EditorWindow.h"

namespace stillory {

namespace {
Application* current = nullptr;
constexpr int handoverTimeoutMilliseconds = 3000;
} // namespace

Application::Application(QObject* parent) : QObject(parent) {
    current = this;
    QApplication::setQuitOnLastWindowClosed(true);
    qApp->installEventFilter(this);
}

Application::~Application() {
    if (current == this) current = nullptr;
}

Application* Application::instance() { return current; }

QString Application::serverName() {
    // Per user, so that two users of one machine each get their own instance.
    return QStringLiteral("stillory-%1").arg(::getuid());
}

EditorFrame* Application::openEditorFrame(const QUuid& identity) {
    auto* frame = new EditorFrame();
    frame->addEditor(new EditorWindow(identity));
    frame->show();
    frame->activateWindow();
    return frame;
}

EditorWindow* Application::openEditorWindow() {
    return openEditorFrame()->currentEditor();
}

EditorWindow* Application::openTab(EditorFrame* parent) {
    if (!parent) return nullptr;
    const QUuid identity = QUuid::createUuid();
    CropWindowRegistry::shared().requestTab(identity, parent);
    auto* window = new EditorWindow(identity);
    EditorFrame* frame = CropWindowRegistry::shared().attach(window, identity);
    if (!frame) {
        // The parent closed in the meantime: the window stands on its own.
        frame = new EditorFrame();
        frame->show();
    }
    frame->addEditor(window);
    frame->activateWindow();
    return window;
}

void Application::openFile(const QString& path) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* frame = qobject_cast<EditorFrame*>(widget);
        if (!frame || !frame->isVisible()) continue;
        for (EditorWindow* editor : frame->editors()) {
            if (editor->view().acceptsFileEvents()) {
                frame->tabs()->setCurrentWidget(editor);
                frame->raise();
                frame->activateWindow();
                editor->view().openURL(path);
                return;
            }
        }
    }
    EditorFrame* frame = openEditorFrame();
    frame->currentView()->openURL(path);
}

void Application::openFiles(const QStringList& paths) {
    for (const QString& path : paths) openFile(path);
}

bool Application::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::FileOpen) {
        openFile(static_cast<QFileOpenEvent*>(event)->file());
        return true;
    }
    return QObject::eventFilter(watched, event);
}

bool Application::becomePrimary(const QStringList& paths, bool newWindow) {
    QStringList absolute;
    for (const QString& path : paths) {
        absolute.append(QFileInfo(path).isRelative() ? QDir::current().absoluteFilePath(path)
                                                     : path);
    }
    {
        QLocalSocket socket;
        socket.connectToServer(serverName());
        if (socket.waitForConnected(handoverTimeoutMilliseconds / 3)) {
            QByteArray message;
            QDataStream stream(&message, QIODevice::WriteOnly);
            stream << newWindow << absolute;
            socket.write(message);
            if (socket.waitForBytesWritten(handoverTimeoutMilliseconds) &&
                socket.waitForReadyRead(handoverTimeoutMilliseconds)) {
                return false; // the running instance took them
            }
        }
    }
    // No instance answered: remove a stale socket left by a crash and serve.
    QLocalServer::removeServer(serverName());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(serverName())) {
        delete m_server;
        m_server = nullptr; // runs on alone; later launches open their own windows
    } else {
        connect(m_server, &QLocalServer::newConnection, this, &Application::serveConnection);
    }
    return true;
}

void Application::serveConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            QDataStream stream(socket->readAll());
            bool newWindow = false;
            QStringList paths;
            stream >> newWindow >> paths;
            if (stream.status() != QDataStream::Ok) {
                socket->disconnectFromServer();
                return;
            }
            socket->write("ok");
            socket->flush();
            if (newWindow) openEditorFrame();
            openFiles(paths);
            if (!newWindow && paths.isEmpty()) {
                // A plain second launch brings a window forward.
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    if (qobject_cast<EditorFrame*>(widget) && widget->isVisible()) {
                        widget->raise();
                        widget->activateWindow();
                        return;
                    }
                }
                openEditorFrame();
            }
        });
    }
}

} // namespace stillory
