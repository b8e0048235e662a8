/*
 * Reads and writes the JPEG container around a gain map. scanSegments lists the marker segments up
 * to the first SOS, appPayload picks an APPn payload out from behind its signature, and TiffReader
 * gives bounds-checked TIFF fields for the MPF index. findGainMap uses these to locate the second
 * image, first through the MPF entries and then through the primary's XMP Container directory.
 * assemble works the other way, splicing a big-endian MPF segment in front of the primary's SOS
 * and appending the gain map.
 */
#include "platform/image/GainMapContainer.h"

#include <cstring>
#include <limits>

#include "platform/image/Bitmap.h"

namespace stillory::image::gainmap {

namespace {

// SOI (FF D8) followed by the FF of the next marker; three bytes are enough to tell.
bool isJpegStream(std::span<const uint8_t> data) {
    return data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

} // namespace

// ---- Segments and TIFF structures -------------------------------------------------------

std::vector<Segment> scanSegments(std::span<const uint8_t> data) {
    std::vector<Segment> segments;
    // Anything not starting with SOI yields no segments.
    if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        return segments;
    }
    size_t pos = 2;
    // Each round must start on an FF; runs of FF are padding before a marker, and `start` keeps
    // the first of them.
    while (pos < data.size() && data[pos] == 0xFF) {
        const size_t start = pos;
        while (pos < data.size() && data[pos] == 0xFF) {
            ++pos; // fill bytes
        }
        if (pos >= data.size()) {
            break;
        }
        const uint8_t marker = data[pos++];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            continue; // markers without a length
        }
        // Stuffed 00, a second SOI, EOI or a length running past the data end the scan.
        if (marker == 0x00 || marker == 0xD8 || marker == 0xD9 || pos + 2 > data.size()) {
            break;
        }
        const size_t length = size_t(data[pos]) << 8 | data[pos + 1];
        // The length counts its own two bytes but not the marker; e.g. length 16 read at pos 20
        // gives a 14-byte payload at 22, and the next marker at 36.
        if (length < 2 || length > data.size() - pos) {
            break;
        }
        segments.push_back({marker, start, pos + 2, length - 2});
        // Entropy-coded data follows SOS, so it is always the last segment listed.
        if (marker == 0xDA) {
            break;
        }
        pos += length;
    }
    return segments;
}

std::span<const uint8_t> appPayload(std::span<const uint8_t> data, const Segment& segment,
                                    int appIndex, std::span<const char> signature) {
    // The length check comes first so that memcmp never reads past the payload; a literal
    // signature's size includes its NUL, so "MPF" compares four bytes.
    if (segment.marker != 0xE0 + appIndex || segment.payloadLength < signature.size()) {
        return {};
    }
    const auto payload = data.subspan(segment.payloadOffset, segment.payloadLength);
    if (std::memcmp(payload.data(), signature.data(), signature.size()) != 0) {
        return {};
    }
    return payload.subspan(signature.size());
}

TiffReader::TiffReader(std::span<const uint8_t> tiff) : m_data(tiff) {
    // II means little-endian, MM big-endian; anything else, or fewer than the 8 header bytes,
    // fails. The 42 is then read in the chosen order.
    if (tiff.size() >= 8 && tiff[0] == 'I' && tiff[1] == 'I') {
        m_littleEndian = true;
    } else if (tiff.size() < 8 || tiff[0] != 'M' || tiff[1] != 'M') {
        m_ok = false;
        return;
    }
    m_ok = u16(2) == 42;
}

uint16_t TiffReader::u16(size_t offset) {
    // Written so that offset + 2 cannot overflow; an out-of-range read latches m_ok false and
    // yields 0.
    if (offset > m_data.size() || m_data.size() - offset < 2) {
        m_ok = false;
        return 0;
    }
    const uint8_t* p = m_data.data() + offset;
    return m_littleEndian ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
}

uint32_t TiffReader::u32(size_t offset) {
    const uint32_t first = u16(offset);
    const uint32_t second = u16(offset + 2);
    // A failing half reads 0 and has already cleared ok(), so the combined value needs no check of
    // its own.
    return m_littleEndian ? first | second << 16 : first << 16 | second;
}

