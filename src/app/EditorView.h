#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "app/CropWindowActions.h"
#include "media/ImageSource.h"
#include "model/EncodingSettings.h"

class QMimeData;

namespace stillory {

class CropExportState;
class EditHistory;
class ExportDocument;
class MediaPlayer;
class PastedMediaFile;
class PlaybackState;

// A running export that the window can cancel. The export flow owns the work; the window
// keeps this handle while it runs.
class ExportTask {
public:
    virtual ~ExportTask() = default;
    virtual void cancel() = 0;
};

// The state of one editor window (or tab): the medium it shows, its edit history, playback and
// export state, the canvas camera and the flags the layout, canvas, toolbar, inspector and
// menus read; and the window's operations. Lives on the GUI thread; every setter notifies only
// when the value changes.
class EditorView : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString sourceURL READ sourceURL NOTIFY sourceURLChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY sourceURLChanged)
    Q_PROPERTY(bool busy READ busy WRITE setBusy NOTIFY busyChanged)
    Q_PROPERTY(bool previewOnly READ previewOnly WRITE setPreviewOnly NOTIFY previewOnlyChanged)
    Q_PROPERTY(
        bool showInspector READ showInspector WRITE setShowInspector NOTIFY showInspectorChanged)
    Q_PROPERTY(double zoom READ zoom WRITE setZoom NOTIFY zoomChanged)
    Q_PROPERTY(bool fit READ fit WRITE setFit NOTIFY fitChanged)

public:
    static constexpr double inspectorWidth = 320;
    static constexpr double initialPlaybackHeight = 48;
    // Resource name of the bundled sample movie.
    static const QString sampleName;

    explicit EditorView(const QUuid& windowIdentity, QObject* parent = nullptr);
    ~EditorView() override;

    // The widget that dialogs (open panel, alerts) are shown over; set by the window.
    void setDialogParent(QWidget* widget) { m_dialogParent = widget; }
    QWidget* dialogParent() const { return m_dialogParent; }

    // --- Fields ---
    QUuid windowIdentity() const { return m_windowIdentity; }
    // The file being edited, empty when none; its presence is what "loaded" means.
    const QString& sourceURL() const { return m_sourceURL; }
    const std::shared_ptr<PastedMediaFile>& pastedMediaFile() const { return m_pastedMediaFile; }
    MediaPlayer* player() const { return m_player; }
    PlaybackState& playback() const { return *m_playback; }
    const std::optional<ImageSource>& imageSource() const { return m_imageSource; }
    QSizeF sourceSize() const { return m_sourceSize; }
    double sourceMbps() const { return m_sourceMbps; }
    double sourceFPS() const { return m_sourceFPS; }
    qint64 sourceBytes() const { return m_sourceBytes; }
    bool sourceIsHDR() const { return m_sourceIsHDR; }
    bool videoHasTransparency() const { return m_videoHasTransparency; }
    bool previewOnly() const { return m_previewOnly; }
    void setPreviewOnly(bool value);
    bool dropTargeted() const { return m_dropTargeted; }
    void setDropTargeted(bool value);
    bool showInspector() const { return m_showInspector; }
    void setShowInspector(bool value);
    double playbackHeight() const { return m_playbackHeight; }
    void setPlaybackHeight(double value);
    QColor canvasColor() const { return m_canvasColor; }
    void setCanvasColor(const QColor& value);
    // A new application palette: a canvas colour still at the old palette's default follows
    // to the new one; a colour the user chose stays.
    void followPalette(const QPalette& palette);
    EditHistory& history() const { return *m_history; }
    qint64 cameraRequest() const { return m_cameraRequest; }
    bool centerCameraOnRequest() const { return m_centerCameraOnRequest; }
    double zoom() const { return m_zoom; }
    void setZoom(double value);
    bool fit() const { return m_fit; }
    void setFit(bool value);
    double duration() const { return m_duration; }
    bool busy() const { return m_busy; }
    void setBusy(bool value);
    // From the start of a load until the canvas has the new medium's picture: the window
    // shows that it is loading.
    bool loading() const { return m_loading; }
    bool awaitingPicture() const { return m_awaitingPicture; }
    void setAwaitingPicture(bool value);
    bool waiting() const { return m_loading || (m_awaitingPicture && loaded()); }
    CropExportState& exportState() const { return *m_exportState; }
    const std::optional<QString>& openError() const { return m_openError; }
    void setOpenError(std::optional<QString> value);
    ExportTask* exportTask() const { return m_exportTask.get(); }
    void setExportTask(std::shared_ptr<ExportTask> task);
    const std::optional<QString>& exportError() const { return m_exportError; }
    void setExportError(std::optional<QString> value);

    // --- Derived values ---
    bool loaded() const { return !m_sourceURL.isEmpty(); }
    bool isImage() const { return m_imageSource.has_value(); }
    CropMargins crop() const;
    EncodingSettings settings() const;
    void setCrop(const CropMargins& crop); // the two-way crop binding: one undoable change
    qint64 outputWidth() const;
    qint64 outputHeight() const;
    bool validCrop() const;
    bool canExport() const;
    double originalBitrate() const;
    // Whether the window takes file-open events now (empty and idle).
    bool acceptsFileEvents() const { return !loaded() && !m_busy; }
    // The fill shown on the canvas in padding: none for an image export in PNG.
    std::optional<QColor> exportFill() const;
    // The window's title: the file's name, else the application's name.
    QString title() const;

    // --- Window operations ---
    void requestFit();
    void requestZoomStep(bool increasing);
    void requestActualSize();
    void undoEdit();
    void redoEdit();
    void toggleInspector();
    CropWindowActions windowActions();

    // --- Media loading ---
    void openMedia();
    void closeMedia();
    void pasteMedia();
    void loadSample();
    // A drop onto the window; false when it is refused.
    bool receiveMedia(const QMimeData* data);
    // A file-open event (command line, another instance); ignored unless it names a file.
    void openURL(const QString& pathOrUrl);
    void loadMedia(const QString& path, std::shared_ptr<PastedMediaFile> pastedFile = {});

    // --- Export ---
    void exportMedia();
    void cancelExport();
    // The movie exporter the flow runs (source, destination, crop, settings, fill, size and
    // progress reports, stop); VideoExporter::exportMovie unless tests wrap it.
    using MovieExporter =
        std::function<void(const QString&, const QString&, const QRectF&, const EncodingSettings&,
                           const ImageBackground&, const std::function<void(qint64)>&,
                           const std::function<void(double)>&, std::stop_token)>;
    MovieExporter movieExporter;

    // The open panel; tests replace it with a script. Returns the chosen file or none.
    std::function<std::optional<QString>(QWidget* parent)> openPanel;
    // Where the bundled sample movie lives; tests point it elsewhere.
    std::function<QString()> samplePath;
    // Called when a load has been committed or failed (tests wait on it).
    std::function<void()> onLoadFinished;

