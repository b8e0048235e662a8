#pragma once

#include <QMainWindow>
#include <QUuid>

class QTabWidget;

namespace stillory {

class EditorView;
class EditorWindow;

// A top-level editor window: menu bar, toolbar and a document-mode tab widget of editor
// windows whose tab bar shows only with two or more tabs. Closing the last tab closes it.
class EditorFrame : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int minimumWidth = 800;
    static constexpr int minimumHeight = 480;
    static constexpr int initialWidth = 1280;
    static constexpr int initialHeight = 800;

    explicit EditorFrame(QWidget* parent = nullptr);
    ~EditorFrame() override;

    // Adds an editor window as a tab after the current one and makes it current.
    void addEditor(EditorWindow* window);
    EditorWindow* currentEditor() const;
    EditorView* currentView() const;
    QList<EditorWindow*> editors() const;
    QTabWidget* tabs() const { return m_tabs; }
    // Closes one tab, asking first when it is busy; closes the frame with its last tab.
    bool closeEditor(EditorWindow* window);

signals:
    // The current tab changed, or its state did: menus and toolbar read it again.
    void currentViewChanged();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void currentChanged();

    QTabWidget* m_tabs;
};

} // namespace stillory
