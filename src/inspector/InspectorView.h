#pragma once

#include <QColor>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

#include "inspector/CropOriginalSection.h"

class QScrollArea;
class QVBoxLayout;

namespace stillory {

class CropCanvasSection;
class CropEncodingSection;
class CropExportFooter;
class CropExportState;
class CropSection;
class EditHistory;
class ImageEncodingSection;

// What the inspector knows of the open image.
struct InspectorImage {
    OriginalImageFacts facts;
    bool hasTransparency = false;
    bool operator==(const InspectorImage&) const = default;
};

// Everything the window hands the inspector besides its history and export state.
struct InspectorInputs {
    std::optional<InspectorImage> imageSource; // none for a video or when nothing is open
    QSizeF sourceSize;
    double sourceMbps = 0;
    double sourceFPS = 0;
    qint64 sourceBytes = 0;
    bool sourceIsHDR = false;
    double duration = 0;
    bool videoHasTransparency = false;
    bool loaded = false;
    bool busy = false;
    QColor canvasColor;
    bool canExport = false;
    bool operator==(const InspectorInputs&) const = default;
};

// The side panel of an editor window: the source's properties, the crop, the export settings
// and the canvas colour in a scrolling column, the export footer below. Reads and edits the
// window's history; everything else comes in as plain values (setInputs).
class InspectorView : public QWidget {
    Q_OBJECT

public:
    InspectorView(EditHistory& history, CropExportState& exportState, QWidget* parent = nullptr);

    void setInputs(const InspectorInputs& inputs);
    const InspectorInputs& inputs() const { return m_inputs; }

    // The window's actions: start and cancel an export, and the write side of the canvas colour.
    std::function<void()> exportAction;
    std::function<void()> cancelAction;
    std::function<void(const QColor&)> canvasColorChanged;

    // The source's bitrate when known, else the encoder's default 2.5.
    double originalBitrate() const;
    qint64 outputWidth() const;
    qint64 outputHeight() const;

    QScrollArea* scrollArea() const { return m_scroll; }
    CropOriginalSection* originalSection() const { return m_original; }
    CropSection* cropSection() const { return m_crop; }
    CropEncodingSection* videoEncodingSection() const { return m_videoEncoding; }
    ImageEncodingSection* imageEncodingSection() const { return m_imageEncoding; }
    CropCanvasSection* canvasSection() const { return m_canvas; }
    CropExportFooter* footer() const { return m_footer; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    EditHistory& m_history;
    QVBoxLayout* m_sections = nullptr;
    InspectorInputs m_inputs;
    QScrollArea* m_scroll;
    CropOriginalSection* m_original;
    CropSection* m_crop;
    CropEncodingSection* m_videoEncoding;
    ImageEncodingSection* m_imageEncoding;
    CropCanvasSection* m_canvas;
    CropExportFooter* m_footer;
};

} // namespace stillory
