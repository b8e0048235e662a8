/*
 * Builds QuickTime atoms byte by byte in memory and checks the metadata parser and the track
 * reader against them, both on well-formed input and on damaged input. be32 writes big-endian
 * words, atom and atom64 frame a payload behind a 32-bit or 64-bit size header, and metaPayload
 * assembles the hdlr, keys and ilst atoms of an 'mdta' meta payload; readBytes wraps finished
 * bytes in a read-only QBuffer for readTracks. Damaged inputs must give empty results (or only the
 * items still whole) rather than a crash.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QtEndian>

#include "platform/media/QuickTimeAtoms.h"

using namespace stillory;
using namespace stillory::quicktime;

namespace {

QByteArray be32(uint32_t v) {
    QByteArray bytes(4, '\0');
    qToBigEndian(v, bytes.data());
    return bytes;
}

QByteArray atom(const char* type, const QByteArray& payload) {
    // The size counts the 8-byte header as well as the payload: a 4-byte payload gives a size of
    // 12.
    return be32(uint32_t(8 + payload.size())) + QByteArray(type, 4) + payload;
}

// Takes the type as a number, for ilst entries whose type is a key index rather than four letters.
QByteArray atom(uint32_t type, const QByteArray& payload) {
    return be32(uint32_t(8 + payload.size())) + be32(type) + payload;
}

// 64-bit size form: size field 1, then the size after the type.
QByteArray atom64(const char* type, const QByteArray& payload) {
    // 16 is the 4-byte size word of 1, the 4-byte type and this 8-byte size, so an empty payload
    // gives 16.
    QByteArray size(8, '\0');
    qToBigEndian(quint64(16 + payload.size()), size.data());
    // A 32-bit size of 1 marks the 64-bit form; the real size follows the type.
    return be32(1) + QByteArray(type, 4) + size + payload;
}

struct Item {
    QByteArray key;
    uint32_t type;
    QByteArray value;
};

// Four words in the order the density test reads back: width and height in pixels, then width and
// height in points.
QByteArray density(uint32_t wpx, uint32_t hpx, uint32_t wpt, uint32_t hpt) {
    return be32(wpx) + be32(hpx) + be32(wpt) + be32(hpt);
}

// The payload of a 'meta' atom with hdlr 'mdta', keys and ilst.
QByteArray metaPayload(const std::vector<Item>& items, bool isoFullBox = false,
                       const char* handler = "mdta") {
    // The hdlr payload is 8 zero bytes, the 4-byte handler type, then 13 zero bytes; only an
    // 'mdta' handler yields items (see the 'mdir' check below).
    const QByteArray hdlr =
        atom("hdlr", QByteArray(8, '\0') + QByteArray(handler, 4) + QByteArray(13, '\0'));
    // Four zero bytes of version and flags, then the number of key entries.
    QByteArray keys = QByteArray(4, '\0') + be32(uint32_t(items.size()));
    QByteArray ilst;
    for (size_t i = 0; i < items.size(); ++i) {
        // Each key entry's size includes its own 8-byte header: the key "k" gives 9.
        keys += be32(uint32_t(8 + items[i].key.size())) + "mdta" + items[i].key;
        // Each ilst child is typed by its 1-based key index, and holds a data atom of the type
        // word, a zero word, then the value.
        ilst += atom(uint32_t(i + 1), atom("data", be32(items[i].type) + be32(0) + items[i].value));
    }
    // The ISO full-box form adds 4 bytes of version and flags before the hdlr, which the parser
    // must skip.
    return (isoFullBox ? QByteArray(4, '\0') : QByteArray()) + hdlr + atom("keys", keys) +
           atom("ilst", ilst);
}

const QByteArray densityKey = "com.apple.quicktime.pixeldensity";

std::vector<TrackAtoms> readBytes(const QByteArray& file) {
    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    return readTracks(buffer);
}

} // namespace

TEST(QuickTimeAtoms, ReadsMdtaItemsInBothMetaForms) {
    const std::vector<Item> items = {
        {densityKey, 30, density(3840, 2160, 1920, 1080)},
        {"com.apple.quicktime.title", 1, QByteArray("Caf\xc3\xa9")},
        {densityKey, 30, be32(1) + be32(2)}, // too short for a density: stays bytes
        {"com.example.flag", 0x15, QByteArray("\x01", 1)},
    };
    for (bool iso : {false, true}) {
        SCOPED_TRACE(iso ? "ISO full box" : "QuickTime");
        // Identifiers come back as "mdta/" plus the key.
        const std::vector<MediaMetadataItem> read = parseMetadata(metaPayload(items, iso));
        ASSERT_EQ(read.size(), 4u);
        EXPECT_EQ(read[0].identifier, "mdta/com.apple.quicktime.pixeldensity");
        EXPECT_EQ(read[0].dataType, 30u);
        const QVariantMap map = read[0].value.toMap();
        EXPECT_EQ(map.value("widthPixels").toDouble(), 3840.0);
        EXPECT_EQ(map.value("heightPixels").toDouble(), 2160.0);
        EXPECT_EQ(map.value("widthPoints").toDouble(), 1920.0);
        EXPECT_EQ(map.value("heightPoints").toDouble(), 1080.0);
        EXPECT_EQ(read[1].value.typeId(), QMetaType::QString);
        EXPECT_EQ(read[1].value.toString(), QString::fromUtf8("Café"));
        // Eight bytes are shorter than the 16 a density needs, so this value is kept as raw bytes,
        // not a map.
        EXPECT_EQ(read[2].value.typeId(), QMetaType::QByteArray);
        EXPECT_EQ(read[2].value.toByteArray(), be32(1) + be32(2));
        EXPECT_EQ(read[3].identifier, "mdta/com.example.flag");
        EXPECT_EQ(read[3].dataType, 0x15u);
        EXPECT_EQ(read[3].value.toByteArray(), QByteArray("\x01", 1));
    }
    EXPECT_TRUE(parseMetadata(metaPayload(items, false, "mdir")).empty());
}

TEST(QuickTimeAtoms, FindsEachTrakAcrossLargeAndOpenEndedAtoms) {
    // Four zero bytes, then the tag with its terminating NUL, which the reader must not keep.
    const QByteArray elng = atom("elng", QByteArray(4, '\0') + QByteArray("de-CH\0", 6));
    const QByteArray meta = atom("meta", metaPayload({{"k", 1, "v"}}));
    // The first trak holds the language tag in mdia; the second holds an empty 64-bit mdia and a
    // meta atom, with a udta between the two.
    const QByteArray moov = atom(
        "moov", atom("mvhd", QByteArray(100, '\0')) +
                    atom("trak", atom("tkhd", QByteArray(84, '\0')) +
                                     atom("mdia", atom("mdhd", QByteArray(24, '\0')) + elng)) +
                    atom("udta", QByteArray(4, 'x')) + atom("trak", atom64("mdia", {}) + meta));
    // The media data first, in the 64-bit size form; a trailing atom of size 0 runs to the end.
    const QByteArray file = atom("ftyp", "qt  ") + atom64("mdat", QByteArray(300, '\xff')) + moov +
                            be32(0) + "free" + QByteArray(20, '\0');
    // Needs the reader to step over the 300-byte mdat through its 64-bit size and stop at the
    // size-0 atom, which runs to the end of the file.
    const std::vector<TrackAtoms> tracks = readBytes(file);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].extendedLanguageTag, "de-CH");
    EXPECT_TRUE(tracks[0].metadata.empty());
    EXPECT_TRUE(tracks[1].extendedLanguageTag.isEmpty());
    ASSERT_EQ(tracks[1].metadata.size(), 1u);
    EXPECT_EQ(tracks[1].metadata[0].identifier, "mdta/k");
    EXPECT_EQ(tracks[1].metadata[0].value.toString(), "v");
}

TEST(QuickTimeAtoms, DamageGivesNoItemsNeverACrash) {
    const QByteArray good = metaPayload({{densityKey, 30, density(1, 2, 3, 4)}});
    QByteArray keysCountHuge = good;
    // indexOf finds the type, so +4 is the keys version word and +8 its entry count, here set to
    // 0xffffffff.
    qToBigEndian(0xffffffffu, keysCountHuge.data() + good.indexOf("keys") + 8);
    QByteArray keySizeTooLarge = good;
    // +12 is the first key entry's size, set far past the payload's end.
    qToBigEndian(0x7fffffffu, keySizeTooLarge.data() + good.indexOf("keys") + 12);
    QByteArray itemBeyondKeys = good;
    // +8 from the ilst type is the first child's type, its key index: 7 names a key that does not
    // exist.
    qToBigEndian(7u, itemBeyondKeys.data() + good.indexOf("ilst") + 8);
    QByteArray dataTooShort = good;
    // The data atom's size word sits 4 bytes before its type; 12 leaves a 4-byte payload, short of
    // the type and zero words.
    qToBigEndian(12u, dataTooShort.data() + good.indexOf("data") - 4);
    const struct {
        const char* name;
        QByteArray payload;
        size_t items;
    } metas[] = {
        {"empty", {}, 0},
        {"keys count beyond the data (the keys present are read)", keysCountHuge, 1},
        {"key size beyond the data", keySizeTooLarge, 0},
        {"item index beyond the keys", itemBeyondKeys, 0},
        {"data atom too short", dataTooShort, 0},
        {"cut short", good.left(good.size() - 5), 0},
        {"no hdlr", good.mid(good.indexOf("keys") - 4), 0},
    };
    for (const auto& meta : metas) {
        SCOPED_TRACE(meta.name);
        EXPECT_EQ(parseMetadata(meta.payload).size(), meta.items);
    }

    const QByteArray trak = atom("trak", atom("meta", good));
    QByteArray tinyChild = atom("moov", trak);
    // moov's header is 8 bytes, so +8 is the trak's size word; 4 is less than a header.
    qToBigEndian(4u, tinyChild.data() + 8); // a child whose size is smaller than its header
    QByteArray hugeSize = atom64("moov", trak);
    // In the 64-bit form the size is at +8; 2^62 is far beyond the file.
    qToBigEndian(quint64(1) << 62, hugeSize.data() + 8);
    const struct {
        const char* name;
        QByteArray file;
    } files[] = {
        {"moov beyond the end", atom("moov", trak).left(40)},
        {"child smaller than its header", tinyChild},
        {"absurd 64-bit size", hugeSize},
        {"text", QByteArray("just some text\n")},
        {"header only", QByteArray("\0\0\0", 3)},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        EXPECT_TRUE(readBytes(file.file).empty());
    }
    // The undamaged form of the same file is read.
    const std::vector<TrackAtoms> tracks = readBytes(atom("moov", trak));
    // The same trak inside an intact moov is read, so each case above fails only through its
    // damage.
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].metadata.size(), 1u);
}
