/*
 * Builds, reads and converts the parts of an HDR gain-map JPEG. The XMP code gathers hdrgm values
 * and Container items into Xmp and writes the primary's and the gain map's packets, while the MPF
 * code finds a gain map stream and splices an index into a new file. applyGainMap rebuilds float16
 * HDR from an 8-bit SDR image and a map. split goes the other way, tone-mapping float16 HDR into
 * an 8-bit sRGB-curve rendition plus a one-channel full-size map and its metadata. The ICC code
 * makes the sRGB and Display P3 profiles that label the SDR rendition and recognises the primaries
 * of a given profile.
 */
#include "platform/image/GainMapJpeg.h"

#include <QXmlStreamReader>

#include <lcms2.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "platform/image/ColorMath.h"

namespace stillory::image::gainmap {

namespace {

// Attributes and elements are matched by namespace URI, so any prefix the writer chose works.
constexpr auto hdrgmNamespace = QLatin1StringView("http://ns.adobe.com/hdr-gain-map/1.0/");
constexpr auto containerNamespace = QLatin1StringView("http://ns.google.com/photos/1.0/container/");
constexpr auto itemNamespace = QLatin1StringView("http://ns.google.com/photos/1.0/container/item/");
constexpr auto rdfNamespace = QLatin1StringView("http://www.w3.org/1999/02/22-rdf-syntax-ns#");

// The largest finite half float.
constexpr float halfMax = 65504.0f;

bool isJpegStream(std::span<const uint8_t> data) {
    return data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

} // namespace

// ---- Segments and TIFF structures -------------------------------------------------------

std::vector<Segment> scanSegments(std::span<const uint8_t> data) {
    // Only data that starts with SOI has segments.
    std::vector<Segment> segments;
    if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        return segments;
    }
    size_t pos = 2;
    // Each round must begin on an FF; the fill bytes before the marker code are skipped, and
    // `start` keeps the first FF.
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
        // Stuffed 00, a second SOI, EOI or too few bytes for a length stop the scan.
        if (marker == 0x00 || marker == 0xD8 || marker == 0xD9 || pos + 2 > data.size()) {
            break;
        }
        const size_t length = size_t(data[pos]) << 8 | data[pos + 1];
        // The length includes its own two bytes; e.g. 0x0010 read at pos 4 gives a 14-byte payload
        // at 6 and the next marker at 20.
        if (length < 2 || length > data.size() - pos) {
            break;
        }
        segments.push_back({marker, start, pos + 2, length - 2});
        // SOS ends the list: entropy-coded data follows it.
        if (marker == 0xDA) {
            break;
        }
        pos += length;
    }
    return segments;
}

std::span<const uint8_t> appPayload(std::span<const uint8_t> data, const Segment& segment,
                                    int appIndex, std::span<const char> signature) {
    // Comparing only after the length check keeps memcmp inside the payload; the signature's size
    // includes its NUL.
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
    // II is little-endian, MM big-endian; other headers or under 8 bytes fail.
    if (tiff.size() >= 8 && tiff[0] == 'I' && tiff[1] == 'I') {
        m_littleEndian = true;
    } else if (tiff.size() < 8 || tiff[0] != 'M' || tiff[1] != 'M') {
        m_ok = false;
        return;
    }
    m_ok = u16(2) == 42;
}

uint16_t TiffReader::u16(size_t offset) {
    // The check avoids overflow in offset + 2; a failed read latches m_ok false and returns 0.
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
    // Each half was read in the file's byte order; their order in the word follows it as well.
    return m_littleEndian ? first | second << 16 : first << 16 | second;
}

std::optional<size_t> TiffReader::findTag(size_t ifd, uint16_t tag) {
    const uint16_t count = u16(ifd);
    // 12-byte entries after a 2-byte count; a failed read ends the search.
    for (uint16_t i = 0; i < count && m_ok; ++i) {
        const size_t entry = ifd + 2 + size_t(i) * 12;
        if (u16(entry) == tag && m_ok) {
            return entry;
        }
    }
    return std::nullopt;
}

// ---- XMP --------------------------------------------------------------------------------

namespace {

using XmpValues = std::map<QString, QStringList>;

// A value as a scalar or one per channel (an rdf:Seq of three); an absent one keeps the
// default.
bool readChannels(const XmpValues& values, const QString& name, std::array<float, 3>& out) {
    const auto it = values.find(name);
    if (it == values.end()) {
        return true;
    }
    const QStringList& list = it->second;
    if (list.size() != 1 && list.size() != 3) {
        return false;
    }
    for (size_t c = 0; c < 3; ++c) {
        bool ok = false;
        const double value = list[list.size() == 1 ? 0 : qsizetype(c)].trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(value)) {
            return false;
        }
        out[c] = float(value);
    }
    return true;
}