std::optional<size_t> TiffReader::findTag(size_t ifd, uint16_t tag) {
    const uint16_t count = u16(ifd);
    // Entries are 12 bytes after a 2-byte count; the loop ends at the first failed read, so a
    // large count over short data stops early.
    for (uint16_t i = 0; i < count && m_ok; ++i) {
        const size_t entry = ifd + 2 + size_t(i) * 12;
        if (u16(entry) == tag && m_ok) {
            return entry;
        }
    }
    return std::nullopt;
}

// ---- MPF --------------------------------------------------------------------------------

namespace {

// One 16-byte MP entry; the attribute word at byte 0 and the fields after byte 12 are not kept.
struct MpEntry {
    uint32_t size = 0;
    uint32_t offset = 0; // from the MPF TIFF header; 0 for the first image
};

std::vector<MpEntry> mpEntries(std::span<const uint8_t> tiff) {
    TiffReader reader(tiff);
    const auto entry = reader.findTag(reader.firstIfd(), 0xB002);
    if (!entry || !reader.ok()) {
        return {};
    }
    // The MPEntry count is in bytes. A value of at most four bytes sits inside the entry itself,
    // otherwise the entry holds its offset from the TIFF header. Any failed read empties the whole
    // list.
    const uint32_t bytes = reader.u32(*entry + 4);
    const size_t values = bytes <= 4 ? *entry + 8 : reader.u32(*entry + 8);
    std::vector<MpEntry> entries;
    for (uint32_t i = 0; i + 16 <= bytes && reader.ok(); i += 16) {
        entries.push_back({reader.u32(values + i + 4), reader.u32(values + i + 8)});
    }
    return reader.ok() ? entries : std::vector<MpEntry>{};
}

void putU16(QByteArray& out, uint32_t value) {
    out.append(char(value >> 8 & 0xFF));
    out.append(char(value & 0xFF));
}

void putU32(QByteArray& out, uint32_t value) {
    putU16(out, value >> 16);
    putU16(out, value & 0xFFFF);
}

} // namespace

std::optional<std::span<const uint8_t>> findGainMap(std::span<const uint8_t> file,
                                                    const std::vector<Segment>& segments,
                                                    const Xmp& primary) {
    for (const Segment& segment : segments) {
        // Only the first APP2 segment carrying the MPF signature is consulted; the loop breaks
        // after it either way and the Container fallback follows.
        const auto tiff = appPayload(file, segment, 2, mpfSignature);
        if (tiff.empty()) {
            continue;
        }
        const std::vector<MpEntry> entries = mpEntries(tiff);
        if (entries.size() >= 2 && entries[1].offset != 0) {
            // MP offsets count from the TIFF header, which starts right after the 4-byte
            // signature; e.g. a payload at 1000 with offset 5000 puts the gain map at byte 6004.
            const size_t start = segment.payloadOffset + sizeof(mpfSignature) + entries[1].offset;
            if (start < file.size() && entries[1].size <= file.size() - start &&
                isJpegStream(file.subspan(start, entries[1].size))) {
                return file.subspan(start, entries[1].size);
            }
        }
        break;
    }
    // The directory lists the items in file order after the primary, so the gain map
    // ends where the items after it begin, counted back from the end of the file.
    const auto& items = primary.items;
    // Item 0 is the primary and is skipped. E.g. a last item of length 3000 and padding 0 in a
    // 10000-byte file gives a tail of 3000, so the stream starts at 7000. A later item without a
    // positive length, or with negative padding, leaves the position unknown.
    for (size_t i = 1; i < items.size(); ++i) {
        if (items[i].semantic != u"GainMap") {
            continue;
        }
        uint64_t tail = 0;
        for (size_t j = i; j < items.size(); ++j) {
            if (items[j].length <= 0 || items[j].padding < 0) {
                return std::nullopt;
            }
            tail += uint64_t(items[j].length) + uint64_t(items[j].padding);
        }
        if (tail > file.size()) {
            return std::nullopt;
        }
        const auto stream = file.subspan(file.size() - tail, size_t(items[i].length));
        return isJpegStream(stream) ? std::optional(stream) : std::nullopt;
    }
    return std::nullopt;
}

