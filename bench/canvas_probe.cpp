// Drives a real editor window, headless, on one still image and one movie, and measures
// what a user feels on the canvas:
//
//   canvas_probe IMAGE MOVIE [STILLORY_CLI]
//
//   open_x         open-to-first-painted-medium against `stillory-cli inspect` on the same file
//   drag_ms        synthetic mouse move during a handle drag to the end of its paint
//                  (median and p95 of 300 moves, at fit and at 800 %)
//   zoom_frame_ms  one frame of the zoom-step animation, layout to end of paint (p95)
//   pan_ms         a middle-button pan step to the end of its paint (p95, at fit and 800 %)
//   memory_x       peak resident memory added by opening the medium, against the decoded
//                  raster (the image's pixels; for a movie one 8-bit RGBA frame)
//
// Each measured paint is checked against the crop: a pixel inside the crop must show the
// medium and one outside it the dimmed medium. The media come from make-canvas-media.sh,
// whose flat blocks of known colour make the expected pixel computable here.

#include <QApplication>
#include <QBackingStore>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "app/EditorView.h"
#include "app/EditorWindow.h"
#include "canvas/CanvasScrollView.h"
#include "canvas/CropOverlayView.h"
#include "canvas/VideoCanvasView.h"
#include "model/EditHistory.h"

using namespace stillory;

namespace {

int passed = 0;
int failed = 0;

// Records one outcome in the shared counters. A failure is printed to stderr but does not stop the
// run, so a single run reports every failed check before main turns the count into the exit
// status.
void check(bool ok, const char* what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::fprintf(stderr, "failed: %s\n", what);
    }
}

// The static timer starts on the first call, so values are milliseconds since then. Only
// differences are ever used, and nsecsElapsed keeps sub-millisecond resolution.
double nowMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.nsecsElapsed() / 1e6;
}

// Finds the line that starts with the field name, drops the name and returns the first number
// after it: "VmRSS:   123456 kB" gives 123456. Returns 0 if the file cannot be opened or the field
// is absent, so on systems without /proc the memory figures come out as zero.
long procStatusKb(const char* field) {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(strlen(field))).trimmed().split(' ')[0].toLong();
    }
    return 0;
}

// Writing "5" to clear_refs resets the kernel's peak resident size (VmHWM) to the current size, so
// a later VmHWM read covers only what happened after this call. If the file cannot be opened,
// nothing happens.
void resetPeakMemory() {
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

// Nearest-rank percentile: the index is ceil(p·n)−1, clamped to the last element. With 300 values
// and p 0.95 that is index 284; with 3 runs and p 0.5 it is index 1, the middle run. The vector is
// taken by value, so sorting does not reorder the caller's data.
double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index =
        std::min(values.size() - 1, size_t(std::ceil(p * double(values.size())) - 1));
    return values[index];
}