signals:
    void sourceURLChanged();
    void mediumChanged(); // player, imageSource and the source facts were replaced
    void busyChanged();
    void waitingChanged();
    void previewOnlyChanged();
    void dropTargetedChanged();
    void showInspectorChanged();
    void playbackHeightChanged();
    void canvasColorChanged();
    void cameraRequestChanged();
    void zoomChanged();
    void fitChanged();
    void openErrorChanged();
    void exportErrorChanged();
    void exportTaskChanged();
    // Any of the derived values may have changed (crop, settings, busy, medium ...).
    void stateChanged();
    // An export finished and its preview document opened.
    void exportOpened(stillory::ExportDocument* document);

private:
    struct LoadedMedium;
    void exportImage(const QString& sourceURL);
    void commitImage(const QString& path, ImageSource image,
                     std::shared_ptr<PastedMediaFile> pastedFile);
    void commitMovie(const QString& path, std::shared_ptr<LoadedMedium> medium,
                     std::shared_ptr<PastedMediaFile> pastedFile);
    void replacePastedFile(const QString& path, std::shared_ptr<PastedMediaFile> pastedFile);
    void releasePlayer();
    void failLoad(const QString& message, const std::shared_ptr<PastedMediaFile>& pastedFile);
    void setCameraRequest(qint64 value);
    void setLoading(bool value);
    void setCenterCameraOnRequest(bool value) { m_centerCameraOnRequest = value; }
    // Writes zoom, fit and a new camera request together, then notifies, so that the canvas
    // sees one reframing (scale and position animate as one) instead of a jump to the new
    // scale followed by an animated re-centring.
    void reframe(std::optional<double> zoom, bool fit, bool center);

    QUuid m_windowIdentity;
    QPointer<QWidget> m_dialogParent;
    QString m_sourceURL;
    std::shared_ptr<PastedMediaFile> m_pastedMediaFile;
    MediaPlayer* m_player = nullptr; // owned (child object)
    PlaybackState* m_playback;
    std::optional<ImageSource> m_imageSource;
    QSizeF m_sourceSize;
    double m_sourceMbps = 0;
    double m_sourceFPS = 0;
    qint64 m_sourceBytes = 0;
    bool m_sourceIsHDR = false;
    bool m_videoHasTransparency = false;
    bool m_previewOnly = false;
    bool m_dropTargeted = false;
    bool m_showInspector = true;
    double m_playbackHeight = initialPlaybackHeight;
    QColor m_canvasColor;
    QColor m_defaultCanvasColor;
    EditHistory* m_history;
    qint64 m_cameraRequest = 0;
    bool m_centerCameraOnRequest = true;
    double m_zoom = 1.0;
    bool m_fit = true;
    double m_duration = 0;
    bool m_busy = false;
    bool m_loading = false;
    bool m_awaitingPicture = false;
    CropExportState* m_exportState;
    std::optional<QString> m_openError;
    std::shared_ptr<ExportTask> m_exportTask;
    std::optional<QString> m_exportError;
};

} // namespace stillory