bool readScalar(const XmpValues& values, const QString& name, float& out) {
    std::array<float, 3> channels{out, out, out};
    if (!readChannels(values, name, channels) || channels[0] != channels[1] ||
        channels[0] != channels[2]) {
        return false;
    }
    out = channels[0];
    return true;
}

std::optional<Metadata> metadataFrom(const XmpValues& values) {
    // Version, GainMapMax and HDRCapacityMax have no defaults.
    if (!values.contains(QStringLiteral("GainMapMax")) ||
        !values.contains(QStringLiteral("HDRCapacityMax"))) {
        return std::nullopt;
    }
    Metadata m;
    if (!readChannels(values, QStringLiteral("GainMapMin"), m.gainMapMin) ||
        !readChannels(values, QStringLiteral("GainMapMax"), m.gainMapMax) ||
        !readChannels(values, QStringLiteral("Gamma"), m.gamma) ||
        !readChannels(values, QStringLiteral("OffsetSDR"), m.offsetSdr) ||
        !readChannels(values, QStringLiteral("OffsetHDR"), m.offsetHdr) ||
        !readScalar(values, QStringLiteral("HDRCapacityMin"), m.hdrCapacityMin) ||
        !readScalar(values, QStringLiteral("HDRCapacityMax"), m.hdrCapacityMax)) {
        return std::nullopt;
    }
    const auto base = values.find(QStringLiteral("BaseRenditionIsHDR"));
    if (base != values.end()) {
        m.baseRenditionIsHdr =
            base->second.value(0).trimmed().compare(u"True", Qt::CaseInsensitive) == 0;
    }
    for (size_t c = 0; c < 3; ++c) {
        if (m.gamma[c] <= 0.0f || m.gainMapMax[c] < m.gainMapMin[c] || m.offsetSdr[c] < 0.0f ||
            m.offsetHdr[c] < 0.0f) {
            return std::nullopt;
        }
    }
    if (m.hdrCapacityMin < 0.0f || m.hdrCapacityMax <= m.hdrCapacityMin) {
        return std::nullopt;
    }
    return m;
}

// The text of an hdrgm element: its own text, or the rdf:li items of the rdf:Seq inside.
QStringList elementValues(QXmlStreamReader& reader) {
    QStringList items;
    QString text;
    int depth = 1;
    while (depth > 0 && !reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (reader.namespaceUri() == rdfNamespace && reader.name() == u"li") {
                items.append(reader.readElementText(QXmlStreamReader::SkipChildElements));
            } else {
                ++depth;
            }
        } else if (reader.isEndElement()) {
            --depth;
        } else if (reader.isCharacters() && depth == 1) {
            text += reader.text();
        }
    }
    if (items.isEmpty()) {
        items.append(text.trimmed());
    }
    return items;
}

} // namespace

Xmp parseXmp(std::span<const uint8_t> packet) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(packet.data()),
                                                     qsizetype(packet.size()));
    QXmlStreamReader reader(bytes);
    XmpValues values;
    Xmp xmp;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement()) {
            continue;
        }
        const QXmlStreamAttributes attributes = reader.attributes();
        for (const QXmlStreamAttribute& attribute : attributes) {
            if (attribute.namespaceUri() == hdrgmNamespace) {
                values[attribute.name().toString()] = QStringList{attribute.value().toString()};
            }
        }
        if (reader.namespaceUri() == containerNamespace && reader.name() == u"Item") {
            ContainerItem item;
            item.semantic =
                attributes.value(QString(itemNamespace), QLatin1StringView("Semantic")).toString();
            item.mime =
                attributes.value(QString(itemNamespace), QLatin1StringView("Mime")).toString();
            item.length =
                attributes.value(QString(itemNamespace), QLatin1StringView("Length")).toLongLong();
            item.padding =
                attributes.value(QString(itemNamespace), QLatin1StringView("Padding")).toLongLong();
            xmp.items.push_back(item);
        } else if (reader.namespaceUri() == hdrgmNamespace) {
            const QString name = reader.name().toString();
            values[name] = elementValues(reader);
        }
    }
    if (reader.hasError()) {
        return {};
    }
    xmp.declaresGainMap = values.contains(QStringLiteral("Version"));
    xmp.metadata = metadataFrom(values);
    return xmp;
}

