#include "cli/BatchExport.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "cli/BatchProgress.h"
#include "cli/Commands.h"
#include "cli/Interrupts.h"
#include "cli/Output.h"
#include "export/ExportTemporaryStorage.h"
#include "media/MediaKind.h"
#include "platform/Error.h"

namespace stillory::cli {

namespace {

// The outputs of a batch: each named after its input, inside the folder and nowhere else,
// never one file for two inputs, never over an input, and never over an existing file
// without --force.
class OutputNames {
public:
    OutputNames(const QString& folder, const QStringList& inputs, bool force)
        : m_folder(folder), m_force(force) {
        for (const QString& input : inputs) {
            m_inputs.insert(QFileInfo(input).absoluteFilePath());
            const QString canonical = QFileInfo(input).canonicalFilePath();
            if (!canonical.isEmpty()) {
                m_inputs.insert(canonical);
            }
        }
    }

    QString claim(const QString& input, const QString& extension) {
        // The file name alone: no folder part of the input reaches the output's path.
        const QString name =
            QFileInfo(input).completeBaseName() + QStringLiteral("-framed.") + extension;
        const QString path = m_folder.filePath(name);
        const QString absolute = m_folder.absoluteFilePath(name);
        std::lock_guard lock(m_mutex);
        if (m_claimed.contains(name)) {
            throw PlatformError(
                QStringLiteral("Another file of this batch is already exported as “%1”.")
                    .arg(name));
        }
        const QString canonical = QFileInfo(absolute).canonicalFilePath();
        if (m_inputs.contains(absolute) || (!canonical.isEmpty() && m_inputs.contains(canonical))) {
            throw PlatformError(
                QStringLiteral("“%1” is an input of this batch and is not overwritten.").arg(name));
        }
        struct stat status;
        // lstat: a dangling symbolic link is an existing name too.
        if (!m_force && lstat(QFile::encodeName(path).constData(), &status) == 0) {
            throw PlatformError(
                QStringLiteral("“%1” exists in the output folder; add --force to overwrite it.")
                    .arg(name));
        }
        m_claimed.insert(name);
        return path;
    }

private:
    const QDir m_folder;
    const bool m_force;
    QSet<QString> m_inputs;
    std::mutex m_mutex;
    QSet<QString> m_claimed;
};

struct Batch {
    const ExportOptions& options;
    OutputNames& names;
    BatchProgress& progress;
    std::stop_token stop;

    void exportOne(int slot, const QString& input) {
        ExportOptions file = options;
        file.input = input;
        file.inputs = {input};
        // Nothing of the folder's name may choose a format, as an output file's name would.
        file.output.clear();
        QString output;
        ExportJob job;
        job.stop = stop;
        job.progress = [&](double fraction) { progress.progress(slot, fraction); };
        job.outputFor = [&](const QString& extension) {
            output = names.claim(input, extension);
            return output;
        };
        progress.started(slot, input);
        try {
            exportFile(file, job);
            progress.exported(slot, input, output);
        } catch (const CancellationError&) {
            progress.stopped(slot);
        } catch (const Error& error) {
            progress.failed(slot, input, error.message());
        } catch (const UsageError& error) {
            // An option that does not suit this kind of file (--frame for an image).
            progress.failed(slot, input, QString::fromStdString(error.what()));
        } catch (const std::exception&) {
            progress.failed(slot, input, QStringLiteral("This file could not be exported."));
        }
    }
};

// Runs `inputs` on `workers` threads, numbered from `firstSlot`, until done or stopped.
std::vector<std::jthread> runQueue(Batch& batch, const QStringList& inputs, int workers,
                                   int firstSlot) {
    auto next = std::make_shared<std::atomic<qsizetype>>(0);
    std::vector<std::jthread> threads;
    for (int i = 0; i < workers && i < inputs.size(); ++i) {
        threads.emplace_back([&batch, &inputs, next, slot = firstSlot + i] {
            for (qsizetype index = (*next)++; index < inputs.size() && !batch.stop.stop_requested();
                 index = (*next)++) {
                batch.exportOne(slot, inputs[index]);
            }
        });
    }
    return threads;
}

} // namespace

bool isBatch(const ExportOptions& options) {
    return options.inputs.size() > 1 || options.output.endsWith(u'/') ||
           QFileInfo(options.output).isDir();
}

int exportBatch(const ExportOptions& options) {
    const QFileInfo folder(options.output);
    if (folder.exists() && !folder.isDir()) {
        throw UsageError(
            QStringLiteral("%1 is not a folder; several inputs export into a folder: -o DIR/")
                .arg(options.output));
    }
    if (!folder.exists() && !QDir().mkpath(options.output)) {
        printLine(stderr, QStringLiteral("The folder “%1” couldn’t be created.")
                              .arg(QDir::cleanPath(options.output)));
        return 1;
    }

    // Watch for Ctrl+C before any worker starts, so that every worker has it blocked.
    std::stop_source stop;
    const InterruptWatcher interrupts(stop);
    struct RemoveStorageOnExit {
        ~RemoveStorageOnExit() { ExportTemporaryStorage::removeSharedDirectory(); }
    } removeStorage;

    // By default images use every core, one file each, while movies run one after another:
    // each encode already uses every core. --jobs N runs N files of either kind at once.
    QStringList together; // images, or with --jobs every file
    QStringList inTurn;   // movies without --jobs
    for (const QString& input : options.inputs) {
        (options.jobs || mediaKindOf(input) == MediaKind::image ? together : inTurn) << input;
    }
    const int togetherWorkers = options.jobs.value_or(std::max(1, QThread::idealThreadCount()));
    const int inTurnWorkers = inTurn.isEmpty() ? 0 : 1;

    OutputNames names(options.output, options.inputs, options.force);
    BatchProgress progress(options.inputs.size(), togetherWorkers + inTurnWorkers);
    Batch batch{options, names, progress, stop.get_token()};
    {
        // Both queues run at once; leaving the scope joins their workers.
        const std::vector<std::jthread> first = runQueue(batch, together, togetherWorkers, 0);
        const std::vector<std::jthread> second =
            runQueue(batch, inTurn, inTurnWorkers, togetherWorkers);
    }
    const bool cancelled = interrupts.interrupted();
    const bool anyFailed = progress.finish(cancelled);
    return cancelled ? 130 : anyFailed ? 1 : 0;
}

} // namespace stillory::cli
