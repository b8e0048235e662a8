#pragma once

#include <QString>

namespace stillory {

// This instance's private folder for exports, inside "Stillory-Exports" in the user's
// temporary directory. The folder is locked (flock on "session.lock") while the process
// runs; set-up removes the folders of earlier runs that nobody holds any more, one
// instance at a time ("recovery.lock"); the folder is removed when the application quits.
class ExportTemporaryStorage {
public:
    static constexpr const char* rootName = "Stillory-Exports";
    static constexpr const char* recoveryLockName = "recovery.lock";
    static constexpr const char* sessionLockName = "session.lock";

    // The process-wide instance in the system's temporary directory, set up once on first
    // use (also when threads race). Its folder is removed when the application quits.
    static ExportTemporaryStorage& shared();

    // An instance whose root lives in `temporaryDirectory` (tests, and the shared one).
    explicit ExportTemporaryStorage(const QString& temporaryDirectory);
    ~ExportTemporaryStorage();
    ExportTemporaryStorage(const ExportTemporaryStorage&) = delete;
    ExportTemporaryStorage& operator=(const ExportTemporaryStorage&) = delete;

    const QString& directory() const { return m_directory; }
    // Removes this instance's folder with everything in it, ignoring errors.
    void removeDirectory() const;

private:
    QString m_directory;
    int m_lockDescriptor = -1;
};

} // namespace stillory
