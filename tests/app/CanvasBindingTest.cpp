#include <QImage>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "Wait.h"
#include "canvas/CanvasScrollView.h"
#include "canvas/CropOverlayView.h"
#include "canvas/VideoCanvasView.h"
#include "model/EditHistory.h"

using namespace stillory;

namespace {

void send(QWidget* target, QEvent::Type type, QPointF position, Qt::MouseButton button,
          Qt::MouseButtons buttons) {
    QMouseEvent event(type, position, target->mapToGlobal(position), button, buttons, {});
    QApplication::sendEvent(target, &event);
}

} // namespace

// The canvas as the window binds it: the medium, fit and zoom, the crop through the history,
// preview and Escape.
TEST(CanvasBinding, TheWindowsCanvasFollowsAndEditsItsState) {
    EditorWindow window;
    window.resize(1200, 800);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EditorView& view = window.view();
    auto* canvas = window.findChild<CanvasScrollView*>();
    ASSERT_TRUE(canvas);
    // Larger than the window, so that fit reduces it.
    QTemporaryDir folder;
    QImage picture(2400, 1600, QImage::Format_RGB32);
    picture.fill(QColor(90, 140, 200));
    const QString path = folder.filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(picture.save(path));
    view.loadMedia(path);
    ASSERT_TRUE(waitForLoad(view));
    ASSERT_TRUE(view.isImage());
    ASSERT_TRUE(waitFor([&] { return !canvas->isAnimating() && canvas->canvas()->hasLevels(); }));
    EXPECT_TRUE(canvas->canvas()->hasImage());
    // Fit writes the fitted zoom back to the window.
    ASSERT_TRUE(waitFor([&] {
        return std::abs(view.zoom() - canvas->currentScale() * canvas->devicePixelRatioF()) < 1e-6;
    }));
    EXPECT_TRUE(view.fit());
    const QSizeF size = view.sourceSize();
    EXPECT_EQ(canvas->accessibleDescription(),
              QStringLiteral("%1 × %2 px").arg(qint64(size.width())).arg(qint64(size.height())));

    // A drag of the bottom-right handle is one undoable crop change of the window.
    CropOverlayView* overlay = canvas->overlay();
    const QPointF from = overlay->handleRect(CropOverlayView::Handle::bottomRight).center();
    const QPointF to = from - QPointF(10 * overlay->scale(), 6 * overlay->scale());
    send(overlay, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(overlay, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    send(overlay, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send(overlay, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(view.crop(), (CropMargins{0, 0, 10, 6}));
    EXPECT_EQ(view.history().stepCount(), 1);
    view.undoEdit();
    EXPECT_EQ(view.crop(), CropMargins{});
    EXPECT_EQ(overlay->crop(), CropMargins{});

    // A zoom step animates to the next stop and leaves fit.
    const double before = view.zoom();
    view.requestZoomStep(true);
    ASSERT_TRUE(waitFor([&] { return !canvas->isAnimating(); }));
    EXPECT_FALSE(view.fit());
    EXPECT_NEAR(canvas->currentScale() * canvas->devicePixelRatioF(), view.zoom(), 1e-9);
    EXPECT_GT(view.zoom(), before);

    // Preview: the overlay takes no edits; Escape leaves it.
    view.setPreviewOnly(true);
    EXPECT_FALSE(overlay->editingEnabled());
    QTest::keyClick(canvas, Qt::Key_Escape);
    EXPECT_FALSE(view.previewOnly());
    EXPECT_TRUE(overlay->editingEnabled());

    // Double click fits again.
    QTest::mouseDClick(overlay, Qt::LeftButton, {}, overlay->selection().center().toPoint());
    EXPECT_TRUE(view.fit());
}
