#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "export/ExportTemporaryStorage.h"

using namespace stillory;

namespace {

void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

} // namespace

TEST(ExportTemporaryStorage, CleansUpWhatNobodyHoldsAndNothingElse) {
    QTemporaryDir tmp;
    const QDir root(tmp.filePath("Stillory-Exports"));
    ASSERT_TRUE(QDir().mkpath(root.filePath("CRASHED")));
    touch(root.filePath("CRASHED/session.lock"));
    touch(root.filePath("CRASHED/Export.mov"));
    ASSERT_TRUE(QDir().mkpath(root.filePath("no-lock-folder")));
    touch(root.filePath("stray.txt"));

    // Another running instance holds its folder: an open, locked session.lock.
    ASSERT_TRUE(QDir().mkpath(root.filePath("RUNNING")));
    const int held = ::open(QFile::encodeName(root.filePath("RUNNING/session.lock")).constData(),
                            O_RDWR | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    touch(root.filePath("RUNNING/Export.mov"));

    {
        ExportTemporaryStorage storage(tmp.path());
        EXPECT_FALSE(root.exists("CRASHED"));
        EXPECT_TRUE(root.exists("RUNNING/Export.mov"));
        EXPECT_TRUE(root.exists("no-lock-folder"));
        EXPECT_TRUE(root.exists("stray.txt"));
        EXPECT_TRUE(root.exists("recovery.lock"));

        const QDir mine(storage.directory());
        EXPECT_EQ(mine.dirName().size(), 36);
        EXPECT_EQ(mine.dirName(), mine.dirName().toUpper());
        EXPECT_TRUE(mine.exists("session.lock"));

        // A second instance leaves the first one's folder alone, and gets its own.
        ExportTemporaryStorage second(tmp.path());
        EXPECT_TRUE(mine.exists());
        EXPECT_NE(second.directory(), storage.directory());

        storage.removeDirectory();
        EXPECT_FALSE(mine.exists());
        EXPECT_TRUE(root.exists("recovery.lock"));
    }
    ::close(held);
    // Once its owner is gone, the next start removes the folder.
    ExportTemporaryStorage later(tmp.path());
    EXPECT_FALSE(root.exists("RUNNING"));
}

TEST(ExportTemporaryStorage, AnUnwritableTemporaryDirectoryDoesNotStopIt) {
    ExportTemporaryStorage storage(QStringLiteral("/proc/no-such-place"));
    EXPECT_FALSE(QDir(storage.directory()).exists());
}
