#pragma once

// Private to the player: the presentation clock in microseconds of media time. It runs on
// the steady clock; while audio plays, the player re-anchors it to what the listener hears.
// Safe to read and set from any thread.

#include <algorithm>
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

// When the periodic time report is due: every 1/60 s counted from the start of playback, so
// that waits of whole milliseconds add up to 60 reports a second (a fixed 16 ms would give
// 62.5) and lateness does not accumulate. Reports missed during a stall are skipped, not
// fired in a burst.
class TickSchedule {
public:
    using Clock = std::chrono::steady_clock;

    // Counting starts at `now`; returns the wait for the first report.
    std::chrono::milliseconds start(Clock::time_point now) {
        m_origin = now;
        m_index = 0;
        return next(now);
    }
    // After a report at `now`: the wait for the next one, the first due after both the last
    // one and `now`, rounded up to whole milliseconds (never early).
    std::chrono::milliseconds next(Clock::time_point now) {
        const int64_t elapsed =
            std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_origin).count();
        const int64_t passed =
            elapsed < 0 ? 0
                        : elapsed / nanosecondsPerSecond * perSecond +
                              elapsed % nanosecondsPerSecond * perSecond / nanosecondsPerSecond;
        m_index = std::max(m_index, passed) + 1;
        const int64_t wait = due(m_index) - elapsed;
        return std::chrono::milliseconds((std::max<int64_t>(wait, 0) + 999999) / 1000000);
    }

    static constexpr int64_t perSecond = 60;

private:
    static constexpr int64_t nanosecondsPerSecond = 1000000000;
    // Nanoseconds from the origin to report number `index`, exactly (no rounding carried).
    static int64_t due(int64_t index) {
        return index / perSecond * nanosecondsPerSecond +
               (index % perSecond) * nanosecondsPerSecond / perSecond +
               ((index % perSecond) * nanosecondsPerSecond % perSecond != 0 ? 1 : 0);
    }

    Clock::time_point m_origin = Clock::now();
    int64_t m_index = 0;
};

} // namespace stillory::ffmpeg
