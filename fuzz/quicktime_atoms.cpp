// The QuickTime atom reader on the fuzzer's bytes: per-track atoms from memory and from a
// file, each track's sample table, and a 'meta' payload on its own. It never throws; damage
// gives fewer entries.
#include <QBuffer>

#include "FuzzInput.h"
#include "platform/media/QuickTimeAtoms.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    stillory::fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace stillory::quicktime;
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const std::vector<TrackAtoms> tracks = readTracks(buffer);

    const QString path = stillory::fuzz::writeInput(data, size, QStringLiteral("input.mov"));
    if (readTracks(path).size() != tracks.size())
        std::abort();
    // The tracks found, and one past them, which must simply be absent.
    for (int i = 0; i <= static_cast<int>(tracks.size()) && i < 8; ++i) {
        if (const auto table = readSampleTable(path, i)) {
            if (table->sampleCount < 0)
                std::abort();
            if (!table->compositionOffsets.empty() &&
                static_cast<int64_t>(table->compositionOffsets.size()) != table->sampleCount) {
                std::abort();
            }
        }
    }
    parseMetadata(bytes);
    return 0;
}