namespace {

QByteArray number(float value) {
    return QByteArray::number(double(value), 'g', 9);
}

QByteArray xmpPacket(const QByteArray& description) {
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Stillory\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n" +
           description + " </rdf:RDF>\n</x:xmpmeta>\n";
}

} // namespace

QByteArray primaryXmp(size_t gainMapLength) {
    return xmpPacket(
        "  <rdf:Description rdf:about=\"\"\n"
        "    xmlns:Container=\"http://ns.google.com/photos/1.0/container/\"\n"
        "    xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\"\n"
        "    xmlns:hdrgm=\"http://ns.adobe.com/hdr-gain-map/1.0/\"\n"
        "    hdrgm:Version=\"1.0\">\n"
        "   <Container:Directory>\n"
        "    <rdf:Seq>\n"
        "     <rdf:li rdf:parseType=\"Resource\">\n"
        "      <Container:Item Item:Semantic=\"Primary\" Item:Mime=\"image/jpeg\"/>\n"
        "     </rdf:li>\n"
        "     <rdf:li rdf:parseType=\"Resource\">\n"
        "      <Container:Item Item:Semantic=\"GainMap\" Item:Mime=\"image/jpeg\" Item:Length=\"" +
        QByteArray::number(qulonglong(gainMapLength)) +
        "\"/>\n"
        "     </rdf:li>\n"
        "    </rdf:Seq>\n"
        "   </Container:Directory>\n"
        "  </rdf:Description>\n");
}

QByteArray gainMapXmp(const Metadata& m) {
    QByteArray attributes;
    QByteArray elements;
    const auto add = [&](const char* name, const std::array<float, 3>& v) {
        if (v[0] == v[1] && v[0] == v[2]) {
            attributes += QByteArray("\n    hdrgm:") + name + "=\"" + number(v[0]) + '"';
            return;
        }
        elements += QByteArray("   <hdrgm:") + name + "><rdf:Seq>";
        for (float value : v) {
            elements += "<rdf:li>" + number(value) + "</rdf:li>";
        }
        elements += QByteArray("</rdf:Seq></hdrgm:") + name + ">\n";
    };
    add("GainMapMin", m.gainMapMin);
    add("GainMapMax", m.gainMapMax);
    add("Gamma", m.gamma);
    add("OffsetSDR", m.offsetSdr);
    add("OffsetHDR", m.offsetHdr);
    return xmpPacket("  <rdf:Description rdf:about=\"\"\n"
                     "    xmlns:hdrgm=\"http://ns.adobe.com/hdr-gain-map/1.0/\"\n"
                     "    hdrgm:Version=\"1.0\"" +
                     attributes + "\n    hdrgm:HDRCapacityMin=\"" + number(m.hdrCapacityMin) +
                     "\"\n    hdrgm:HDRCapacityMax=\"" + number(m.hdrCapacityMax) +
                     "\"\n    hdrgm:BaseRenditionIsHDR=\"" +
                     (m.baseRenditionIsHdr ? "True" : "False") + "\">\n" + elements +
                     "  </rdf:Description>\n");
}

// ---- MPF --------------------------------------------------------------------------------

