#pragma once

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

#include "model/CropMargins.h"

namespace stillory {

class CanvasScrollView;
class CropCanvasField;
class EditHistory;

// What the on-canvas fields were last laid out for.
struct CropFieldState {
    CropMargins crop;
    QSizeF size;
    QRectF imageFrame;
    bool operator==(const CropFieldState&) const = default;
};

// The transparent layer over the medium: dims the image outside the crop, draws the crop's
// border and eight handles, turns drags and arrow keys into new crops in whole source pixels
// (through CropMargins' operations, which apply the limits, the pixel step and padding), and
// hosts the four on-canvas margin fields. Coordinates are the canvas's (top-left origin).
class CropOverlayView : public QWidget {
    Q_OBJECT

public:
    enum class Handle { topLeft, top, topRight, right, bottomRight, bottom, bottomLeft, left };
    static constexpr std::array<Handle, 8> allHandles{
        Handle::topLeft,     Handle::top,    Handle::topRight,   Handle::right,
        Handle::bottomRight, Handle::bottom, Handle::bottomLeft, Handle::left};
    static std::vector<CropMargins::Edge> edges(Handle handle);
    static QString handleName(Handle handle);

    explicit CropOverlayView(QWidget* parent = nullptr);
    ~CropOverlayView() override;

    QSizeF sourceSize() const { return m_sourceSize; }
    void setSourceSize(QSizeF size) { m_sourceSize = size; }
    QRectF imageFrame() const { return m_imageFrame; }
    void setImageFrame(const QRectF& frame) { m_imageFrame = frame; }
    const CropMargins& crop() const { return m_crop; }
    void setCrop(const CropMargins& crop) { m_crop = crop; }
    void setHistory(EditHistory* history);
    EditHistory* history() const { return m_history; }
    bool editingEnabled() const { return m_editingEnabled; }
    void setEditingEnabled(bool enabled);
    // The overlay's opacity (faded out in crop preview).
    void setOpacity(double opacity);
    double opacity() const { return m_opacity; }

    std::function<void(const CropMargins&)> onChange;
    std::function<void()> onEditBegan;
    std::function<void()> onEditEnded;
    std::function<void()> onFit;

    // Derived geometry, in the overlay's coordinates.
    double scale() const;
    QRectF selection() const;
    QRectF handleRect(Handle handle) const;

    // Lays the on-canvas fields out for the current crop, size and image frame.
    void updateFields();
    // Picks the cursor for the pointer's position (after a change of state or geometry).
    void refreshCursor();
    CropCanvasField* field(CropMargins::Edge edge) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    CanvasScrollView* scrollView() const;
    std::optional<Handle> handleAt(QPointF point) const;
    void change(const CropMargins& crop);
    void setFieldValue(CropMargins::Edge edge, qint64 value);
    void updateCursor(QPointF point);
    void updateHandleAnchors();
    void updateAccessibleText();

    QSizeF m_sourceSize;
    QRectF m_imageFrame;
    CropMargins m_crop;
    EditHistory* m_history = nullptr;
    bool m_editingEnabled = true;
    double m_opacity = 1;
    QPointF m_dragOrigin;
    CropMargins m_dragCrop;
    std::optional<Handle> m_activeHandle;
    bool m_moving = false;
    std::array<CropCanvasField*, 4> m_fields{};
    std::optional<CropFieldState> m_displayedFieldState;
    QSize m_displayedFieldArea;
    // Invisible stand-ins that give each handle a place and a name for assistive technology.
    std::array<QWidget*, 8> m_handleAnchors{};
};

} // namespace stillory
