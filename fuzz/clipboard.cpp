// The clipboard reader's data paths on a QMimeData made of the fuzzer's bytes: the input is
// split at NUL bytes into (format, data) pairs, so formats, their order, their data and URL
// lists all vary. What it writes goes to a private folder and is removed again.
#include <QDir>
#include <QFileInfo>
#include <QMimeData>

#include "FuzzInput.h"
#include "media/PastedMediaFile.h"
#include "platform/Error.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    stillory::fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QList<QByteArray> parts = bytes.split('\0');
    QMimeData mime;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        mime.setData(QString::fromLatin1(parts[i]), parts[i + 1]);
    }
    const QString root = stillory::fuzz::workDirectory().filePath(QStringLiteral("storage"));
    QDir().mkpath(root);
    const bool readable = stillory::MediaClipboard::canRead(&mime);
    try {
        const auto item = stillory::MediaClipboard::read(&mime, root);
        // Whatever canRead promises, read delivers (an empty payload aside: nothing to open).
        if (item && !readable)
            std::abort();
        if (item && item->file && !QFileInfo(item->url).isFile())
            std::abort();
        if (item && !item->file && !QFileInfo(item->url).isFile())
            std::abort();
    } catch (const stillory::Error& error) {
        if (error.message().isEmpty())
            std::abort();
    }
    if (!QDir(root).isEmpty())
        std::abort(); // the pasted file went with its item
    return 0;
}
