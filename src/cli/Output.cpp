#include "cli/Output.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include "platform/Error.h"

namespace stillory::cli {

void printLine(FILE* stream, const QString& text) {
    std::fputs((text + u'\n').toUtf8().constData(), stream);
}

void writeIntoPlace(const QString& output, const std::function<void(const QString&)>& write) {
    const QFileInfo info(output);
    const QString temporary = info.absoluteDir().filePath(
        QStringLiteral(".%1.stillory-%2.%3")
            .arg(info.completeBaseName(), QUuid::createUuid().toString(QUuid::WithoutBraces),
                 info.suffix()));
    try {
        write(temporary);
    } catch (...) {
        QFile::remove(temporary);
        throw;
    }
    if (std::rename(QFile::encodeName(temporary).constData(),
                    QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        QFile::remove(temporary);
        throw PlatformError(QStringLiteral("The file “%1” couldn’t be saved in the folder “%2”.")
                                .arg(info.fileName(), info.absoluteDir().dirName()));
    }
}

} // namespace stillory::cli
