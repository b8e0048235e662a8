#include <QApplication>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/Application.h"
#include "app/EditorFrame.h"

using namespace stillory;

TEST(Application, OpensOneEditorWindowAndQuitsWhenItCloses) {
    Application app;
    QPointer<EditorFrame> window = app.openEditorFrame();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QApplication::applicationName()); // nothing open yet
    EXPECT_EQ(window->minimumSize(), QSize(800, 480));
    EXPECT_EQ(window->size(), QSize(1280, 800));

    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    QTimer::singleShot(0, window, &QWidget::close);
    // The event loop ends because the last window closed, not because of a timeout.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        timedOut = true;
        QApplication::exit(1);
    });
    watchdog.start(10000);
    const int status = QApplication::exec();
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lastClosed.count(), 1);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window); // deleted on close
}
