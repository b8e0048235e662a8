#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace stillory {

// One reader output and the writer input it feeds, as the transfer sees them.
class TransferPair {
public:
    virtual ~TransferPair() = default;
    virtual bool readerFailedOrCancelled() const = 0;
    virtual QString readerError() const = 0; // empty when none
    virtual bool writerIsWriting() const = 0;
    virtual QString writerError() const = 0; // empty when none
    virtual bool inputIsReady() const = 0;
    // Takes the next sample; none when the output is exhausted. The value is the sample's
    // presentation time in seconds (may be NaN or infinite).
    virtual std::optional<double> takeNextSample() = 0;
    virtual bool appendTakenSample() = 0;
    virtual void markInputFinished() = 0;
};

// Pumps samples from an output into an input until the output runs dry, then marks the
// input finished. Reports progress (0...0.99, in steps of at least 0.01) when given a
// callback and a duration above 0. Throws VideoExporterFailure ("Reading was interrupted.",
// "Encoding was interrupted.", "Cannot append an encoded sample." or the reader's or
// writer's own message) or CancellationError when `stop` is requested.
void transferSamples(TransferPair& pair, double duration,
                     const std::function<void(double)>& progress, std::stop_token stop);

// Reports the size of the largest file in `folder` at once and then every 200 ms on a
// thread of its own, until destroyed. Never fails: problems report 0.
class ExportSizeMonitor {
public:
    ExportSizeMonitor(QString folder, std::function<void(qint64)> fileSize);
    ~ExportSizeMonitor();
    ExportSizeMonitor(const ExportSizeMonitor&) = delete;
    ExportSizeMonitor& operator=(const ExportSizeMonitor&) = delete;

    static qint64 largestFile(const QString& folder);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace stillory
