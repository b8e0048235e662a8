#pragma once

// Private to the media layer: the few QuickTime atoms that FFmpeg 5.1 does not expose per
// track, read straight from the file: track-level 'mdta' metadata (trak/meta) and the
// extended language tag (trak/mdia/elng).

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <vector>

#include "platform/media/MediaAsset.h"

namespace stillory::quicktime {

struct TrackAtoms {
    std::vector<MediaMetadataItem> metadata;
    QString extendedLanguageTag; // empty when the track has no 'elng'
};

// One entry per trak atom of moov, in file order (for MOV and MP4 the i-th trak is stream i).
// Reads atom headers and seeks over payloads, loading only the small atoms it parses; the
// media data is never read. Damaged or foreign data gives fewer or empty entries, never an
// error.
std::vector<TrackAtoms> readTracks(QIODevice& device);
std::vector<TrackAtoms> readTracks(const QString& path);

// The items of a 'meta' atom's payload: QuickTime form (children right away) or ISO full-box
// form (four bytes of version and flags first); hdlr must name 'mdta'.
std::vector<MediaMetadataItem> parseMetadata(const QByteArray& payload);

} // namespace stillory::quicktime
