#pragma once

#include <QObject>

class QSocketNotifier;

namespace stillory {

// Turns SIGTERM, SIGINT and SIGHUP (logout, `systemctl stop`, `kill`, Ctrl+C) into a queued
// signal on the GUI thread. The handler only writes the signal's number into a socket pair,
// which is all a signal handler may safely do; the GUI thread reads it from the event loop.
// One instance per process; the default actions come back when it goes.
class QuitSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    // Gives the signals their default actions again, so that a second one ends the process at
    // once while the first one's quit is still under way.
    static void restoreDefaults();

signals:
    void received(int signalNumber);

private:
    void readPending();

    int m_readEnd = -1;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace stillory
