#include "export/ExportTemporaryStorage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace stillory {

namespace {

int openLockFile(const QString& path, bool create) {
    const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
    return ::open(QFile::encodeName(path).constData(), flags, 0600);
}

} // namespace

ExportTemporaryStorage& ExportTemporaryStorage::shared() {
    static ExportTemporaryStorage* instance = [] {
        auto* storage = new ExportTemporaryStorage(QDir::tempPath());
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QObject::connect(app, &QCoreApplication::aboutToQuit, app,
                             [storage] { storage->removeDirectory(); });
        }
        return storage;
    }();
    return *instance;
}

ExportTemporaryStorage::ExportTemporaryStorage(const QString& temporaryDirectory) {
    const QString root = QDir(temporaryDirectory).filePath(QLatin1String(rootName));
    QDir().mkpath(root);

    // Two instances starting together clean up one after the other, so neither removes the
    // folder the other is about to lock.
    const int recovery = openLockFile(QDir(root).filePath(QLatin1String(recoveryLockName)), true);
    if (recovery >= 0) {
        ::flock(recovery, LOCK_EX);
    }

    const QStringList entries = QDir(root).entryList(QDir::Dirs | QDir::Files | QDir::Hidden |
                                                     QDir::NoDotAndDotDot | QDir::System);
    for (const QString& entry : entries) {
        const QString folder = QDir(root).filePath(entry);
        const int lock = openLockFile(QDir(folder).filePath(QLatin1String(sessionLockName)), false);
        if (lock < 0) {
            continue; // a plain file, or a folder that is not ours
        }
        if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
            // Nobody holds it: a run that crashed or was killed left it behind.
            QDir(folder).removeRecursively();
        }
        ::close(lock);
    }

    m_directory = QDir(root).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    QDir().mkpath(m_directory);
    m_lockDescriptor =
        openLockFile(QDir(m_directory).filePath(QLatin1String(sessionLockName)), true);
    if (m_lockDescriptor >= 0) {
        ::flock(m_lockDescriptor, LOCK_EX | LOCK_NB);
    }

    if (recovery >= 0) {
        ::close(recovery);
    }
}

ExportTemporaryStorage::~ExportTemporaryStorage() {
    if (m_lockDescriptor >= 0) {
        ::close(m_lockDescriptor);
    }
}

void ExportTemporaryStorage::removeDirectory() const {
    QDir(m_directory).removeRecursively();
}

} // namespace stillory