namespace {

// Bytes 4 and 8 of a 16-byte MP entry; the rest is not kept.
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
    // A byte count of at most four means the values sit in the entry, otherwise the entry holds
    // their offset; a read failure anywhere returns no entries.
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
        // The first MPF APP2 segment decides; the loop breaks after it whether or not it yields a
        // stream.
        const auto tiff = appPayload(file, segment, 2, mpfSignature);
        if (tiff.empty()) {
            continue;
        }
        const std::vector<MpEntry> entries = mpEntries(tiff);
        if (entries.size() >= 2 && entries[1].offset != 0) {
            // The TIFF header follows the 4-byte signature, so entry offsets are counted from
            // payloadOffset + 4.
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
    // Counting back from the end: the gain map starts at the file size minus its own length and
    // padding and those of every later item; any non-positive length or negative padding makes
    // that sum meaningless.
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
    // Without an SOS there is nowhere to insert the MPF segment.
    if (segments.empty() || segments.back().marker != 0xDA) {
        throw CodecError(QStringLiteral("The JPEG encoder produced no image data."));
    }
    // Marker, length, "MPF\0", TIFF header, an IFD of three entries, two MP entries.
    constexpr uint32_t ifdSize = 2 + 3 * 12 + 4;
    // Entries start 50 bytes into the TIFF block (8-byte header, 42-byte IFD); the block is 82
    // bytes and the segment 90.
    constexpr uint32_t entriesOffset = 8 + ifdSize;
    constexpr uint32_t tiffSize = entriesOffset + 2 * 16;
    constexpr uint32_t segmentSize = 2 + 2 + 4 + tiffSize;
    const size_t insertAt = segments.back().offset;
    // Offsets and sizes are 32-bit, so the whole file must fit below 4 GiB.
    const uint64_t primarySize = uint64_t(primary.size()) + segmentSize;
    if (primarySize + uint64_t(gainMap.size()) > std::numeric_limits<uint32_t>::max()) {
        throw CodecError(QStringLiteral("The image is too large for a gain-map JPEG."));
    }
    // Past the marker, the length and the signature.
    const uint32_t tiffStart = uint32_t(insertAt) + 8;

    QByteArray mpf;
    mpf.reserve(segmentSize);
    putU16(mpf, 0xFFE2);
    // 88: the segment length does not count the marker.
    putU16(mpf, segmentSize - 2);
    mpf.append("MPF\0", 4);
    mpf.append("MM\0\x2A", 4);
    putU32(mpf, 8);
    putU16(mpf, 3);
    putU16(mpf, 0xB000); // MPFVersion
    // UNDEFINED, four bytes, stored in the entry.
    putU16(mpf, 7);
    putU32(mpf, 4);
    mpf.append("0100", 4);
    putU16(mpf, 0xB001); // NumberOfImages
    // LONG, count 1, value 2.
    putU16(mpf, 4);
    putU32(mpf, 1);
    putU32(mpf, 2);
    putU16(mpf, 0xB002); // MPEntry
    putU16(mpf, 7);
    putU32(mpf, 2 * 16);
    // Offset 50 of the MP entries from the TIFF header.
    putU32(mpf, entriesOffset);
    putU32(mpf, 0);          // no further IFD
    putU32(mpf, 0x20030000); // representative image, baseline MP primary image
    // First image: the grown primary, at offset 0.
    putU32(mpf, uint32_t(primarySize));
    putU32(mpf, 0);
    putU32(mpf, 0);
    putU32(mpf, 0); // the gain map: JPEG, no type of its own
    putU32(mpf, uint32_t(gainMap.size()));
    // Gain map offset from the TIFF header: the file position primarySize less the header's own
    // position.
    putU32(mpf, uint32_t(primarySize) - tiffStart);
    putU32(mpf, 0);

    QByteArray file;
    file.reserve(qsizetype(primarySize) + gainMap.size());
    // Before SOS, then the new segment, then the rest of the primary and the gain map.
    file.append(primary.constData(), qsizetype(insertAt));
    file.append(mpf);
    file.append(primary.constData() + insertAt, primary.size() - qsizetype(insertAt));
    file.append(gainMap);
    return file;
}

// ---- Colour -----------------------------------------------------------------------------

namespace {

struct Chromaticities {
    double rx, ry, gx, gy, bx, by;
};
// CIE xy of the red, green and blue primaries.
constexpr Chromaticities displayP3Primaries{0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
constexpr Chromaticities bt2020Primaries{0.708, 0.292, 0.170, 0.797, 0.131, 0.046};
constexpr double whiteX = 0.3127; // D65
constexpr double whiteY = 0.3290;

// Linear BT.2020 to Display P3, both with D65 white, from the chromaticities above.
constexpr std::array<float, 9> bt2020ToDisplayP3{1.3435783f,  -0.2821797f, -0.0613986f,
                                                 -0.0652975f, 1.0757879f,  -0.0104905f,
                                                 0.0028218f,  -0.0195985f, 1.0167767f};
// The Y rows of the RGB-to-XYZ matrices: luminance weights.
constexpr std::array<float, 3> bt709Luma{0.2126390f, 0.7151687f, 0.0721923f};
constexpr std::array<float, 3> displayP3Luma{0.2289746f, 0.6917385f, 0.0792869f};

// Linear light of every 8-bit sRGB-curve code, built once on first call.
const std::array<float, 256>& linearOfCode() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) {
            t[size_t(i)] = color::srgbToLinear(float(i) / 255.0f);
        }
        return t;
    }();
    return table;
}

// The 8-bit sRGB code of linear light v (0...1), at index round(v * oetfSteps).
constexpr int oetfSteps = 65535;
// 65536 steps over 0...1 keep adjacent 8-bit codes apart even where the curve is steepest; callers
// index with round(v × 65535), so linear 0.5 is index 32768.
const std::vector<uint8_t>& codeOfLinear() {
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t(oetfSteps + 1);
        for (int i = 0; i <= oetfSteps; ++i) {
            t[size_t(i)] = uint8_t(std::lround(color::linearToSrgb(float(i) / oetfSteps) * 255.0f));
        }
        return t;
    }();
    return table;
}

