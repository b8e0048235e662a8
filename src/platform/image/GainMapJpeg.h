#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/image/Bitmap.h"

// The gain-map JPEG layout (Ultra HDR 1.0) apart from libjpeg: the marker segments of a
// JPEG stream, the hdrgm XMP, the MPF index that points at the gain map, the maths that
// turn an SDR rendition and its gain map into HDR and back, and the SDR rendition's ICC.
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

// hdrgm values are log2 figures; the per-channel ones hold one value per RGB channel.
struct Metadata {
    std::array<float, 3> gainMapMin{0.0f, 0.0f, 0.0f};
    std::array<float, 3> gainMapMax{1.0f, 1.0f, 1.0f};
    std::array<float, 3> gamma{1.0f, 1.0f, 1.0f};
    std::array<float, 3> offsetSdr{1.0f / 64, 1.0f / 64, 1.0f / 64};
    std::array<float, 3> offsetHdr{1.0f / 64, 1.0f / 64, 1.0f / 64};
    float hdrCapacityMin = 0.0f;
    float hdrCapacityMax = 1.0f;
    bool baseRenditionIsHdr = false;
};

struct ContainerItem {
    QString semantic;
    QString mime;
    int64_t length = 0;
    int64_t padding = 0;
};

// What an XMP packet says about gain maps.
struct Xmp {
    bool declaresGainMap = false;     // hdrgm:Version is present
    std::optional<Metadata> metadata; // when the required values are there and sane
    std::vector<ContainerItem> items; // Container:Directory, in order
};

Xmp parseXmp(std::span<const uint8_t> packet);

// The primary's XMP: the hdrgm version and the directory of the primary and its gain map.
QByteArray primaryXmp(size_t gainMapLength);
// The gain map's XMP: every hdrgm value, as scalars when the channels agree.
QByteArray gainMapXmp(const Metadata& metadata);

// The gain-map JPEG stream inside `file`, found through the primary's MPF index, else
// through its Container directory; none when neither leads to a JPEG stream.
std::optional<std::span<const uint8_t>> findGainMap(std::span<const uint8_t> file,
                                                    const std::vector<Segment>& segments,
                                                    const Xmp& primary);

// The whole file: `primary` with an MPF index spliced in just before its SOS, followed by
// `gainMap`. Throws CodecError when the result is beyond what MPF offsets can address.
QByteArray assemble(const QByteArray& primary, const QByteArray& gainMap);

// HDR at full capacity from an 8-bit SDR rendition (grey or RGB) and its 8-bit gain map
// (grey or RGB, any size: sampled bilinearly): float16 RGB, linear, 1.0 = SDR white.
Bitmap applyGainMap(const Bitmap& sdr, const Bitmap& map, const Metadata& metadata);

struct Rendition {
    Bitmap sdr; // 8-bit RGB, sRGB transfer, in `primaries`, with its ICC profile
    Bitmap map; // 8-bit grey, one gain per pixel
    Metadata metadata;
    uint8_t primaries = Cicp::bt709;
};

// Splits linear float16 RGB(A) (1.0 = SDR white, primaries from hdr.color.cicp) into a
// tone-mapped SDR rendition and the luminance gain map that restores the HDR.
Rendition split(const Bitmap& hdr);

// An ICC profile for sRGB-encoded RGB in the given primaries (BT.709 or Display P3).
QByteArray sdrProfile(uint8_t primaries);
// The H.273 primaries an RGB profile's colorants (or else its description) recognisably
// name: Display P3 (12), BT.2020 (9), else BT.709 (1).
uint8_t primariesOfProfile(const QByteArray& icc);

} // namespace stillory::image::gainmap
