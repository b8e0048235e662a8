#pragma once

#include <QHash>
#include <QObject>

#include <functional>

class QAction;
class QMenu;
class QToolBar;
class QWidgetAction;

namespace stillory {

class ZoomControls;

// What the toolbar shows and calls, rebuilt from the current editor window on every change.
struct EditorToolbar {
    double zoom = 1;
    bool fit = true;
    bool loaded = false;
    bool busy = false;
    bool canUndo = false;
    bool canRedo = false;
    bool previewOnly = false;
    std::function<void()> open;
    std::function<void()> undo;
    std::function<void()> redo;
    std::function<void()> preview;
    std::function<void()> inspector;
    std::function<void(bool increasing)> step;
    std::function<void()> actualSize;
    std::function<void()> fitVideo;
    // The zoom slider's write: sets the zoom and turns fit off, without reframing.
    std::function<void(double zoom)> writeZoom;
};

// The editor frame's toolbar: Open, Undo, Redo, space, Preview Crop, the zoom group and the
// inspector toggle; icon-only with tooltips. `update` pushes a new state into it.
class EditorToolbarView : public QObject {
    Q_OBJECT

public:
    static constexpr const char* openID = "open";
    static constexpr const char* undoID = "undo";
    static constexpr const char* redoID = "redo";
    static constexpr const char* previewID = "preview";
    static constexpr const char* zoomID = "zoom";
    static constexpr const char* inspectorID = "inspector";

    explicit EditorToolbarView(QToolBar* toolbar);

    void update(EditorToolbar actions);

    QToolBar* editorToolbar() const { return m_toolbar; }
    QAction* item(const QString& identifier) const { return m_items.value(identifier); }
    ZoomControls* zoomView() const { return m_zoomView; }
    QMenu* zoomMenu() const { return m_zoomMenu; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* addButton(const char* identifier, const QString& title, const QString& symbol,
                       const QString& help, std::function<void()> EditorToolbar::*action);
    void validateZoomMenu();
    void refreshIcons();

    QToolBar* m_toolbar;
    EditorToolbar m_actions;
    QHash<QString, QAction*> m_items;
    QHash<QAction*, QString> m_symbols;
    ZoomControls* m_zoomView;
    QMenu* m_zoomMenu;
    QAction* m_zoomOutItem;
    QAction* m_zoomInItem;
    QAction* m_actualSizeItem;
    QAction* m_fitItem;
};

} // namespace stillory
