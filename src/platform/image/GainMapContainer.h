#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/image/GainMapXmp.h"

// The JPEG container of a gain-map JPEG apart from libjpeg: the marker segments of a JPEG
// stream, and the MPF index that points at the gain map, read and written.
namespace stillory::image::gainmap {

// One marker segment: `offset` is where its FF byte is; the payload follows the length.
struct Segment {
    uint8_t marker = 0;
    size_t offset = 0;
    size_t payloadOffset = 0;
    size_t payloadLength = 0;
};

// The segments after SOI up to and including the first SOS. Stops quietly at anything
// malformed: libjpeg reports the damage when it decodes.
std::vector<Segment> scanSegments(std::span<const uint8_t> data);

// The payload of `segment` after `signature` when it is an APPn segment (0xE0 + n) that
// starts with it; empty otherwise. A string literal signature counts its NUL, as the
// segments' own signatures do ("Exif\0" is Exif\0\0, "ICC_PROFILE" ends in one NUL).
std::span<const uint8_t> appPayload(std::span<const uint8_t> data, const Segment& segment,
                                    int appIndex, std::span<const char> signature);

inline constexpr char xmpSignature[] = "http://ns.adobe.com/xap/1.0/"; // with its NUL
inline constexpr char mpfSignature[] = "MPF";                          // with its NUL

// The TIFF structure that EXIF and MPF payloads share. Reads outside the data give 0 and
// clear ok(), so a parser checks once at the end.
class TiffReader {
public:
    explicit TiffReader(std::span<const uint8_t> tiff); // reads the II/MM header
    bool ok() const { return m_ok; }
    uint16_t u16(size_t offset);
    uint32_t u32(size_t offset);
    size_t firstIfd() { return u32(4); }
    // Where the 12-byte entry of `tag` starts in the IFD at `ifd`; none when absent.
    std::optional<size_t> findTag(size_t ifd, uint16_t tag);

private:
    std::span<const uint8_t> m_data;
    bool m_littleEndian = false;
    bool m_ok = true;
};

// The gain-map JPEG stream inside `file`, found through the primary's MPF index, else
// through its Container directory; none when neither leads to a JPEG stream.
std::optional<std::span<const uint8_t>> findGainMap(std::span<const uint8_t> file,
                                                    const std::vector<Segment>& segments,
                                                    const Xmp& primary);

// The whole file: `primary` with an MPF index spliced in just before its SOS, followed by
// `gainMap`. Throws CodecError when the result is beyond what MPF offsets can address.
QByteArray assemble(const QByteArray& primary, const QByteArray& gainMap);

} // namespace stillory::image::gainmap