// Every half bit pattern as a float, so decoding a sample is a lookup.
const std::vector<float>& floatOfHalf() {
    static const std::vector<float> table = [] {
        std::vector<float> t(65536);
        for (size_t i = 0; i < t.size(); ++i) {
            t[i] = halfToFloat(uint16_t(i));
        }
        return t;
    }();
    return table;
}

// Linear light that float16 can hold: NaN and negatives to 0, infinity to the largest.
float finite(float v) {
    // NaN fails v > 0 and becomes 0.
    return v > 0.0f ? std::min(v, halfMax) : 0.0f;
}

// floatToHalf for 0...halfMax, inline: the library conversion is a call per sample.
uint16_t toHalf(float v) {
    // Only for finite input from 0 to halfMax, which finite() guarantees. E.g. 1.0f is 0x3F800000;
    // shifted right by 13 it is 0x1FC00, less 112 << 10 (0x1C000) gives 0x3C00, half 1.0. A
    // rounding carry into the exponent correctly rounds up to the next power of two.
    uint32_t bits = std::bit_cast<uint32_t>(v);
    if (bits < 0x38800000) { // below 2^-14: a subnormal half, in units of 2^-24
        // E.g. 2^-20 becomes 16 units of 2^-24.
        return uint16_t(std::lrint(v * 16777216.0f));
    }
    bits += 0x0FFF + (bits >> 13 & 1);           // round the 13 dropped bits to nearest even
    return uint16_t((bits >> 13) - (112 << 10)); // exponent bias 127 to 15
}

} // namespace

// ---- Gain-map maths ---------------------------------------------------------------------

Bitmap applyGainMap(const Bitmap& sdr, const Bitmap& map, const Metadata& metadata) {
    // The result is always three-channel float16; a fourth SDR channel is stepped over and not
    // copied.
    const int width = sdr.width();
    const int height = sdr.height();
    Bitmap hdr(width, height, 3, SampleFormat::float16);

    // The boost for a map value g (0...1) at full HDR capacity (weight 1), tabulated per
    // channel over g * steps and interpolated.
    static constexpr int steps = 1024;
    // Entry i is 2^(min + (max − min) · (i/steps)^(1/gamma)); e.g. min 0, max 2, gamma 1 gives 1
    // at i = 0, 2 at 512 and 4 at 1024. The extra entry repeats the last so that interpolation at
    // g = steps can read i + 1.
    std::array<std::vector<float>, 3> boost;
    for (size_t c = 0; c < 3; ++c) {
        boost[c].resize(steps + 2);
        for (int i = 0; i <= steps; ++i) {
            const float g = std::pow(float(i) / steps, 1.0f / metadata.gamma[c]);
            boost[c][size_t(i)] = std::exp2(metadata.gainMapMin[c] +
                                            (metadata.gainMapMax[c] - metadata.gainMapMin[c]) * g);
        }
        boost[c][steps + 1] = boost[c][steps];
    }
    // g is in table units; the integer part indexes and the fraction interpolates, both clamped so
    // values outside 0...steps settle on the ends.
    const auto lookup = [](const std::vector<float>& table, float g) {
        const int i = std::clamp(int(g), 0, steps);
        const float t = std::clamp(g - float(i), 0.0f, 1.0f);
        return table[size_t(i)] + (table[size_t(i) + 1] - table[size_t(i)]) * t;
    };

    // Bilinear sampling of the map at each pixel's centre.
    struct Tap {
        int first, second;
        float weight;
    };
    // Maps output pixel centres onto map pixel centres; e.g. 4 outputs over a 2-wide map sample at
    // 0 (clamped), 0.25, 0.75 and 1 (clamped). The second tap is held at the last map pixel.
    const auto taps = [](int outSize, int mapSize) {
        std::vector<Tap> result(static_cast<size_t>(outSize));
        for (int i = 0; i < outSize; ++i) {
            const float at = std::clamp((float(i) + 0.5f) * float(mapSize) / float(outSize) - 0.5f,
                                        0.0f, float(mapSize - 1));
            const int first = int(at);
            result[size_t(i)] = {first, std::min(first + 1, mapSize - 1), at - float(first)};
        }
        return result;
    };
    const std::vector<Tap> columns = taps(width, map.width());
    const std::vector<Tap> rows = taps(height, map.height());
    const auto& linear = linearOfCode();
    const int sdrChannels = sdr.channels();
    const int mapChannels = map.channels();
    const size_t lineSize = size_t(map.width()) * size_t(mapChannels);
    std::vector<float> line(lineSize); // the map row at this pixel row, in table units

    for (int y = 0; y < height; ++y) {
        const Tap& row = rows[size_t(y)];
        const uint8_t* top = map.row(row.first);
        const uint8_t* bottom = map.row(row.second);
        // The vertical blend is done once per output row over the whole map row, already scaled so
        // that map code 255 becomes steps.
        for (size_t i = 0; i < lineSize; ++i) {
            line[i] = (float(top[i]) + float(bottom[i] - top[i]) * row.weight) * (steps / 255.0f);
        }
        const uint8_t* in = sdr.row(y);
        auto* out = reinterpret_cast<uint16_t*>(hdr.row(y));
        for (int x = 0; x < width; ++x, in += sdrChannels, out += 3) {
            const Tap& column = columns[size_t(x)];
            const float* first = line.data() + column.first * mapChannels;
            const float* second = line.data() + column.second * mapChannels;
            for (size_t c = 0; c < 3; ++c) {
                // A one-channel map drives all three colours.
                const size_t mc = mapChannels == 1 ? 0 : c;
                const float g = first[mc] + (second[mc] - first[mc]) * column.weight;
                // The SDR sample is read as an 8-bit sRGB-curve code; a grey SDR feeds all three
                // channels.
                const float s = linear[in[sdrChannels == 1 ? 0 : c]];
                // At full capacity, hdr = (sdr + offsetSdr) · boost − offsetHdr; e.g. sdr 0.5,
                // both offsets 1/64 and boost 4 give 0.515625 · 4 − 0.015625 = 2.046875.
                const float value =
                    (s + metadata.offsetSdr[c]) * lookup(boost[c], g) - metadata.offsetHdr[c];
                out[c] = toHalf(finite(value));
            }
        }
    }
    return hdr;
}

