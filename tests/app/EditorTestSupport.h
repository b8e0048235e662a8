#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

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
