#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "app/CropWindowRegistry.h"
#include "app/EditorView.h"
#include "app/EditorWindow.h"

// Waits for a window's load to finish (committed or failed), through the event loop.
inline bool waitForLoad(stillory::EditorView& view, int timeoutMs = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (view.busy() && timer.elapsed() < timeoutMs) {
        QTest::qWait(10);
    }
    return !view.busy();
}

// The text of the alert the window shows, and answers it.
inline QString takeAlert(stillory::EditorWindow& window) {
    QMessageBox* box = window.alert();
    if (!box || !box->isVisible()) return {};
    const QString text = box->windowTitle() + QStringLiteral(": ") + box->informativeText();
    box->button(QMessageBox::Ok)->click();
    QTest::qWait(0);
    return text;
}

// A stand-in export preview: a window that owns an ExportDocument child.
class FakeDocument : public stillory::ExportDocument {
public:
    explicit FakeDocument(QWidget* window) : ExportDocument(window), m_window(window) {}
    void save() override { ++saves; }
    QWidget* window() const override { return m_window; }
    int saves = 0;

private:
    QWidget* m_window;
};

// Shows a window and makes it the active one, as a click on it would.
inline void activate(QWidget* window) {
    window->show();
    QApplication::setActiveWindow(window);
    QApplication::processEvents();
    stillory::CropWindowRegistry::shared().refreshFocus();
}
