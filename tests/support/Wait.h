#pragma once

#include <QElapsedTimer>
#include <QTest>

#include <functional>

namespace stillory {

// Runs the event loop until `condition` holds or the time is up; the condition's last value.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < timeoutMs)
        QTest::qWait(5);
    return condition();
}

} // namespace stillory