QByteArray assemble(const QByteArray& primary, const QByteArray& gainMap) {
    const auto bytes =
        std::span(reinterpret_cast<const uint8_t*>(primary.constData()), size_t(primary.size()));
    const std::vector<Segment> segments = scanSegments(bytes);
    // The MPF segment is placed right before SOS, so a primary without one cannot be wrapped.
    if (segments.empty() || segments.back().marker != 0xDA) {
        throw CodecError(QStringLiteral("The JPEG encoder produced no image data."));
    }
    // Marker, length, "MPF\0", TIFF header, an IFD of three entries, two MP entries.
    constexpr uint32_t ifdSize = 2 + 3 * 12 + 4;
    // The IFD is a 2-byte count, three 12-byte entries and a 4-byte next offset (42), so the
    // entries start at 8 + 42 = 50, the TIFF block is 82 bytes and the whole segment is 90.
    constexpr uint32_t entriesOffset = 8 + ifdSize;
    constexpr uint32_t tiffSize = entriesOffset + 2 * 16;
    constexpr uint32_t segmentSize = 2 + 2 + 4 + tiffSize;
    const size_t insertAt = segments.back().offset;
    // The primary grows by the inserted segment, and its final size is where the gain map starts;
    // every MPF offset and size must fit in 32 bits.
    const uint64_t primarySize = uint64_t(primary.size()) + segmentSize;
    if (primarySize + uint64_t(gainMap.size()) > std::numeric_limits<uint32_t>::max()) {
        throw CodecError(QStringLiteral("The image is too large for a gain-map JPEG."));
    }
    // The TIFF header sits 8 bytes into the segment: marker, length and the 4-byte signature.
    const uint32_t tiffStart = uint32_t(insertAt) + 8;

    QByteArray mpf;
    mpf.reserve(segmentSize);
    putU16(mpf, 0xFFE2);
    // The length excludes the marker, so it is 88.
    putU16(mpf, segmentSize - 2);
    mpf.append("MPF\0", 4);
    mpf.append("MM\0\x2A", 4);
    putU32(mpf, 8);
    putU16(mpf, 3);
    putU16(mpf, 0xB000); // MPFVersion
    // Type 7 (UNDEFINED), four bytes, small enough to sit in the entry itself.
    putU16(mpf, 7);
    putU32(mpf, 4);
    mpf.append("0100", 4);
    putU16(mpf, 0xB001); // NumberOfImages
    // Type 4 (LONG), one value: two images.
    putU16(mpf, 4);
    putU32(mpf, 1);
    putU32(mpf, 2);
    putU16(mpf, 0xB002); // MPEntry
    putU16(mpf, 7);
    putU32(mpf, 2 * 16);
    // The 32 bytes of MP entries do not fit in the entry, so it holds their offset, 50.
    putU32(mpf, entriesOffset);
    putU32(mpf, 0);          // no further IFD
    putU32(mpf, 0x20030000); // representative image, baseline MP primary image
    // The primary's size, with offset 0 because it is the first image.
    putU32(mpf, uint32_t(primarySize));
    putU32(mpf, 0);
    putU32(mpf, 0);
    putU32(mpf, 0); // the gain map: JPEG, no type of its own
    putU32(mpf, uint32_t(gainMap.size()));
    // Relative to the TIFF header; e.g. SOS at 200 in a primary that grows to 500000 bytes gives
    // 500000 − 208 = 499792.
    putU32(mpf, uint32_t(primarySize) - tiffStart);
    putU32(mpf, 0);

    QByteArray file;
    file.reserve(qsizetype(primarySize) + gainMap.size());
    // Everything before SOS, the MPF segment, then SOS and the rest of the primary, and finally
    // the gain map.
    file.append(primary.constData(), qsizetype(insertAt));
    file.append(mpf);
    file.append(primary.constData() + insertAt, primary.size() - qsizetype(insertAt));
    file.append(gainMap);
    return file;
}

} // namespace stillory::image::gainmap