namespace {

// The SDR rendition keeps every colour whose largest channel is below the knee as it is,
// and rolls brighter ones off along an extended Reinhard curve that reaches 1.0 at the
// image's peak. All three channels share one gain, so hue survives and a luminance map
// restores every channel; clipping channels at 1.0 instead would bleach bright colours
// beyond what a luminance map can undo.
struct ToneCurve {
    static constexpr float knee = 0.8f;
    float whiteSquared = 1.0f; // the peak, in the shoulder's units, squared
    bool compresses = false;

    // white is the peak's position past the knee in shoulder units; e.g. peak 4.0 gives (4 − 0.8)
    // / 0.2 = 16, so whiteSquared is 256.
    explicit ToneCurve(float peak) {
        compresses = peak > 1.0f;
        const float white = (peak - knee) / (1.0f - knee);
        whiteSquared = white * white;
    }
    // Where a colour whose largest channel is m lands in SDR.
    float operator()(float m) const {
        // Above the knee, x (1 + x / white²) / (1 + x) reaches 1 at x = white, so the peak lands
        // exactly on 1.0; e.g. with white 16, m = 1.0 (x = 1) gives 0.8 + 0.2 · (1 + 1/256) / 2 ≈
        // 0.9004.
        if (!compresses || m <= knee) {
            return m;
        }
        const float x = (m - knee) / (1.0f - knee);
        return knee + (1.0f - knee) * x * (1.0f + x / whiteSquared) / (1.0f + x);
    }
};

} // namespace

