// The byte reader and writer, and the walkers the audio layer and the tag
// library share: well-formed structures read back field by field, and
// truncated or oversized lengths stop a walk where the bytes end.
#include "bytes/ape_items.hpp"
#include "bytes/byte_reader.hpp"
#include "bytes/flac_blocks.hpp"
#include "bytes/ogg_page.hpp"
#include "bytes/vorbis_comments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace bytes;

namespace {

using Bytes = std::vector<uint8_t>;

// Built from the whole range, not from a C string, so zero bytes inside a value are kept.
std::string asText(std::span<const uint8_t> b) {
    return std::string(b.begin(), b.end());
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Meant for cutting only: an n beyond the size would pad with zeros instead of failing, and a "cut
// short" case would no longer be short.
Bytes prefix(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

// --- reader and writer

TEST(ByteReader, ReadsEachNumberInTheByteOrderItsNameSays) {
    const Bytes b = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers. Each
        // dereferences its optional unchecked, which holds because the widest read takes exactly
        // the 8 bytes of b.
        uint64_t (*read)(ByteReader&);
        uint64_t value;
        size_t size;
    } cases[] = {
        {"u16be", [](ByteReader& r) -> uint64_t { return *r.u16be(); }, 0x0102, 2},
        {"u16le", [](ByteReader& r) -> uint64_t { return *r.u16le(); }, 0x0201, 2},
        {"u24be", [](ByteReader& r) -> uint64_t { return *r.u24be(); }, 0x010203, 3},
        {"u32be", [](ByteReader& r) -> uint64_t { return *r.u32be(); }, 0x01020304, 4},
        {"u32le", [](ByteReader& r) -> uint64_t { return *r.u32le(); }, 0x04030201, 4},
        {"u64be", [](ByteReader& r) -> uint64_t { return *r.u64be(); }, 0x0102030405060708, 8},
        {"u64le", [](ByteReader& r) -> uint64_t { return *r.u64le(); }, 0x0807060504030201, 8},
        {"uNbe(5)", [](ByteReader& r) -> uint64_t { return *r.uNbe(5); }, 0x0102030405, 5},
    };
    for (const Case& c : cases) {
        // A fresh reader for each case starts at offset 0, so the position afterwards is the width
        // of that one read.
        ByteReader r(b);
        EXPECT_EQ(c.read(r), c.value) << c.name;
        EXPECT_EQ(r.position(), c.size) << c.name;
    }
}

TEST(ByteReader, AReadPastTheEndGivesNothingAndLeavesThePosition) {
    const Bytes b = {0xAA, 0xBB, 0xCC};
    ByteReader r(b);
    // One byte is skipped so that two are left and the position is not zero. A refused read that
    // reset or advanced the position would then show up at the end, where u16be must still find BB
    // CC.
    ASSERT_TRUE(r.skip(1));
    EXPECT_FALSE(r.u24be());
    EXPECT_FALSE(r.u32le());
    EXPECT_FALSE(r.bytes(3));
    // Position 1 plus SIZE_MAX wraps to 0, so a check of the form "position + n <= size" would let
    // this through.
    EXPECT_FALSE(r.bytes(SIZE_MAX)); // a length that would wrap a sum
    EXPECT_FALSE(r.uNbe(3));
    EXPECT_FALSE(r.uNbe(0)); // no width: no number
    EXPECT_FALSE(r.uNbe(9)); // wider than 64 bits
    EXPECT_FALSE(r.skip(3));
    EXPECT_EQ(r.position(), 1u);
    EXPECT_EQ(r.u16be(), 0xBBCC);
    EXPECT_TRUE(r.atEnd());
}

TEST(ByteWriter, WhatItWritesReadsBackAndAPatchOnlyWritesWhereItFits) {
    ByteWriter w;
    // The fields lie at offsets 0, 1, 3, 6 and 10, and the total is 18 bytes. The reads below must
    // keep the same order and widths.
    w.u8(0x7F).u16le(0xBEEF).u24be(0xABCDEF).u32be(0xDEADBEEF).u64le(0x1122334455667788);
    Bytes b = w.take();
    ASSERT_EQ(b.size(), 1u + 2 + 3 + 4 + 8);
    ByteReader r(b);
    EXPECT_EQ(r.u8(), 0x7F);
    EXPECT_EQ(r.u16le(), 0xBEEF);
    EXPECT_EQ(r.u24be(), 0xABCDEFu);
    EXPECT_EQ(r.u32be(), 0xDEADBEEFu);
    EXPECT_EQ(r.u64le(), 0x1122334455667788u);

    // The patch writes into b itself, which the new readers at the end of the test look at again.
    // Offset 1 replaces bytes 1 to 4.
    BytePatch patch(b);
    EXPECT_TRUE(patch.u32le(1, 0x01020304));
    // Offset 15 leaves three bytes for a four-byte number. The write must be refused as a whole,
    // and the last check of the test shows that none of the three was touched.
    EXPECT_FALSE(patch.u32le(b.size() - 3, 0xFFFFFFFF));
    EXPECT_FALSE(patch.u24be(SIZE_MAX, 0xFFFFFF));
    EXPECT_EQ(ByteReader(std::span<const uint8_t>(b).subspan(1)).u32le(), 0x01020304u);
    // The u64le ends with its highest bytes, 33 22 11, which read big-endian as 0x332211.
    EXPECT_EQ(ByteReader(std::span<const uint8_t>(b).last(3)).u24be(), 0x332211u);
}

// --- Ogg pages

Bytes oggPage(uint32_t serial, uint32_t sequence, Bytes lacing) {
    // The fixed part is 4 + 1 + 1 + 8 + 4 + 4 + 4 + 1 = 27 bytes, followed by one lacing byte per
    // segment. The checksum is a made-up value, so these tests show that it is read, not that it
    // is verified. The segment count is one byte, so lacing may hold at most 255 entries.
    ByteWriter w;
    w.fourcc("OggS").u8(0).u8(0x02).u64le(48000).u32le(serial).u32le(sequence).u32le(0xC0FFEE);
    w.u8(static_cast<uint8_t>(lacing.size())).bytes(lacing);
    return w.take();
}

TEST(OggPageHeader, FieldsAndSegmentTableComeFromTheHeaderBytes) {
    // The lacing bytes add up to the body size, 255 + 255 + 10 = 520, and the header is 27 + 3 =
    // 30 bytes.
    const Bytes page = joined({oggPage(77, 3, {255, 255, 10}), Bytes(520, 0)});
    EXPECT_EQ(oggSegmentCount(page), 3u);
    const auto h = parseOggPageHeader(page);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->flags, 0x02);
    EXPECT_EQ(h->granule, 48000u);
    EXPECT_EQ(h->serial, 77u);
    EXPECT_EQ(h->sequence, 3u);
    EXPECT_EQ(h->checksum, 0xC0FFEEu);
    EXPECT_EQ(h->size(), 30u);
    EXPECT_EQ(h->bodySize(), 520u);
}

TEST(OggPageHeader, ShortOrForeignBytesAreNoHeader) {
    const Bytes page = oggPage(1, 0, {1, 2, 3});
    Bytes foreign = page;
    foreign[3] = 'T';
    // The count needs only the 27 fixed bytes, while the full header also needs the table it
    // announces. With three segments that makes 30 bytes, so a cut to 29 still has a count but
    // does not parse.
    struct Case {
        const char* name;
        Bytes bytes;
        bool hasCount; // the 27 fixed bytes are there
    } cases[] = {
        {"fixed bytes cut short", prefix(page, 26), false},
        {"segment table cut short", prefix(page, 29), true},
        {"not OggS", foreign, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(oggSegmentCount(c.bytes).has_value(), c.hasCount) << c.name;
        EXPECT_FALSE(parseOggPageHeader(c.bytes)) << c.name;
    }
}

// --- FLAC metadata blocks

Bytes flacBlock(uint8_t type, bool last, uint32_t length) {
    ByteWriter w;
    // The type shares its byte with the last-block flag in the top bit, so type must stay below
    // 128. The zero-filled body makes the block as long as its header says.
    w.u8(static_cast<uint8_t>(type | (last ? 0x80 : 0))).u24be(length).zeros(length);
    return w.take();
}

TEST(FlacBlocks, TheWalkFollowsEachHeaderToTheLastBlock) {
    // "fLaC" at 100, then STREAMINFO, PADDING and the last block, a comment.
    const Bytes blocks =
        joined({flacBlock(0, false, 34), flacBlock(1, false, 10), flacBlock(4, true, 5)});
    // Offsets are positions in the file. Each block adds 4 bytes of header and its length: headers
    // at 104, 142 and 156, data at 108, 146 and 160, and the end at 165.
    FlacBlockWalker walk(104);
    struct Expected {
        uint8_t type;
        uint32_t length;
        int64_t data;
    } expected[] = {{0, 34, 108}, {1, 10, 146}, {4, 5, 160}};
    for (const Expected& e : expected) {
        ASSERT_FALSE(walk.finished());
        // next() has to be read before take(), which moves it on to the following header.
        // Subtracting 104 turns the file offset into an index into blocks.
        const auto header =
            std::span<const uint8_t>(blocks).subspan(static_cast<size_t>(walk.next() - 104));
        const auto block = walk.take(header);
        ASSERT_TRUE(block);
        EXPECT_EQ(block->header.type, e.type);
        EXPECT_EQ(block->header.length, e.length);
        EXPECT_EQ(block->data, e.data);
    }
    EXPECT_TRUE(walk.finished());
    EXPECT_EQ(walk.next(), 104 + static_cast<int64_t>(blocks.size())); // where the audio starts
    // The header passed here is well formed, so it is refused because the last block has been
    // taken.
    EXPECT_FALSE(walk.take(flacBlock(1, false, 0)));                   // nothing after the last
}

TEST(FlacBlocks, HeadersKeepAll24LengthBitsAndShortOnesAreNone) {
    struct Case {
        Bytes bytes;
        bool valid;
        uint8_t type;
        bool last;
        uint32_t length;
    } cases[] = {
        {{0x84, 0xFF, 0xFF, 0xFF}, true, 4, true, 0xFFFFFF},
        {{0x7F, 0x01, 0x00, 0x00}, true, 127, false, 0x10000},
        {{0x04, 0x00, 0x00}, false, 0, false, 0},
    };
    for (const Case& c : cases) {
        const auto h = parseFlacBlockHeader(c.bytes);
        ASSERT_EQ(h.has_value(), c.valid) << c.bytes.size();
        if (!h) continue;
        EXPECT_EQ(h->type, c.type);
        EXPECT_EQ(h->last, c.last);
        EXPECT_EQ(h->length, c.length);
    }
    FlacBlockWalker walk(0);
    EXPECT_FALSE(walk.take(Bytes{0x04, 0x00}));
    EXPECT_EQ(walk.next(), 0); // a header that isn't there moves nothing
}

// --- Vorbis comment lists

Bytes commentList(const std::string& vendor, uint32_t count,
                  const std::vector<std::string>& entries) {
    // The count is passed separately from the entries, so a case can claim more than the list
    // holds.
    ByteWriter w;
    w.u32le(static_cast<uint32_t>(vendor.size())).text(vendor).u32le(count);
    for (const std::string& e : entries)
        w.u32le(static_cast<uint32_t>(e.size())).text(e);
    return w.take();
}

TEST(VorbisComments, LengthsAndCountsAreBoundedByTheBytesLeft) {
    const Bytes good = commentList("vendor", 2, {"A=1", "TITLE=x"});
    // The writer goes on from the bytes it is given. The first entry ends at 4 + 6 + 4 + 4 + 3 =
    // 21, and then comes a length of 0xFFFFFFFF with three bytes behind it.
    ByteWriter huge(commentList("vendor", 2, {"A=1"}));
    const Bytes hugeEntry = huge.u32le(0xFFFFFFFF).text("B=2").take();
    // Fewer than the 7 bytes after the count, yet more entries than they hold.
    const Bytes overCount = commentList("v", 5, {"A=1"});
    const std::vector<std::string> both = {"A=1", "TITLE=x"}, first = {"A=1"};
    using enum CommentListRead;
    struct Case {
        const char* name;
        Bytes bytes;
        CommentListRead status;
        std::string vendor;
        // Whether the claimed entries could fit at all, at 4 length bytes or more each. Five
        // entries need 20 bytes and overCount has 7 after its count, so this is false, yet the one
        // entry that is there is still given.
        bool countFits;
        std::vector<std::string> entries;
        // Where the last complete piece ended. A count cut after two bytes leaves it at 10, behind
        // the 4 + 6 bytes of the vendor; a bad entry leaves it at 21, behind the first entry.
        size_t end;
    } cases[] = {
        {"whole", good, Ok, "vendor", true, both, good.size()},
        {"trailing bytes", joined({good, {1, 2, 3}}), Ok, "vendor", true, both, good.size()},
        {"empty", {}, Truncated, "", false, {}, 0},
        {"vendor runs past the end", prefix(good, 8), BadLength, "", false, {}, 0},
        {"count missing", prefix(good, 12), Truncated, "vendor", false, {}, 10},
        {"count beyond the bytes", overCount, Truncated, "v", false, first, 16},
        {"entry cut short", prefix(good, good.size() - 1), BadLength, "vendor", true, first, 21},
        {"entry of 4 GiB", hugeEntry, BadLength, "vendor", true, first, 21},
    };
    for (const Case& c : cases) {
        VorbisCommentWalker walk(c.bytes);
        std::vector<std::string> entries;
        // The walk has to run to its stop before status and end are checked, since both tell how
        // far it came.
        while (const auto e = walk.next())
            entries.push_back(asText(*e));
        EXPECT_EQ(walk.status(), c.status) << c.name;
        EXPECT_EQ(asText(walk.vendor()), c.vendor) << c.name;
        EXPECT_EQ(walk.countFits(), c.countFits) << c.name;
        EXPECT_EQ(entries, c.entries) << c.name;
        EXPECT_EQ(walk.end(), c.end) << c.name;
    }
}

// --- APEv2

Bytes apeItem(uint32_t flags, const std::string& key, const std::string& value) {
    ByteWriter w;
    w.u32le(static_cast<uint32_t>(value.size())).u32le(flags).text(key).u8(0).text(value);
    return w.take();
}

TEST(ApeTag, TheFooterGivesVersionSizeCountAndFlags) {
    ByteWriter w;
    // In the flags, bit 31 says the tag has a header and bit 29 says that this block is the
    // header. Together they make 0xA0000000. The 8 reserved bytes bring the block to 32, so the
    // 31-byte prefix below is one short.
    w.text("APETAGEX").u32le(2000).u32le(96).u32le(3).u32le(0xA0000000).zeros(8);
    const Bytes header = w.take();
    const auto f = parseApeFooter(header);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->version, 2000u);
    EXPECT_EQ(f->size, 96u);
    EXPECT_EQ(f->count, 3u);
    EXPECT_TRUE(f->hasHeader());
    EXPECT_TRUE(f->isHeader());
    EXPECT_FALSE(parseApeFooter(prefix(header, 31)));
    Bytes other = header;
    other[7] = 'Y';
    EXPECT_FALSE(parseApeFooter(other));
}

TEST(ApeTag, ItemsAreWalkedUntilOneIsBroken) {
    // The explicit length keeps the zero byte, which separates values within one APE item; without
    // it the string would end after "a".
    const std::string values("a\0b", 3);
    const Bytes two = joined({apeItem(0, "Title", values), apeItem(2, "Cover Art (Front)", "jpg")});
    const std::string key255(255, 'K');
    const Bytes year = apeItem(0, "Year", "2024");
    const std::vector<std::string> both = {"Title", "Cover Art (Front)"};
    struct Case {
        const char* name;
        Bytes bytes;
        // Nothing is given after a broken item, even if whole ones follow: the one-character key
        // comes first, so the two good items behind it do not appear.
        std::vector<std::string> keys; // of the items given before the walk stopped
    } cases[] = {
        {"whole items", two, both},
        {"longest key", apeItem(0, key255, "v"), {key255}},
        {"key too long", apeItem(0, key255 + "K", "v"), {}},
        {"key of one character", joined({apeItem(0, "A", "v"), two}), {}},
        {"key with a control character", apeItem(0, "Ti\ttle", "v"), {}},
        {"key without its zero byte", prefix(apeItem(0, "Title", ""), 13), {}},
        {"value size beyond the bytes", joined({two, prefix(year, 16)}), both},
        {"item header cut short", joined({two, {4, 0, 0, 0, 0, 0, 0}}), both},
    };
    for (const Case& c : cases) {
        ApeItemWalker walk(c.bytes);
        std::vector<std::string> keys;
        // Follows the position after each good item, and stays 0 if the first is broken. The cut
        // "Year" item has 16 of its 17 bytes, and the walk must stay in front of it.
        size_t end = 0;
        while (const auto item = walk.next()) {
            keys.push_back(asText(item->key));
            end = walk.position();
        }
        EXPECT_EQ(keys, c.keys) << c.name;
        EXPECT_EQ(walk.position(), end) << c.name; // a broken item moves nothing
    }

    ApeItemWalker walk(two);
    // The declarators are evaluated from left to right, so title is the first item and cover the
    // second. The cover's flags of 2 hold the item type in bits 1 and 2, giving 1, binary.
    const auto title = walk.next(), cover = walk.next();
    ASSERT_TRUE(title && cover);
    EXPECT_EQ(title->type(), ApeItemType::Text);
    EXPECT_EQ(asText(title->value), values);
    EXPECT_EQ(cover->type(), ApeItemType::Binary);
    EXPECT_EQ(asText(cover->value), "jpg");
}

} // namespace
