#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <mutex>
#include <vector>

namespace stillory::cli {

// What a batch shows while it runs. On a terminal (stderr): one line per running file with
// its progress, and a total, redrawn in place. Otherwise: one line per finished file on
// stdout. Callable from every worker.
class BatchProgress {
public:
    BatchProgress(qsizetype total, int workers);

    void started(int slot, const QString& input);
    void progress(int slot, double fraction);
    void exported(int slot, const QString& input, const QString& output);
    void failed(int slot, const QString& input, const QString& reason);
    // A file that was stopped by a cancel: it counts neither way.
    void stopped(int slot);

    // Clears the running lines, then prints the summary ("12 exported, 1 failed") and each
    // failure with its reason. Returns whether any failed.
    bool finish(bool cancelled);

private:
    struct Running {
        QString name;
        double fraction = -1;
    };
    void redraw(bool force);
    void clear();

    std::mutex m_mutex;
    const bool m_terminal;
    const qsizetype m_total;
    qsizetype m_exported = 0;
    QStringList m_failures;
    std::vector<Running> m_running;
    int m_drawnLines = 0;
    std::chrono::steady_clock::time_point m_lastDraw;
};

} // namespace stillory::cli
