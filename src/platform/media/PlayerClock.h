#pragma once

// Private to the player: the presentation clock in microseconds of media time. It runs on
// the steady clock; while audio plays, the player re-anchors it to what the listener hears.
// Safe to read and set from any thread.

#include <chrono>
#include <cstdint>
#include <mutex>

namespace stillory::ffmpeg {

class PlayerClock {
public:
    int64_t now() const {
        const std::lock_guard lock(m_mutex);
        return current();
    }
    bool isRunning() const {
        const std::lock_guard lock(m_mutex);
        return m_running;
    }
    void set(int64_t microseconds) {
        const std::lock_guard lock(m_mutex);
        m_anchor = microseconds;
        m_since = std::chrono::steady_clock::now();
    }
    void start() {
        const std::lock_guard lock(m_mutex);
        if (!m_running) {
            m_since = std::chrono::steady_clock::now();
            m_running = true;
        }
    }
    void stop() {
        const std::lock_guard lock(m_mutex);
        m_anchor = current();
        m_running = false;
    }

private:
    int64_t current() const {
        if (!m_running) {
            return m_anchor;
        }
        const auto elapsed = std::chrono::steady_clock::now() - m_since;
        return m_anchor + std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    }

    mutable std::mutex m_mutex;
    bool m_running = false;
    int64_t m_anchor = 0;
    std::chrono::steady_clock::time_point m_since = std::chrono::steady_clock::now();
};

} // namespace stillory::ffmpeg
