#pragma once

// What every fuzz target shares: a Qt application object (the readers use Qt's file and MIME
// classes) and a private folder in which the fuzzer's bytes become a file, as users' files
// reach the readers.
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace stillory::fuzz {

inline QTemporaryDir& workDirectory() {
    static QTemporaryDir directory;
    if (!directory.isValid())
        std::abort();
    return directory;
}

inline void initialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    workDirectory();
}

// Writes `data` to `name` in the private folder and returns its path; aborts when it can't,
// since every later input would be lost too.
inline QString writeInput(const uint8_t* data, size_t size, const QString& name) {
    const QString path = workDirectory().filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) !=
            static_cast<qint64>(size)) {
        std::abort();
    }
    return path;
}

} // namespace stillory::fuzz