// Pumps events in slices of up to 5 ms until the condition holds or the timeout passes. Nothing is
// returned, so callers that care test the condition again afterwards, as the painted-medium check
// in measure does.
void waitUntil(const std::function<bool()>& condition, int timeoutMs = 60000) {
    const double start = nowMs();
    while (!condition() && nowMs() - start < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// Unlike waitUntil, this always runs events for the full time, so pending layouts, animations and
// paints can finish.
void settle(int ms) {
    const double start = nowMs();
    while (nowMs() - start < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The colour make-canvas-media.sh gives the block holding source pixel (x, y).
QColor blockColor(int x, int y) {
    // The blocks are 200×200 source pixels. Each channel is reduced mod 200 and shifted by 28,
    // which keeps it in 28..227, clear of both ends. Pixel (450, 100) is in block (2, 0) and gives
    // red 134, green 166, blue 130.
    const int bx = x / 200, by = y / 200;
    return QColor((bx * 53 + by * 97) % 200 + 28, (bx * 29 + by * 61 + 80) % 200 + 28,
                  (bx * 71 + by * 13 + 160) % 200 + 28);
}

// All three channels must lie within the tolerance; one channel outside it fails the match.
bool near(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Bundles the window under test, its scroll canvas and a paint count. The PaintCounter filter in
// measure raises the count, and timedMove and the zoom loop compare it before and after an action.
struct Probe {
    EditorWindow* window = nullptr;
    CanvasScrollView* canvas = nullptr;
    int paints = 0;

    CropOverlayView* overlay() const { return canvas->overlay(); }
    EditorView& view() const { return window->view(); }

    // The window's picture as last flushed, without painting it again.
    QImage screen() const {
        // When the backing store paints into a QImage, that image is returned as it stands.
        // Otherwise grab() renders the window again, and that rendering is not a flushed frame.
        auto* device = window->backingStore() ? window->backingStore()->paintDevice() : nullptr;
        if (device && device->devType() == QInternal::Image)
            return *static_cast<QImage*>(device);
        return window->grab().toImage();
    }

    void send(QWidget* target, QEvent::Type type, QPointF position, Qt::MouseButton button,
              Qt::MouseButtons buttons) {
        // Both the local and the global position are set. sendEvent delivers the event
        // synchronously to the target, without going through the event queue.
        QMouseEvent event(type, position, target->mapToGlobal(position), button, buttons, {});
        QApplication::sendEvent(target, &event);
    }

    // One move and the paint it causes.
    double timedMove(QWidget* target, QPointF position, Qt::MouseButton button) {
        // The move carries no button of its own but reports `button` as held, as a real drag move
        // does. Posted update requests are flushed before events are processed, so the elapsed
        // time runs from delivery to the end of the paint.
        const int before = paints;
        const double start = nowMs();
        send(target, QEvent::MouseMove, position, Qt::NoButton, button);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const double elapsed = nowMs() - start;
        check(paints > before, "a move repaints the canvas");
        return elapsed;
    }

    // Reads back a viewport point whose source pixel sits well inside a block, inside
    // (`inside` true) or outside the crop, and compares it with the block's colour.
    int tolerance = 20;

    // Succeeds when an inside point matched and the outside point either matched or, when
    // requireOutside is false, could not be found. test() returns at the first point that
    // qualifies, so one sample decides each side.
    bool verifyCrop(bool requireOutside) {
        const QImage picture = screen();
        const QRectF frame = overlay()->imageFrame();
        const double scale = overlay()->scale();
        const QSizeF size = view().sourceSize();
        const QRectF crop = view().crop().rectangle(size);
        const QPoint offset = canvas->mapTo(window, QPoint(0, 0));
        // The margin is at least 6 source pixels, or 3 viewport points at small scales. At scale
        // 0.25 it is 12 source pixels; at scale 8 it is 6.
        const double margin = std::max(6.0, 3.0 / scale);
        const qreal ratio = picture.devicePixelRatio();
        // Scans the canvas on a 7-point grid, inset 20 points from its edges, and maps each point
        // into source pixels through the image frame and scale.
        const auto test = [&](bool insideCrop) -> int { // 1 ok, 0 wrong, -1 no point found
            const QRectF selection = overlay()->selection();
            const QRectF visible = QRectF(canvas->rect()).adjusted(20, 20, -20, -20);
            for (double y = visible.top(); y < visible.bottom(); y += 7) {
                for (double x = visible.left(); x < visible.right(); x += 7) {
                    const QPointF p(x, y);
                    if (!frame.contains(p))
                        continue;
                    const QPointF source((x - frame.left()) / scale, (y - frame.top()) / scale);
                    const double mx = std::fmod(source.x(), 200.0),
                                 my = std::fmod(source.y(), 200.0);
                    // Points near a block edge are skipped because scaling mixes neighbouring
                    // block colours there. Points near the right or bottom edge of the image are
                    // skipped as well.
                    if (mx < margin || mx > 200 - margin || my < margin || my > 200 - margin)
                        continue;
                    if (source.x() >= size.width() - margin || source.y() >= size.height() - margin)
                        continue;
                    // Clear of the handles, the border and the fields.
                    const QRectF guard = selection.adjusted(-18, -18, 18, 18);
                    // A point counts as inside only if it lies a margin inside the crop, and as
                    // outside only if it lies a margin outside the crop, clear of the selection
                    // guard and not over a child widget. Points between the two bands are used for
                    // neither.
                    const bool inCrop =
                        crop.adjusted(margin, margin, -margin, -margin).contains(source);
                    const bool outCrop =
                        !crop.adjusted(-margin, -margin, margin, margin).contains(source) &&
                        !guard.contains(p) && !overlay()->childAt(p.toPoint());
                    if (insideCrop ? !inCrop : !outCrop)
                        continue;
                    QColor expected = blockColor(int(source.x()), int(source.y()));
                    if (!insideCrop) {
                        // Outside the crop the expected colour is the block colour dimmed to 55 %,
                        // so a red of 134 becomes 73.
                        expected = QColor(int(expected.red() * 0.55), int(expected.green() * 0.55),
                                          int(expected.blue() * 0.55));
                    }
                    // The screen image covers the whole window in device pixels. The canvas point
                    // is therefore shifted by the canvas's offset in the window and multiplied by
                    // the device pixel ratio.
                    const QColor shown = picture.pixelColor(((p + offset) * ratio).toPoint());
                    if (near(shown, expected, tolerance))
                        return 1;
                    std::fprintf(
                        stderr,
                        "at (%.0f, %.0f) source (%.0f, %.0f): shown %d %d %d, expected %d %d %d\n",
                        x, y, source.x(), source.y(), shown.red(), shown.green(), shown.blue(),
                        expected.red(), expected.green(), expected.blue());
                    return 0;
                }
            }
            return -1;
        };
        const int inside = test(true);
        const int outside = test(false);
        return inside == 1 && (outside == 1 || (outside == -1 && !requireOutside));
    }

    // 300 moves of a drag from `from`, oscillating by up to `reach` points.
    std::vector<double> drag(QWidget* target, QPointF from, QPointF reach, Qt::MouseButton button,
                             bool verifyOutside, const char* what) {
        std::vector<double> times;
        send(target, QEvent::MouseButtonPress, from, button, button);
        int verified = 0;
        for (int i = 1; i <= 300; ++i) {
            const double phase = std::sin(i * 0.05);
            const QPointF to = from + QPointF(reach.x() * (0.2 + 0.8 * std::abs(phase)),
                                              reach.y() * (0.2 + 0.8 * std::abs(phase)));
            times.push_back(timedMove(target, to, button));
            if (verifyCrop(verifyOutside))
                ++verified;
        }
        // The release lands at 0.2 of `reach`, the nearest point of the oscillation. The check
        // demands that all 300 paints showed the right crop.
        send(target, QEvent::MouseButtonRelease, from + reach * 0.2, button, Qt::NoButton);
        QCoreApplication::processEvents();
        check(verified == 300, what);
        if (verified != 300)
            std::fprintf(stderr, "%s: %d of 300 paints showed the right crop\n", what, verified);
        return times;
    }
};

// Runs `inspect` three times and returns the median wall time. Process start-up is included, and
// each run may take up to 120 s.
double inspectMs(const QString& cli, const QString& path) {
    std::vector<double> runs;
    for (int i = 0; i < 3; ++i) {
        QProcess process;
        const double start = nowMs();
        process.start(cli, {QStringLiteral("inspect"), path});
        process.waitForFinished(120000);
        runs.push_back(nowMs() - start);
    }
    return percentile(runs, 0.5);
}

// Runs every measurement for one medium in a fixed order: open, drag and pan at fit, animated
// zoom, then pan and drag at 800 %, then memory. Each figure is printed as "name.figure value".
void measure(const QString& name, const QString& path, const QString& cli, bool image) {
    const QByteArray prefix = name.toUtf8();
    const auto print = [&](const char* figure, double value) {
        std::printf("%s.%s %.2f\n", prefix.constData(), figure, value);
        std::fflush(stdout);
    };
    Probe probe;
    // A movie's colours pass through 4:2:0 10-bit video and back.
    probe.tolerance = image ? 20 : 28;
    probe.window = new EditorWindow(QUuid::createUuid());
    probe.window->resize(1400, 900);
    probe.window->show();
    // Without a canvas nothing can be measured, so a failure is recorded and the medium is
    // skipped.
    probe.canvas = probe.window->findChild<CanvasScrollView*>();
    if (!probe.canvas) {
        check(false, "the window has a canvas");
        return;
    }
    // Counts Paint events reaching the canvas widget. It returns false so that the paint still
    // happens.
    struct PaintCounter : QObject {
        int* paints;
        explicit PaintCounter(int* p) : paints(p) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                ++*paints;
            return false;
        }
    } counter(&probe.paints);
    probe.canvas->canvas()->installEventFilter(&counter);
    // Lets the empty window's first paints finish before the memory baseline is taken.
    settle(300);

    const long baseline = procStatusKb("VmRSS:");
    resetPeakMemory();
    const double start = nowMs();
    probe.view().loadMedia(path);
    // Stays at −1 if the view never reports loaded. The wait itself ends only once the canvas has
    // painted the medium.
    double committedMs = -1;
    waitUntil([&] {
        if (committedMs < 0 && probe.view().loaded())
            committedMs = nowMs() - start;
        return probe.canvas->canvas()->paintedMedia() > 0;
    });
    const double openMs = nowMs() - start;
    print("open_committed_ms", committedMs);
    check(probe.canvas->canvas()->paintedMedia() > 0, "the medium is painted");
    const double cliMs = inspectMs(cli, path);
    print("open_ms", openMs);
    print("inspect_ms", cliMs);
    // The ratio of open time to CLI inspect time: an open of 450 ms against an inspect of 150 ms
    // gives 3.00.
    print("open_x", openMs / cliMs);

    // The crop check runs only once the levels exist and no zoom animation is running, so the
    // pixels it reads are final.
    waitUntil([&] { return probe.canvas->canvas()->hasLevels() && !probe.canvas->isAnimating(); });
    settle(500);
    check(probe.verifyCrop(false), "the opened medium shows");

    // Handle drag at fit: the top-left handle, inward.
    const QPointF handle = probe.overlay()->handleRect(CropOverlayView::Handle::topLeft).center();
    auto times = probe.drag(probe.overlay(), handle, QPointF(240, 180), Qt::LeftButton, true,
                            "drag at fit shows the crop");
    // The whole 300-move drag must be recorded as a single history step.
    check(probe.view().history().stepCount() == 1, "the drag is one undo step");
    print("drag_ms_median", percentile(times, 0.5));
    print("drag_ms_p95", percentile(times, 0.95));

    // Pan at fit.
    const QPointF middle = QRectF(probe.canvas->rect()).center();
    // A middle-button drag on the canvas pans the view. The outside check is not required here and
    // applies only if such a point is found.
    times = probe.drag(probe.canvas->canvas(), middle, QPointF(-150, -100), Qt::MiddleButton, false,
                       "pan at fit shows the crop");
    print("pan_ms_p95", percentile(times, 0.95));

    // Zoom steps, animated: layout of each tick to the end of its paint.
    std::vector<double> frames;
    double tickStart = -1;
    // Stores the time of the first layout since the last recorded paint. A value of −1 means no
    // tick is waiting for its paint.
    const auto laidOut = QObject::connect(probe.canvas, &CanvasScrollView::laidOut, [&] {
        if (tickStart < 0)
            tickStart = nowMs();
    });
    // Eight zoom steps, alternating the argument between true and false.
    for (int i = 0; i < 8; ++i) {
        probe.view().requestZoomStep(i % 2 == 0);
        // Each paint that follows a recorded layout adds one frame time. The loop ends once the
        // animation has stopped and two passes of event processing in a row produced no paint.
        while (probe.canvas->isAnimating() || tickStart >= 0) {
            const int before = probe.paints;
            QCoreApplication::processEvents();
            if (probe.paints > before && tickStart >= 0) {
                frames.push_back(nowMs() - tickStart);
                tickStart = -1;
            }
            if (!probe.canvas->isAnimating() && probe.paints == before) {
                QCoreApplication::processEvents();
                if (probe.paints == before)
                    break;
            }
        }
        // Clears any layout that got no paint, so it is not timed as part of the next step.
        tickStart = -1;
    }
    QObject::disconnect(laidOut);
    // At least 40 frames across the 8 steps, which is 5 per step on average.
    check(frames.size() >= 40, "the zoom animation paints frames");
    print("zoom_frame_ms_p95", percentile(frames, 0.95));

    // 800 %: the crop's top-left corner brought to the middle of the viewport.
    probe.view().setFit(false);
    probe.view().setZoom(8.0);
    settle(300);
    const QPointF corner = probe.overlay()->selection().topLeft();
    // Moves the selection's top-left corner to the middle of the viewport. With the corner at
    // (900, 600) and the middle at (700, 450), the origin moves by (200, 150).
    probe.canvas->scrollDocument(probe.canvas->scrollOrigin() + corner - middle);
    settle(image ? 300 : 1500); // a movie's frame comes again at full size
    times = probe.drag(probe.canvas->canvas(), middle, QPointF(120, 90), Qt::MiddleButton, true,
                       "pan at 800 % shows the crop");
    print("pan_ms_800_p95", percentile(times, 0.95));
    // The pan moved the view, so the corner is brought back to the middle before the handle is
    // found.
    probe.canvas->scrollDocument(probe.canvas->scrollOrigin() +
                                 probe.overlay()->selection().topLeft() - middle);
    settle(200);
    const QPointF handle800 =
        probe.overlay()->handleRect(CropOverlayView::Handle::topLeft).center();
    times = probe.drag(probe.overlay(), handle800, QPointF(160, 120), Qt::LeftButton, true,
                       "drag at 800 % shows the crop");
    print("drag_ms_800_median", percentile(times, 0.5));
    print("drag_ms_800_p95", percentile(times, 0.95));

    const QSizeF size = probe.view().sourceSize();
    // By default this is one 8-bit RGBA frame: 6000×4000×4 = 96,000,000 bytes. For an image the
    // decoded bitmap's own bytes per pixel are used, so a 16-bit raster counts at its real size.
    double raster = size.width() * size.height() * 4;
    if (image && probe.view().imageSource()) {
        const auto& bitmap = probe.view().imageSource()->image;
        raster = double(bitmap.height()) * double(bitmap.width()) * double(bitmap.bytesPerPixel());
    }
    const long peak = procStatusKb("VmHWM:");
    print("memory_added_mb", (peak - baseline) / 1024.0);
    // The kB difference is turned into bytes and divided by the raster size. 187,500 kB more at
    // peak against 96,000,000 bytes gives 2.00.
    print("memory_x", (peak - baseline) * 1024.0 / raster);
    probe.window->close();
    // The window is closed and deleted so that the next medium starts from a fresh window. settle
    // lets deferred deletions run.
    delete probe.window;
    settle(200);
}

} // namespace

int main(int argc, char** argv) {
    // Unless a platform is already chosen, the offscreen platform is used, so the probe runs
    // without a display. It has to be set before QApplication is created.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: canvas_probe IMAGE MOVIE [STILLORY_CLI]\n");
        return 2;
    }
    // By default the CLI is looked up relative to the probe's own directory.
    const QString cli = argc > 3 ? QString::fromLocal8Bit(argv[3])
                                 : QCoreApplication::applicationDirPath() +
                                       QStringLiteral("/../src/cli/stillory-cli");
    measure(QStringLiteral("image"), QString::fromLocal8Bit(argv[1]), cli, true);
    measure(QStringLiteral("movie"), QString::fromLocal8Bit(argv[2]), cli, false);
    std::printf("%d passed, %d failed\n", passed, failed);
    // Exits with 0 only if no check failed. A usage error exits with 2.
    return failed == 0 ? 0 : 1;
}
