#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "canvas/CanvasImageLevels.h"
#include "platform/image/Bitmap.h"
#include "platform/media/MediaPlayer.h"

class QVariantAnimation;

namespace stillory {

class CanvasScrollView;
class CropOverlayView;

// The canvas's picture, in viewport coordinates: the canvas colour, the fill-colour preview
// under the crop rectangle, the medium (a video frame from the player, or a still image from
// its pre-scaled levels), the crop mask that fades everything outside the crop in preview,
// and the crop overlay on top (a child widget).
//
// Zoom 1.0 draws one source pixel on one device pixel; magnified pictures stay sharp
// (nearest neighbour), reduced ones are drawn from the nearest larger level.
class VideoCanvasView : public QWidget, public VideoSink {
    Q_OBJECT

public:
    explicit VideoCanvasView(QWidget* parent = nullptr);
    ~VideoCanvasView() override;

    CropOverlayView* overlay() const { return m_overlay; }

    void setCanvasColor(const QColor& color);
    QColor canvasColor() const { return m_canvasColor; }
    // The still image shown (none for a video); replacing it by the same pixels does nothing.
    void setImage(const std::optional<image::Bitmap>& bitmap);
    bool hasImage() const { return m_image.has_value(); }
    // The player whose frames are shown; the canvas becomes its video sink.
    void setPlayer(MediaPlayer* player);
    MediaPlayer* player() const { return m_player; }
    void setExportFill(const std::optional<QColor>& fill);
    void setPreviewOnly(bool preview);
    bool previewOnly() const { return m_previewOnly; }
    std::function<void()> onFit;

    // Places the picture: `imageFrame` in viewport coordinates, the crop rectangle in source
    // pixels, `scale` points per source pixel.
    void positionVideo(const QRectF& imageFrame, const QRectF& retained, double scale);
    QRectF imageFrame() const { return m_imageFrame; }

    // Whether the still image's pre-scaled levels are ready (they are built off the GUI
    // thread); `levelsReady` is emitted when they arrive.
    bool hasLevels() const { return m_levelsBuilt; }
    // Whether `bitmap` is the picture shown now (same pixels).
    bool shows(const std::optional<image::Bitmap>& bitmap) const;
    // A medium is set but its picture has not arrived yet (a movie's first frame, or the
    // levels of a picture that cannot be shown before them). The canvas then shows only its
    // colour, never the fill preview as a blank box; the window shows that it is loading.
    bool awaitingPicture() const { return m_awaitingPicture; }
    // Number of pictures painted (a video frame or a still image); for probes.
    qint64 paintedMedia() const { return m_paintedMedia; }

    // VideoSink
    QSize requestedFrameSize() const override { return m_requestedFrameSize; }
    void present(const QImage& frame, const MediaTime& time) override;

signals:
    void levelsReady();
    void framePresented();
    void awaitingPictureChanged(bool awaiting);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    struct CacheKey {
        QSizeF frameSize;
        qreal ratio = 0;
        qint64 medium = 0;
        bool operator==(const CacheKey&) const = default;
    };
    CanvasScrollView* scrollView() const;
    void renderMedium(QPainter& painter, const QRectF& area);
    void updateRequestedFrameSize();
    void startLevels();
    void refreshAwaiting();

    CropOverlayView* m_overlay;
    QColor m_canvasColor;
    std::optional<image::Bitmap> m_image;
    CanvasImageLevels m_levels;
    qint64 m_levelsJob = 0;
    bool m_levelsBuilt = true;
    QPointer<MediaPlayer> m_player;
    QImage m_frame;
    QSize m_requestedFrameSize;
    QSizeF m_sourceSize;
    std::optional<QColor> m_exportFill;
    QRectF m_imageFrame;
    QRectF m_retained;
    double m_scale = 0;
    // Mask strength: 1 shows the whole medium, 0 only the crop (preview); animated.
    double m_mask = 1;
    bool m_previewOnly = false;
    bool m_displayedPreview = false;
    QVariantAnimation* m_fade;
    // The medium as last rendered into the viewport, so that overlay-only changes (a crop
    // drag) repaint without rescaling the picture.
    QImage m_cache;
    CacheKey m_cacheKey;
    QRectF m_cacheRect; // what m_cache holds, in points from the image frame's top-left
    qint64 m_mediumSerial = 0;
    qint64 m_paintedMedia = 0;
    bool m_awaitingPicture = false;
};

} // namespace stillory
