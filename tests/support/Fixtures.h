#pragma once

#include <QFile>
#include <QString>

// Media fixtures made by the scripts in tests/fixtures/ into the build tree.
inline QString fixture(const QString& name) {
    return QStringLiteral(STILLORY_FIXTURES_DIR "/") + name;
}

inline QByteArray fixtureBytes(const QString& name) {
    QFile file(fixture(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}
