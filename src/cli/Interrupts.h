#pragma once

#include <atomic>
#include <csignal>
#include <stop_token>
#include <thread>

namespace stillory::cli {

// Ctrl+C (or a TERM) asks the running exports to stop: a watcher thread turns the signal into
// a stop request, so nothing async-signal-unsafe runs in a handler. Construct it before any
// other thread starts, so every thread inherits the blocked signals.
class InterruptWatcher {
public:
    explicit InterruptWatcher(std::stop_source stop);
    ~InterruptWatcher();
    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

    bool interrupted() const { return m_interrupted; }

private:
    sigset_t m_signals;
    std::atomic<bool> m_interrupted = false;
    std::jthread m_thread;
};

} // namespace stillory::cli
