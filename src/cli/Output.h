#pragma once

#include <QString>

#include <cstdio>
#include <functional>
#include <mutex>

namespace stillory::cli {

void printLine(FILE* stream, const QString& text);

// Writes through `write` into a private file beside `output`, then renames it over
// `output`, so the output is never left half written and is untouched when writing fails.
void writeIntoPlace(const QString& output, const std::function<void(const QString&)>& write);

// The footer's progress line of a single export, on a terminal only.
class ProgressLine {
public:
    ProgressLine();
    void progress(double fraction);
    void bytes(qint64 count);
    // Clears the line.
    void finish();

private:
    void draw();

    std::mutex m_mutex;
    bool m_enabled;
    bool m_drawn = false;
    double m_fraction = 0;
    qint64 m_bytes = 0;
};

} // namespace stillory::cli
