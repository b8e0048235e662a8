#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QPointer>

class QToolButton;

namespace stillory {

class ExportDocument;

// What the user drags to copy the exported file elsewhere (the saved copy once saved).
class ExportDragHandle : public QLabel {
    Q_OBJECT

public:
    ExportDragHandle(ExportDocument* document, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPointer<ExportDocument> m_document;
    QPoint m_pressPosition;
    bool m_pressed = false;
};

// The preview window of an export document: its content (image or player) above a bar with
// the drag handle, Copy and "Save…"; a File and an Edit menu with the same commands.
class ExportWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int initialWidth = 800;
    static constexpr int initialHeight = 600;

    ExportWindow(ExportDocument* document, QWidget* content);

    QWidget* content() const { return m_content; }
    ExportDragHandle* dragHandle() const { return m_dragHandle; }
    QToolButton* saveButton() const { return m_saveButton; }
    QToolButton* copyButton() const { return m_copyButton; }

    // Centres the window on `parent` (else on the screen), shrunk to and kept inside the
    // screen's available area.
    void position(QWidget* parent);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QPointer<ExportDocument> m_document;
    QWidget* m_content;
    ExportDragHandle* m_dragHandle;
    QToolButton* m_copyButton;
    QToolButton* m_saveButton;
};

} // namespace stillory
