#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace stillory {

// One editor window's export progress, shown by the footer. Written on the GUI
// thread only; every setter notifies only when the value changes.
class CropExportState : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        bool indeterminate READ indeterminate WRITE setIndeterminate NOTIFY indeterminateChanged)
    Q_PROPERTY(qint64 bytes READ bytes WRITE setBytes NOTIFY bytesChanged)

public:
    using QObject::QObject;

    bool indeterminate() const { return m_indeterminate; }
    void setIndeterminate(bool value);
    // Present (0...1) while an export runs; its presence switches the footer to progress.
    std::optional<double> progress() const { return m_progress; }
    void setProgress(std::optional<double> value);
    std::optional<QUuid> operation() const { return m_operation; }
    void setOperation(std::optional<QUuid> value);
    qint64 bytes() const { return m_bytes; }
    void setBytes(qint64 value);
    std::optional<QString> message() const { return m_message; }
    void setMessage(std::optional<QString> value);

signals:
    void indeterminateChanged();
    void progressChanged();
    void operationChanged();
    void bytesChanged();
    void messageChanged();

private:
    bool m_indeterminate = false;
    std::optional<double> m_progress;
    std::optional<QUuid> m_operation;
    qint64 m_bytes = 0;
    std::optional<QString> m_message;
};

} // namespace stillory
