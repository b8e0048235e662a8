#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

#include "export/ExportSummary.h"

class QAction;
class QMimeData;
class QWidget;

namespace stillory {

class MediaPlayer;

// An exported file shown in a preview window of its own, from which the user saves it.
// It owns the file (in a UUID folder of the export storage) and removes it when it closes.
// The document is a child of its window, which owns it; it counts as unsaved until saved.
class ExportDocument : public QObject {
    Q_OBJECT

public:
    static inline const QString quickTimeMovie = QStringLiteral("video/quicktime");
    // The content types a document can hold, in this order: QuickTime movie, PNG, JPEG.
    static QStringList writableTypes();

    // Where a document keeps its file: a new UUID folder beside the export, the file named after
    // the title with the export's extension.
    struct OwnFile {
        QString file;
        QString folder;
    };
    // Creates the folder and moves the export into it. File work: call it off the GUI thread.
    // Throws PlatformError; a failed move leaves no folder behind (and the export in place).
    static OwnFile adoptFile(const QString& exportURL, const QString& title);

    // What the window shows, read off the GUI thread before it opens: the picture of an image
    // (null when the file does not read back as one: the window then offers the player) and the
    // duration of a movie in seconds. Never throws.
    struct Preview {
        QImage image;
        double duration = 0;
    };
    static Preview loadPreview(const QString& file, const QString& contentType);

    ExportDocument(const OwnFile& file, const QString& title, const ExportSummary& summary,
                   const QString& contentType, QWidget* parentWindow);
    ~ExportDocument() override;

    // The document whose preview window is `window`, or none for any other window.
    static ExportDocument* forWindow(QWidget* window);

    // Makes the preview window (image view or movie player), places it over the parent window
    // and shows it. The window owns the document from then on.
    void showWindow(const Preview& preview);

    // "Save…": asks where, then writes a copy there (off the GUI thread).
    virtual void save();
    virtual QWidget* window() const;

    QString displayName() const { return m_displayName; }
    const QString& temporaryExportURL() const { return m_temporaryExportURL; }
    const QString& temporaryDirectory() const { return m_temporaryDirectory; }
    // The saved copy once saved, else the document's own file.
    QString exportFileURL() const;
    const QString& contentType() const { return m_contentType; }
    const ExportSummary& summary() const { return m_summary; }
    bool isImage() const;
    bool isDocumentEdited() const { return m_edited; }
    bool loopEnabled() const { return m_loopEnabled; }
    MediaPlayer* exportPlayer() const { return m_exportPlayer; }
    QAction* copyAction() const { return m_copyAction; }
    QAction* saveAction() const { return m_saveAction; }
    QAction* loopAction() const { return m_loopAction; }

    // Copies an image's own bytes (under its content type) and a picture to the clipboard.
    void copy();
    void toggleLoop();
    // The extension and file name the save dialog suggests: "jpg" for JPEG, never doubled.
    QString saveExtension() const;
    QString suggestedSaveName() const;
    // What dragging the file out of the window carries: its location as text/uri-list.
    QMimeData* dragData() const;
    // Ends playback; the folder is removed when the window closes.
    void close();

    // The folder of the medium the export came from (none for pasted media); the save dialog
    // starts there until the user has saved somewhere.
    void setSourceFolder(const QString& folder) { m_sourceFolder = folder; }
    // Where the save dialog starts: the folder last saved to (kept across runs) while it
    // exists, else the source's folder, else Documents.
    QString saveFolder() const;

    // The save dialog: parent, suggested name, name filter; the chosen path or none. Tests
    // replace it.
    std::function<std::optional<QString>(QWidget*, const QString&, const QString&)> savePanel;

signals:
    void savedChanged();
    void loopEnabledChanged();
    void copied();
    // The preview window is closing (the registry forgets it).
    void closing();

protected:
    // For documents that stand in for a preview in tests.
    explicit ExportDocument(QObject* parent);

private:
    friend class ExportWindow;
    void write(const QString& path, std::function<void(bool saved)> done);
    std::optional<QString> askWhereToSave();
    // Asked when the window closes: true when it may close now.
    bool shouldClose();
    void playerReachedEnd();
    void removeFolder();
    void updateTitle();

    QString m_temporaryExportURL;
    QString m_temporaryDirectory;
    QString m_sourceFolder;
    QPointer<QWidget> m_parentWindow;
    QString m_contentType;
    MediaPlayer* m_exportPlayer = nullptr; // child of the document
    ExportSummary m_summary;
    bool m_loopEnabled = false;
    QString m_displayName;
    std::optional<QString> m_fileURL; // where it was saved
    bool m_edited = false;
    bool m_saving = false;
    bool m_closeAfterSaving = false;
    bool m_folderRemoved = false;
    QPointer<QWidget> m_window;
    QAction* m_copyAction = nullptr;
    QAction* m_saveAction = nullptr;
    QAction* m_loopAction = nullptr;
};

} // namespace stillory
