#pragma once

#include <QObject>
#include <QStringList>
#include <QUuid>

class QLocalServer;

namespace stillory {

class EditorFrame;
class EditorWindow;

// The application shell: opens editor frames and tabs, routes files that the desktop (or a
// second launch) asks it to open, and quits when its last window closes.
class Application : public QObject {
    Q_OBJECT

public:
    static constexpr const char* websiteAddress = "https://stillory.app";

    explicit Application(QObject* parent = nullptr);
    ~Application() override;
    static Application* instance();

    // "New Window": a new frame with one empty editor window.
    EditorFrame* openEditorFrame(const QUuid& identity = QUuid::createUuid());
    // Kept for callers that want the editor window itself.
    EditorWindow* openEditorWindow();
    // "New Tab": a new editor window joining `parent` as a tab (nothing without a parent).
    EditorWindow* openTab(EditorFrame* parent);
    // A file-open event: an empty idle window takes the file, else a new window is made.
    void openFile(const QString& path);
    void openFiles(const QStringList& paths);

    // One instance per user: true when this process now serves requests; false when another
    // instance took `paths` (and `newWindow`) and this process should exit.
    bool becomePrimary(const QStringList& paths, bool newWindow);

    static QString serverName();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void serveConnection();

    QLocalServer* m_server = nullptr;
};

} // namespace stillory
