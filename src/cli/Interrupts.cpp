#include "cli/Interrupts.h"

#include <pthread.h>

namespace stillory::cli {

InterruptWatcher::InterruptWatcher(std::stop_source stop) {
    sigemptyset(&m_signals);
    sigaddset(&m_signals, SIGINT);
    sigaddset(&m_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
    m_thread = std::jthread([this, stop](std::stop_token done) mutable {
        const timespec poll{0, 100 * 1000 * 1000};
        while (!done.stop_requested()) {
            if (sigtimedwait(&m_signals, nullptr, &poll) > 0) {
                m_interrupted = true;
                stop.request_stop();
            }
        }
    });
}

InterruptWatcher::~InterruptWatcher() {
    m_thread.request_stop();
    m_thread.join();
    pthread_sigmask(SIG_UNBLOCK, &m_signals, nullptr);
}

} // namespace stillory::cli
