#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include "app/EditorFrame.h"
#include "app/EditorView.h"
#include "export/ui/ExportDocument.h"

class QWidget;

namespace stillory {

class EditorWindow;

// The process-wide registry of windows: pairs a "New Tab" window with the frame it joins, and
// tracks the focused editor and the focused export preview document (for "Save…").
class CropWindowRegistry : public QObject {
    Q_OBJECT

public:
    static CropWindowRegistry& shared();

    // Records that the window with `identity` must join `parent`'s frame as a tab.
    void requestTab(const QUuid& identity, EditorFrame* parent);
    // Called when an editor window enters a frame: consumes its tab request and returns the
    // frame it must join (none when there was no request or the parent has closed).
    EditorFrame* attach(EditorWindow* window, const QUuid& identity);
    bool hasTabRequest(const QUuid& identity) const { return m_tabParents.contains(identity); }

    // The export preview document whose window was focused last; none after an editor was.
    ExportDocument* activeExport() const { return m_activeExport; }
    // The focused editor window's state: the active frame's current tab; none while an export
    // preview window (or nothing of ours) is active.
    EditorView* focusedEditor() const { return m_focusedEditor; }
    EditorFrame* activeFrame() const { return m_activeFrame; }

    // Re-reads the focus (frames call it when their current tab changes).
    void refreshFocus();
    // A window is closing: forget what refers to it.
    void windowClosing(QWidget* window);

signals:
    void activeExportChanged();
    void focusedEditorChanged();

private:
    CropWindowRegistry();
    void focusChanged(QWidget* window);
    void setActiveExport(ExportDocument* document);
    void setFocusedEditor(EditorView* view, EditorFrame* frame);

    QHash<QUuid, QPointer<EditorFrame>> m_tabParents;
    QPointer<ExportDocument> m_activeExport;
    QPointer<EditorView> m_focusedEditor;
    QPointer<EditorFrame> m_activeFrame;
};

} // namespace stillory
