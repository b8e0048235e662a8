#pragma once

// Private to the media layer: the per-track atoms that FFmpeg 5.1's mov muxer does not write
// (track-level 'mdta' metadata, the extended language tag 'elng') and the tkhd enabled flag
// it overrides, applied while the index is moved ahead of the media data.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

#include "platform/media/MediaAsset.h"

namespace stillory::quicktime {

// A 'meta' atom in QuickTime form (no version and flags): hdlr 'mdta', keys, ilst. A text
// value is stored as UTF-8 (type 1), a pixel-density map (widthPixels, heightPixels,
// widthPoints, heightPoints) as four big-endian unsigned 32-bit integers, bytes as they are
// with the item's data type. Throws PlatformError for an item it cannot store.
QByteArray metadataAtom(const std::vector<MediaMetadataItem>& items);

struct TrackEdits {
    std::vector<MediaMetadataItem> metadata; // becomes trak/meta when not empty
    QString extendedLanguageTag;             // becomes mdia/elng when not empty
    std::optional<bool> enabled;             // the tkhd enabled flag, when it must be so
};

// Finishes a movie as the muxer left it (ftyp, media data, then moov): applies edits[i] to
// the i-th trak and moves the moov ahead of the media data, right behind the ftyp. The media
// data is shifted in place, the file's one rewrite, and every chunk offset with it.
// Throws PlatformError.
void finishMovie(const QString& path, const std::vector<TrackEdits>& edits);

} // namespace stillory::quicktime
