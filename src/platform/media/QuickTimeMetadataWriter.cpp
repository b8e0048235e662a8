#include "platform/media/QuickTimeMetadataWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

#include <limits>

namespace stillory::quicktime {

namespace {

constexpr uint32_t fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
           uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

// The moov is loaded whole; a larger one is not a movie this layer wrote.
constexpr qint64 maxMoovSize = qint64(1) << 30;
constexpr uint32_t trackEnabled = 0x1; // tkhd flag

uint32_t be32(const char* p) {
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | uint32_t(u[3]);
}

uint64_t be64(const char* p) {
    return uint64_t(be32(p)) << 32 | be32(p + 4);
}

void put32(QByteArray& bytes, uint32_t value) {
    const char b[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    bytes.append(b, 4);
}

void set32(char* p, uint32_t value) {
    p[0] = char(value >> 24);
    p[1] = char(value >> 16);
    p[2] = char(value >> 8);
    p[3] = char(value);
}

QByteArray atom(uint32_t type, const QByteArray& payload) {
    QByteArray bytes;
    put32(bytes, uint32_t(8 + payload.size()));
    put32(bytes, type);
    return bytes + payload;
}

QString fileName(const QString& path) {
    return QFileInfo(path).fileName();
}

[[noreturn]] void damaged(const QString& path) {
    throw PlatformError(
        QStringLiteral("The movie “%1” couldn’t be finished because its index is damaged.")
            .arg(fileName(path)));
}

// The value's stored bytes and data type.
std::pair<QByteArray, uint32_t> storedValue(const MediaMetadataItem& item) {
    const QVariant& value = item.value;
    if (value.typeId() == QMetaType::QString) {
        return {value.toString().toUtf8(), 1};
    }
    if (value.typeId() == QMetaType::QByteArray) {
        return {value.toByteArray(), item.dataType};
    }
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        QByteArray bytes;
        for (const char* field : {"widthPixels", "heightPixels", "widthPoints", "heightPoints"}) {
            bool ok = false;
            const qlonglong number = map.value(QLatin1String(field)).toLongLong(&ok);
            if (!ok || number < 0 || number > std::numeric_limits<uint32_t>::max()) {
                break;
            }
            put32(bytes, uint32_t(number));
        }
        if (bytes.size() == 16 && map.size() == 4) {
            return {bytes, item.dataType ? item.dataType : 30};
        }
    }
    throw PlatformError(
        QStringLiteral("The metadata item “%1” has a value that can’t be stored in a movie.")
            .arg(item.identifier));
}

// An atom of the moov tree: containers on the way to what we edit are split into children.
struct Box {
    uint32_t type = 0;
    QByteArray payload; // of a leaf
    std::vector<Box> children;
    bool isContainer = false;
};

bool descends(uint32_t type) {
    return type == fourcc("moov") || type == fourcc("trak") || type == fourcc("mdia") ||
           type == fourcc("minf") || type == fourcc("stbl");
}

std::vector<Box> parseChildren(const QByteArray& data, qint64 begin, qint64 end,
                               const QString& path) {
    std::vector<Box> boxes;
    qint64 pos = begin;
    while (pos < end) {
        if (end - pos < 8) {
            damaged(path);
        }
        uint64_t size = be32(data.constData() + pos);
        qint64 header = 8;
        if (size == 1) {
            if (end - pos < 16) {
                damaged(path);
            }
            size = be64(data.constData() + pos + 8);
            header = 16;
        } else if (size == 0) {
            size = uint64_t(end - pos);
        }
        if (size < uint64_t(header) || size > uint64_t(end - pos)) {
            damaged(path);
        }
        Box box;
        box.type = be32(data.constData() + pos + 4);
        const qint64 payloadBegin = pos + header;
        const qint64 payloadEnd = pos + qint64(size);
        if (descends(box.type)) {
            box.isContainer = true;
            box.children = parseChildren(data, payloadBegin, payloadEnd, path);
        } else {
            box.payload = data.mid(payloadBegin, payloadEnd - payloadBegin);
        }
        boxes.push_back(std::move(box));
        pos = payloadEnd;
    }
    return boxes;
}

QByteArray serialize(const Box& box) {
    if (!box.isContainer) {
        return atom(box.type, box.payload);
    }
    QByteArray payload;
    for (const Box& child : box.children) {
        payload += serialize(child);
    }
    return atom(box.type, payload);
}

Box* child(Box& parent, uint32_t type) {
    for (Box& box : parent.children) {
        if (box.type == type) {
            return &box;
        }
    }
    return nullptr;
}

// Applies one track's edits; true when anything changed.
bool editTrack(Box& trak, const TrackEdits& edits, const QString& path) {
    bool changed = false;
    if (edits.enabled) {
        Box* tkhd = child(trak, fourcc("tkhd"));
        if (!tkhd || tkhd->payload.size() < 4) {
            damaged(path);
        }
        const uint32_t flags = be32(tkhd->payload.constData());
        const uint32_t wanted = *edits.enabled ? flags | trackEnabled : flags & ~trackEnabled;
        if (wanted != flags) {
            set32(tkhd->payload.data(), wanted);
            changed = true;
        }
    }
    if (!edits.extendedLanguageTag.isEmpty()) {
        Box* mdia = child(trak, fourcc("mdia"));
        if (!mdia) {
            damaged(path);
        }
        // Full box: version and flags, then the NUL-terminated tag; it follows the mdhd.
        Box elng;
        elng.type = fourcc("elng");
        elng.payload = QByteArray(4, '\0') + edits.extendedLanguageTag.toUtf8() + '\0';
        auto at = mdia->children.begin();
        while (at != mdia->children.end() && at->type != fourcc("mdhd")) {
            ++at;
        }
        mdia->children.insert(at == mdia->children.end() ? at : at + 1, std::move(elng));
        changed = true;
    }
    if (!edits.metadata.empty()) {
        const QByteArray meta = metadataAtom(edits.metadata);
        Box box;
        box.type = fourcc("meta");
        box.payload = meta.mid(8);
        trak.children.push_back(std::move(box));
        changed = true;
    }
    return changed;
}

// Moves every chunk offset at or past `from` by `growth`.
void shiftChunkOffsets(Box& box, qint64 from, qint64 growth, const QString& path) {
    for (Box& inner : box.children) {
        if (inner.isContainer) {
            shiftChunkOffsets(inner, from, growth, path);
            continue;
        }
        const bool isStco = inner.type == fourcc("stco");
        if (!isStco && inner.type != fourcc("co64")) {
            continue;
        }
        QByteArray& table = inner.payload;
        const qint64 width = isStco ? 4 : 8;
        if (table.size() < 8) {
            damaged(path);
        }
        const uint32_t count = be32(table.constData() + 4);
        if (qint64(count) * width > table.size() - 8) {
            damaged(path);
        }
        for (uint32_t i = 0; i < count; ++i) {
            char* p = table.data() + 8 + qint64(i) * width;
            const uint64_t offset = isStco ? be32(p) : be64(p);
            if (qint64(offset) < from) {
                continue;
            }
            const uint64_t moved = offset + uint64_t(growth);
            if (isStco) {
                if (moved > std::numeric_limits<uint32_t>::max()) {
                    throw PlatformError(QStringLiteral("The movie “%1” couldn’t be finished "
                                                       "because it is too large for its index.")
                                            .arg(fileName(path)));
                }
                set32(p, uint32_t(moved));
            } else {
                set32(p, uint32_t(moved >> 32));
                set32(p + 4, uint32_t(moved));
            }
        }
    }
}

struct TopLevel {
    qint64 ftypEnd = 0; // where the moov goes
    qint64 moovBegin = -1;
    qint64 moovEnd = -1;
};

TopLevel topLevel(QFile& file, const QString& path) {
    const qint64 size = file.size();
    TopLevel found;
    qint64 pos = 0;
    while (size - pos >= 8) {
        char header[16];
        if (!file.seek(pos) || file.read(header, 8) != 8) {
            damaged(path);
        }
        uint64_t atomSize = be32(header);
        qint64 headerSize = 8;
        if (atomSize == 1) {
            if (file.read(header + 8, 8) != 8) {
                damaged(path);
            }
            atomSize = be64(header + 8);
            headerSize = 16;
        } else if (atomSize == 0) {
            atomSize = uint64_t(size - pos);
        }
        if (atomSize < uint64_t(headerSize) || atomSize > uint64_t(size - pos)) {
            damaged(path);
        }
        const uint32_t type = be32(header + 4);
        if (pos == 0 && type == fourcc("ftyp")) {
            found.ftypEnd = qint64(atomSize);
        }
        if (type == fourcc("moov")) {
            found.moovBegin = pos;
            found.moovEnd = pos + qint64(atomSize);
        }
        pos += qint64(atomSize);
    }
    // The muxer writes the moov last, behind the media data.
    if (found.moovBegin < found.ftypEnd || found.moovEnd != size) {
        damaged(path);
    }
    return found;
}

QString writeFailure(const QString& path, const QFileDevice& file) {
    QString reason;
    switch (file.error()) {
    case QFileDevice::PermissionsError:
        reason = QStringLiteral("you don’t have permission to write it");
        break;
    case QFileDevice::ResourceError:
        reason = QStringLiteral("there isn’t enough space on the disk");
        break;
    default:
        reason = file.errorString();
    }
    return QStringLiteral("The movie “%1” couldn’t be finished because %2.")
        .arg(fileName(path), reason);
}

// Moves the bytes [begin, end) forward by `distance` within the file, last chunk first, so
// nothing is overwritten before it has been read.
bool shiftForward(QFile& file, qint64 begin, qint64 end, qint64 distance) {
    constexpr qint64 chunk = qint64(4) << 20;
    QByteArray buffer;
    for (qint64 pos = end; pos > begin;) {
        const qint64 length = std::min(chunk, pos - begin);
        pos -= length;
        buffer.resize(length);
        if (!file.seek(pos) || file.read(buffer.data(), length) != length ||
            !file.seek(pos + distance) || file.write(buffer) != length) {
            return false;
        }
    }
    return true;
}

} // namespace

QByteArray metadataAtom(const std::vector<MediaMetadataItem>& items) {
    // QuickTime handler: version and flags, component type, subtype, manufacturer, flags,
    // flags mask, empty name.
    const QByteArray hdlr = atom(fourcc("hdlr"), QByteArray(8, '\0') + QByteArray("mdta") +
                                                     QByteArray(12, '\0') + QByteArray(1, '\0'));
    QByteArray keys = QByteArray(4, '\0');
    put32(keys, uint32_t(items.size()));
    QByteArray ilst;
    uint32_t index = 0;
    for (const MediaMetadataItem& item : items) {
        const qsizetype slash = item.identifier.indexOf(QLatin1Char('/'));
        const QByteArray space = item.identifier.left(slash).toLatin1();
        const QByteArray key = item.identifier.mid(slash + 1).toUtf8();
        if (slash < 0 || space.size() != 4 || key.isEmpty()) {
            throw PlatformError(
                QStringLiteral("The metadata item “%1” has an identifier that can’t be stored "
                               "in a movie.")
                    .arg(item.identifier));
        }
        put32(keys, uint32_t(8 + key.size()));
        keys += space + key;
        const auto [value, dataType] = storedValue(item);
        // Type indicator (well-known type in the low 24 bits), locale (0: any), value.
        QByteArray data;
        put32(data, dataType & 0xffffff);
        put32(data, 0);
        ilst += atom(++index, atom(fourcc("data"), data + value));
    }
    return atom(fourcc("meta"), hdlr + atom(fourcc("keys"), keys) + atom(fourcc("ilst"), ilst));
}

void finishMovie(const QString& path, const std::vector<TrackEdits>& edits) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        throw PlatformError(writeFailure(path, file));
    }
    const TopLevel layout = topLevel(file, path);
    const qint64 moovSize = layout.moovEnd - layout.moovBegin;
    if (moovSize > maxMoovSize || !file.seek(layout.moovBegin)) {
        damaged(path);
    }
    const QByteArray original = file.read(moovSize);
    if (original.size() != moovSize) {
        damaged(path);
    }
    std::vector<Box> top = parseChildren(original, 0, original.size(), path);
    if (top.size() != 1 || top[0].type != fourcc("moov")) {
        damaged(path);
    }
    Box& root = top[0];
    size_t trackIndex = 0;
    for (Box& trak : root.children) {
        if (trak.type != fourcc("trak")) {
            continue;
        }
        if (trackIndex < edits.size()) {
            editTrack(trak, edits[trackIndex], path);
        }
        ++trackIndex;
    }
    // Everything behind the ftyp moves back by the moov's size, and the offsets with it.
    const qint64 distance = serialize(root).size();
    shiftChunkOffsets(root, layout.ftypEnd, distance, path);
    const QByteArray moov = serialize(root);
    if (moov.size() != distance) {
        damaged(path);
    }
    if (!shiftForward(file, layout.ftypEnd, layout.moovBegin, distance) ||
        !file.seek(layout.ftypEnd) || file.write(moov) != moov.size() ||
        !file.resize(layout.moovBegin + distance) || !file.flush()) {
        throw PlatformError(writeFailure(path, file));
    }
}

} // namespace stillory::quicktime
