#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace stillory {

// An exported file shown in a preview window of its own, from which the user saves it.
// It owns the file (in a UUID folder of the export storage) and removes it when it closes.
class ExportDocument : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The document whose preview window is `window`, or none for any other window.
    static ExportDocument* forWindow(QWidget* window);

    // "Save…": asks where, then writes a copy there.
    virtual void save() = 0;
    virtual QWidget* window() const = 0;
};

} // namespace stillory