Rendition split(const Bitmap& hdr) {
    // Alpha in an RGBA input is stepped over and does not reach either output.
    if (hdr.format() != SampleFormat::float16 || (hdr.channels() != 3 && hdr.channels() != 4)) {
        throw CodecError(QStringLiteral("A gain-map JPEG can only be made from a float16 RGB "
                                        "image."));
    }
    // Without CICP the input is taken as BT.709.
    const uint8_t source = hdr.color.cicp ? hdr.color.cicp->primaries : Cicp::bt709;
    Rendition result;
    // BT.2020 content gets the widest gamut that SDR JPEGs commonly declare; colours
    // beyond Display P3 are clipped.
    result.primaries =
        source == Cicp::bt2020 || source == Cicp::displayP3 ? Cicp::displayP3 : Cicp::bt709;
    // Only BT.2020 is rematrixed; Display P3 input passes through as it is.
    const bool converts = source == Cicp::bt2020;
    const std::array<float, 3>& luma =
        result.primaries == Cicp::displayP3 ? displayP3Luma : bt709Luma;

    const auto& halfs = floatOfHalf();
    const int channels = hdr.channels();
    // The rematrix can turn out-of-gamut colours negative; finite() then sets those channels to 0,
    // which is where the clipping happens.
    const auto pixel = [&](const uint16_t* p, std::array<float, 3>& rgb) {
        rgb = {halfs[p[0]], halfs[p[1]], halfs[p[2]]};
        if (converts) {
            const std::array<float, 3> in = rgb;
            for (size_t r = 0; r < 3; ++r) {
                const float* m = bt2020ToDisplayP3.data() + r * 3;
                rgb[r] = m[0] * in[0] + m[1] * in[1] + m[2] * in[2];
            }
        }
        for (float& v : rgb) {
            v = finite(v);
        }
    };

    const int width = hdr.width();
    const int height = hdr.height();
    // A first pass finds the brightest channel in the image, which fixes one tone curve for every
    // pixel.
    float peak = 0.0f;
    std::array<float, 3> rgb{};
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const uint16_t*>(hdr.row(y));
        for (int x = 0; x < width; ++x) {
            pixel(in + x * channels, rgb);
            peak = std::max({peak, rgb[0], rgb[1], rgb[2]});
        }
    }
    const ToneCurve curve(peak);

    // The map has a gain for every pixel: at a quarter of the size, a small highlight would
    // share its block's mean gain and come back dim. Each gain is measured against the SDR
    // as stored (8-bit), so the map also undoes the rounding.
    const float offset = result.metadata.offsetSdr[0];
    // The offset is Metadata's default OffsetSDR, applied to every channel; the metadata keeps
    // that value unchanged.
    result.sdr = Bitmap(width, height, 3, SampleFormat::uint8);
    std::vector<float> gains(size_t(width) * size_t(height));
    float lowest = std::numeric_limits<float>::max();
    float highest = std::numeric_limits<float>::lowest();
    const auto& codes = codeOfLinear();
    const auto& linear = linearOfCode();
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const uint16_t*>(hdr.row(y));
        uint8_t* out = result.sdr.row(y);
        float* gainRow = gains.data() + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) {
            pixel(in + x * channels, rgb);
            // The gain is shared with the offsets folded in, (sdr + offset) * gain - offset
            // = hdr for every channel, which is how the decoder applies it.
            const float brightest = std::max({rgb[0], rgb[1], rgb[2]});
            // One inverse gain per pixel keeps the channel ratios; e.g. with offset 0 and peak 4,
            // a pixel whose brightest channel is 1.0 lands at 0.9004, so each of its channels is
            // scaled by 0.9004.
            const float inverseGain = (curve(brightest) + offset) / (brightest + offset);
            float hdrY = 0.0f;
            float sdrY = 0.0f;
            for (size_t c = 0; c < 3; ++c) {
                const float v = std::clamp((rgb[c] + offset) * inverseGain - offset, 0.0f, 1.0f);
                // v is clamped to 0...1, so the index stays within 0...oetfSteps.
                const uint8_t code = codes[size_t(v * oetfSteps + 0.5f)];
                out[x * 3 + int(c)] = code;
                hdrY += luma[c] * rgb[c];
                // The decoded 8-bit code rather than v, so the gain absorbs quantisation.
                sdrY += luma[c] * linear[code];
            }
            // The gain is a luminance ratio in stops; e.g. hdrY 2.0 against sdrY 0.5 with offset 0
            // gives log2 4 = 2.
            const float gain = std::log2((hdrY + offset) / (sdrY + offset));
            gainRow[x] = gain;
            lowest = std::min(lowest, gain);
            highest = std::max(highest, gain);
        }
    }

    Metadata& m = result.metadata;
    // The range always includes 0 and is at least 1/128 stop wide, so scale stays finite even when
    // every gain is equal.
    const float low = std::min(lowest, 0.0f);
    const float high = std::max(highest, low + 1.0f / 128);
    m.gainMapMin = {low, low, low};
    m.gainMapMax = {high, high, high};
    m.hdrCapacityMin = 0.0f;
    // metadataFrom rejects a HDRCapacityMax not above HDRCapacityMin (0), hence the floor of
    // 1/128.
    m.hdrCapacityMax = std::max(high, 1.0f / 128);
    result.map = Bitmap(width, height, 1, SampleFormat::uint8);
    const float scale = 255.0f / (high - low);
    for (int y = 0; y < height; ++y) {
        uint8_t* out = result.map.row(y);
        const float* gainRow = gains.data() + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) {
            // Gains are spread linearly between low and high; e.g. low 0 and high 2 give a scale
            // of 127.5, so a gain of 1 stop becomes code 128.
            out[x] = uint8_t(std::clamp((gainRow[x] - low) * scale + 0.5f, 0.0f, 255.0f));
        }
    }
    // The SDR rendition is labelled with an ICC profile for its primaries.
    result.sdr.color.iccProfile = sdrProfile(result.primaries);
    return result;
}

