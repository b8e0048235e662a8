#pragma once

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace stillory {

class CropExportState;
class ElidedLabel;
class SymbolButton;

// The strip under the inspector: the export button, which gives way to the progress of a
// running export, and a status line with the output size and format (or the last export's
// outcome), Cancel while exporting, and the canvas shortcuts behind a help button.
class CropExportFooter : public QWidget {
    Q_OBJECT

public:
    CropExportFooter(CropExportState& state, QWidget* parent = nullptr);
    ~CropExportFooter() override;

    struct Inputs {
        bool canExport = false;
        bool loaded = false;
        qint64 outputWidth = 0;
        qint64 outputHeight = 0;
        QString encodingName;
        QString exportTitle = QStringLiteral("Export Video");
        bool operator==(const Inputs&) const = default;
    };
    void setInputs(const Inputs& inputs);

    std::function<void()> exportAction;
    std::function<void()> cancelAction;

    // Work of the window other than an export (finding borders) shows in the status line with
    // its progress and Cancel, which then calls `taskCancelAction`. A note (the work's outcome)
    // stays until the output size or format changes.
    void setTask(const QString& text);
    void endTask(const QString& note = {});
    std::function<void()> taskCancelAction;

    // The four lines of the canvas help, with the platform's name of the Command key.
    static QString helpText();

    QPushButton* exportButton() const { return m_exportButton; }
    QLabel* progressLabel() const { return m_progressText; }
    QLabel* bytesLabel() const { return m_bytes; }
    QProgressBar* progressBar() const { return m_bar; }
    ElidedLabel* statusLabel() const { return m_status; }
    QPushButton* cancelButton() const { return m_cancel; }
    SymbolButton* helpButton() const { return m_help; }
    // The help popover while it is open.
    QFrame* helpPopover() const { return m_popover; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void styleExportButton();
    void toggleHelp();

    CropExportState& m_state;
    Inputs m_inputs;
    QString m_task;
    QString m_note;
    QStackedWidget* m_primary;
    QPushButton* m_exportButton;
    QWidget* m_progress;
    QLabel* m_progressText;
    QLabel* m_bytes;
    QProgressBar* m_bar;
    ElidedLabel* m_status;
    QPushButton* m_cancel;
    SymbolButton* m_help;
    QPointer<QFrame> m_popover;
};

} // namespace stillory
