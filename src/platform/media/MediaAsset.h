#pragma once

#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <QTransform>
#include <QVariant>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Error.h"
#include "platform/media/MediaTime.h"

namespace stillory {

enum class MediaType { video, audio, other };

// The colour description of one format description, as our identifier strings
// ("ITU_R_709_2", "ITU_R_2020", "ITU_R_2100_HLG", "SMPTE_ST_2084_PQ", …); none when the
// stream leaves it unspecified.
struct MediaColorDescription {
    std::optional<QString> primaries;
    std::optional<QString> transferFunction;
    std::optional<QString> matrix;
    bool operator==(const MediaColorDescription&) const = default;
};

// A metadata item of a track: identifier ("mdta/<key>"), well-known data type and value.
// Values are QString for UTF-8 text, a QVariantMap for a pixel-density item whose 16 bytes
// parsed, else the raw bytes (QByteArray).
struct MediaMetadataItem {
    QString identifier;
    uint32_t dataType = 0;
    QVariant value;
};

// Mastering display and content light level of an HDR stream, when it carries them.
struct MediaHdrMetadata {
    // Chromaticities in 0.00002 units, luminance in 0.0001 cd/m² (as x265 takes them).
    std::optional<std::array<int, 10>> masteringDisplay;  // Gx Gy Bx By Rx Ry WPx WPy Lmax Lmin
    std::optional<std::pair<int, int>> contentLightLevel; // MaxCLL, MaxFALL
    bool operator==(const MediaHdrMetadata&) const = default;
};

struct MediaTrack {
    int trackIndex = -1; // the container's stream index
    MediaType mediaType = MediaType::other;
    QSizeF naturalSize;            // square pixels: the stored width scaled by the pixel aspect
    QTransform preferredTransform; // from the display matrix; identity when none
    float nominalFrameRate = 0;    // frames per second; 0 when unknown
    float estimatedDataRate = 0;   // bits per second
    std::vector<MediaColorDescription> formatDescriptions;
    bool containsAlphaChannel = false;
    std::vector<MediaMetadataItem> metadata;
    QString languageCode;        // ISO 639-2 as the container reports it; empty when none
    QString extendedLanguageTag; // BCP 47; empty when none
    bool isEnabled = true;
    MediaHdrMetadata hdrMetadata;
    int bitsPerComponent = 8; // of the decoded pixel format
    // Its samples are encrypted (common encryption, as streaming services and their
    // downloads store them): without the key they decode to noise.
    bool isEncrypted = false;
};

// A movie file opened for reading its properties. Thread-safe to read once opened;
// readers and generators open their own handles on the same file.
class MediaAsset {
public:
    // Throws PlatformError with a sentence naming the file when it cannot be opened or
    // holds nothing a demuxer recognises.
    static std::shared_ptr<const MediaAsset> open(const QString& path);

    const QString& path() const { return m_path; }
    MediaTime duration() const { return m_duration; }
    std::vector<MediaTrack> tracks(MediaType type) const;
    const std::vector<MediaTrack>& allTracks() const { return m_tracks; }
    // Whether the container lists every sample's time (QuickTime and ISO movies). Elsewhere
    // the times a frame is shown at, and which packets are frames at all, are known only by
    // decoding: program streams and AVI leave times out, VP9 hides frames in packets, a cut
    // transport stream starts with frames that cannot be decoded.
    bool listsSampleTimes() const { return m_listsSampleTimes; }

private:
    QString m_path;
    MediaTime m_duration;
    std::vector<MediaTrack> m_tracks;
    bool m_listsSampleTimes = false;
};

} // namespace stillory
