#pragma once

#include <QByteArray>
#include <QMimeType>
#include <QString>

#include <memory>
#include <optional>

class QMimeData;

namespace stillory {

// Pasted image or movie data written to a file of its own, in a fresh UUID folder of the
// export storage, so that it can be opened like any other file. The folder goes when remove()
// is called or the last reference goes.
class PastedMediaFile {
public:
    // Creates the folder and writes the file; throws PlatformError. `directoryRoot` is the
    // folder that receives the UUID folder (the export storage's).
    PastedMediaFile(const QByteArray& data, const QMimeType& type, const QString& directoryRoot);
    ~PastedMediaFile();
    PastedMediaFile(const PastedMediaFile&) = delete;
    PastedMediaFile& operator=(const PastedMediaFile&) = delete;

    const QString& url() const { return m_url; }
    const QString& directory() const { return m_directory; }
    // Deletes the folder with the file, ignoring errors.
    void remove();

private:
    QString m_url;
    QString m_directory;
};

// Reads media from the clipboard: file references of the supported types first, else
// image or movie data, which is written to a PastedMediaFile.
struct MediaClipboard {
    struct Item {
        QString url;
        std::shared_ptr<PastedMediaFile> file;
    };
    // Image types first (in ImageSource's order), then movies and videos.
    static bool isSupportedFileType(const QMimeType& type);
    // The first MIME type of the data that is a supported image or a movie, in the order the
    // data lists them.
    static std::optional<QMimeType> mediaType(const QMimeData& data);
    static bool canRead(const QMimeData* data);
    // None when there is nothing to open; throws PlatformError when the data cannot be written.
    static std::optional<Item> read(const QMimeData* data, const QString& directoryRoot);
};

} // namespace stillory
