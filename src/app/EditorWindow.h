#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QUuid>
#include <QWidget>

namespace stillory {

class CropExportState;
class EditHistory;
class EditorView;
class EmptyCanvasView;
class LoadingIndicator;

// One editor window (a tab of an EditorFrame): the canvas with the empty-canvas view and the
// floating playback panel, the inspector column beside it, the drop target and the alerts.
class EditorWindow : public QWidget {
    Q_OBJECT

public:
    explicit EditorWindow(const QUuid& identity = QUuid::createUuid(), QWidget* parent = nullptr);
    ~EditorWindow() override;

    EditorView& view() const { return *m_view; }
    EditHistory& history() const;
    CropExportState& exportState() const;

    // The parts as placed (none until their makers give one).
    QWidget* canvas() const { return m_canvas; }
    QWidget* inspector() const { return m_inspector; }
    QWidget* playbackPanel() const { return m_playbackPanel; }
    EmptyCanvasView* emptyCanvas() const { return m_emptyCanvas; }
    LoadingIndicator* loadingIndicator() const { return m_loading; }
    // The alert on screen, if any (tests read and answer it).
    QMessageBox* alert() const { return m_alert; }

    // Asks before a busy window closes; true when it may close now.
    bool confirmClose();

signals:
    void titleChanged(const QString& title);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void layoutParts();
    void refresh();
    void showAlert(const QString& title, const QString& message, bool exportAlert);
    void mediumChanged();

    EditorView* m_view;
    QWidget* m_stack;
    QWidget* m_canvas = nullptr;
    QWidget* m_inspector = nullptr;
    QWidget* m_playbackPanel = nullptr;
    EmptyCanvasView* m_emptyCanvas;
    LoadingIndicator* m_loading;
    QWidget* m_dropHighlight;
    QPointer<QMessageBox> m_alert;
    bool m_touchedStorage = false;
};

} // namespace stillory
