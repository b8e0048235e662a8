#pragma once

#include <QElapsedTimer>
#include <QMarginsF>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

#include "model/CropMargins.h"
#include "model/EditHistory.h"
#include "platform/image/Bitmap.h"
#include "playback/PlaybackState.h"

namespace stillory {

class CropOverlayView;
class MediaPlayer;
class VideoCanvasView;

// The zoomable, pannable viewport over one medium with its crop overlay. It owns the camera:
// the scale, fit mode, the animated reframing served once per camera request, zoom around the
// pointer (Ctrl+scroll, pinch), panning (H held and drag, middle or right button, scrolling)
// and the window-wide canvas keys: H (hand tool), "[" and "]" held (frame stepping, both
// directions), Escape (leaves crop preview), taken only while no text field has the focus.
//
// Geometry: the document is the framed medium with half a viewport of slack on every side,
// so any source point can be brought to the anchor (the centre of the part of the viewport
// that floating panels leave free). `zoom` is source pixels per device pixel; the layout
// scale (points per source pixel) is zoom / devicePixelRatio.
class CanvasScrollView : public QWidget {
    Q_OBJECT

public:
    // What the window shows, pushed on every change of its state.
    struct State {
        MediaPlayer* player = nullptr;
        std::optional<image::Bitmap> image;
        QSizeF size;
        CropMargins crop;
        double zoom = 1;
        bool fit = true;
        bool previewOnly = false;
        qint64 request = 0;
        QMarginsF insets;
        bool centerCameraOnRequest = true;
    };

    static constexpr int animationMilliseconds = 250;

    explicit CanvasScrollView(QWidget* parent = nullptr);
    ~CanvasScrollView() override;

    VideoCanvasView* canvas() const { return m_canvas; }
    CropOverlayView* overlay() const;

    void updateState(const State& state);
    void setCanvasColor(const QColor& color);
    void setExportFill(const std::optional<QColor>& fill);
    void setHistory(EditHistory* history);
    // The window's playback while a video is shown and not busy; none otherwise.
    void setPlayback(PlaybackState* playback);
    PlaybackState* playback() const { return m_playback; }
    QUuid windowIdentity;

    // A new crop from the overlay (a drag, a key, an on-canvas field).
    std::function<void(const CropMargins&)> onChange;
    std::function<void(double zoom, bool fit)> onZoom;
    std::function<void()> onFit;
    std::function<void()> onExitPreview;

    // Camera.
    double zoom() const { return m_zoom; }
    bool fit() const { return m_fit; }
    double fittedScale() const;
    // Points per source pixel now shown.
    double currentScale() const;
    QRectF framing() const;
    QPointF anchor() const;
    QPointF scrollOrigin() const { return m_origin; }
    QSizeF documentSize() const { return m_documentSize; }
    void scrollDocument(QPointF point);
    bool isAnimating() const { return m_animation.isActive(); }
    void stopAnimation();
    // Zooms by `factor` keeping the source point under `position` (viewport coordinates).
    void zoomAroundPointer(QPointF position, double factor);

    // Panning and the hand tool.
    bool handToolHeld() const { return m_heldHandKey.has_value(); }
    bool isPanning() const { return m_isPanning; }
    bool showingPanCursor() const { return m_isPanning || m_trackpadPanning; }
    void beginPan(QMouseEvent* event);
    void dragPan(QMouseEvent* event);
    void endPan();
    void stopCanvasKeys();

signals:
    // After every layout of the picture (camera, crop, viewport).
    void laidOut();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void layoutCanvas(bool centerSource, std::optional<QPointF> centerOverride = std::nullopt);
    void positionCanvas();
    void animateCamera(bool centerSource);
    void animationTick();
    QPointF sourceFractionsAtAnchor() const;
    void setHandToolKey(std::optional<int> key);
    void stopFrameKey();
    bool handleKey(QKeyEvent* event, bool shortcutOverride);
    bool ownsEvent(QObject* watched) const;
    void refreshCursors();
    void controlScroll(QWheelEvent* event, QPointF position);
    void updateAccessibleText();

    VideoCanvasView* m_canvas;
    QPointer<EditHistory> m_history;
    QPointer<PlaybackState> m_playback;
    QSizeF m_sourceSize;
    CropMargins m_crop;
    double m_zoom = 1;
    bool m_fit = true;
    QRectF m_fitBounds;
    bool m_previewOnly = false;
    bool m_layingOut = false;
    std::optional<int> m_heldFrameKey;
    std::optional<int> m_heldHandKey;
    QTimer m_animation;
    QElapsedTimer m_animationClock;
    double m_animationStartScale = 0;
    QPointF m_animationStart;
    QPointF m_animationTarget;
    std::optional<double> m_animatedScale;
    QTimer m_scrollCursorReset;
    bool m_trackpadPanning = false;
    qint64 m_request = 0;
    QMarginsF m_insets;
    double m_publishedZoom = -1;
    QSize m_lastViewportSize;
    bool m_isPanning = false;
    QPointF m_panOrigin;
    QPointF m_panScrollOrigin;
    // The camera: the document's size and the viewport's origin in it, and where the whole
    // source image lies in the document.
    QSizeF m_documentSize;
    QPointF m_origin;
    QRectF m_imageFrameInDocument;
};

} // namespace stillory