// ---- ICC --------------------------------------------------------------------------------

namespace {

cmsHPROFILE createRgbProfile(const Chromaticities& p, const char* description) {
    // D65 white and the sRGB curve as lcms2 parametric type 4: parameters g, a, b, c, d give (aX +
    // b)^g from X ≥ d and cX below it.
    const cmsCIExyY white{whiteX, whiteY, 1.0};
    const cmsCIExyYTRIPLE primaries{{p.rx, p.ry, 1.0}, {p.gx, p.gy, 1.0}, {p.bx, p.by, 1.0}};
    const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    // A null profile is passed on, and saveProfile turns it into empty bytes.
    if (profile) {
        cmsMLU* text = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(text, "en", "US", description);
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
        cmsMLUfree(text);
    }
    return profile;
}

QByteArray saveProfile(cmsHPROFILE profile) {
    QByteArray bytes;
    cmsUInt32Number size = 0;
    // The first call, with a null buffer, only asks for the size. The profile is closed in every
    // case, so ownership passes to this function; failure gives empty bytes.
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size)) {
        bytes.resize(qsizetype(size));
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) {
            bytes.clear();
        }
    }
    if (profile) {
        cmsCloseProfile(profile);
    }
    return bytes;
}

using Colorants = std::array<cmsCIEXYZ, 3>;

std::optional<Colorants> colorants(cmsHPROFILE profile) {
    Colorants result{};
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                     cmsSigBlueColorantTag};
    for (size_t i = 0; i < 3; ++i) {
        // cmsReadTag returns memory owned by the profile, so each value is copied out before the
        // caller closes it.
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[i]));
        if (!xyz) {
            return std::nullopt;
        }
        result[i] = *xyz;
    }
    return result;
}

Colorants referenceColorants(const Chromaticities& p) {
    // Built the same way as the profiles written here, so their colorants match exactly; a failed
    // build gives all-zero colorants.
    cmsHPROFILE profile = createRgbProfile(p, "");
    const Colorants result = colorants(profile).value_or(Colorants{});
    cmsCloseProfile(profile);
    return result;
}

bool matches(const Colorants& a, const Colorants& b) {
    // The colorants are compared within 0.003 on every XYZ component.
    constexpr double tolerance = 0.003;
    for (size_t i = 0; i < 3; ++i) {
        if (std::abs(a[i].X - b[i].X) > tolerance || std::abs(a[i].Y - b[i].Y) > tolerance ||
            std::abs(a[i].Z - b[i].Z) > tolerance) {
            return false;
        }
    }
    return true;
}

} // namespace

QByteArray sdrProfile(uint8_t primaries) {
    // Each profile is built and serialised once, on first call.
    static const QByteArray srgb = saveProfile(cmsCreate_sRGBProfile());
    static const QByteArray p3 = saveProfile(createRgbProfile(displayP3Primaries, "Display P3"));
    return primaries == Cicp::displayP3 ? p3 : srgb;
}

uint8_t primariesOfProfile(const QByteArray& icc) {
    // Empty, unreadable and non-RGB profiles all count as BT.709.
    if (icc.isEmpty()) {
        return Cicp::bt709;
    }
    cmsHPROFILE profile = cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size()));
    if (!profile) {
        return Cicp::bt709;
    }
    uint8_t result = Cicp::bt709;
    if (cmsGetColorSpace(profile) == cmsSigRgbData) {
        if (const auto own = colorants(profile)) {
            static const Colorants p3 = referenceColorants(displayP3Primaries);
            static const Colorants bt2020 = referenceColorants(bt2020Primaries);
            // Display P3 is tried before BT.2020; any other set of colorants falls back to BT.709.
            result = matches(*own, p3)       ? Cicp::displayP3
                     : matches(*own, bt2020) ? Cicp::bt2020
                                             : Cicp::bt709;
        } else {
            // Without colorant tags the English description decides, by substring; the zeroed
            // buffer leaves an empty string when there is no description.
            char text[256] = {};
            cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
            const QByteArray description(text);
            result = description.contains("P3")     ? Cicp::displayP3
                     : description.contains("2020") ? Cicp::bt2020
                                                    : Cicp::bt709;
        }
    }
    cmsCloseProfile(profile);
    return result;
}

} // namespace stillory::image::gainmap
