// Saving WAV chunk tags: where the text chunks go and how they are laid
// out, what is carried over unchanged (other chunks, RF64 sizes, the
// samples), the header repair, refused saves that leave the file alone,
// the container's fields as INFO items, and what other readers find.
#include "tag_test_support.hpp"
#include "wav_bytes.hpp"

#include "container/tags.hpp"
#include "streams/byte_io.hpp"
#include "streams/text_codec.hpp"
#include "wav/wav_tag.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace tags;
using namespace tag_testing;
using namespace wav_bytes;

namespace {

// Reads four little-endian bytes at `at`. The caller must make sure that `at + 4` lies within `b`,
// because `subspan` does not check its range. The tests use it on header fields at known offsets,
// such as the RIFF size at 4.
uint32_t u32At(const Bytes& b, size_t at) {
    return *ByteReader(std::span(b).subspan(at, 4)).u32le();
}

// The 64-bit counterpart, used on the ds64 fields of an RF64 file: RIFF size at 20, data size at
// 28 and sample count at 36. The same precondition holds for its eight bytes.
uint64_t u64At(const Bytes& b, size_t at) {
    return *ByteReader(std::span(b).subspan(at, 8)).u64le();
}

// An RF64 file: ds64 with the sizes it describes (and a table entry for
// each of `tabled`), then the chunks; the data chunk and the tabled ones
// have all ones in their 32-bit size.
Bytes rf64(const std::vector<std::pair<std::string, Bytes>>& chunks,
           const std::vector<std::string>& tabled = {}) {
    // The chunks are built before ds64, although they follow it in the file, because ds64 needs
    // the data size and the table that this loop collects.
    Bytes rest;
    uint64_t dataSize = 0;
    std::vector<std::pair<std::string, uint64_t>> table;
    for (const auto& [id, body] : chunks) {
        const bool deferred =
            id == "data" || std::find(tabled.begin(), tabled.end(), id) != tabled.end();
        if (id == "data") dataSize = body.size();
        // The data chunk has a size field of its own in ds64, so it gets no table entry. The other
        // deferred chunks can be sized only through the table.
        if (deferred && id != "data") table.emplace_back(id, body.size());
        append(rest,
               chunk(id, body,
                     deferred ? std::optional<uint32_t>(0xFFFFFFFF) : std::optional<uint32_t>()));
    }
    Bytes ds64;
    // Placeholder for the 64-bit RIFF size. The file's length is known only once everything is
    // joined, so these eight bytes are patched at the end.
    put64(ds64, 0);
    put64(ds64, dataSize);
    // The sample count assumes the two-byte blocks of the default `fmtChunk()`: 400 data bytes
    // give 200. A file built with another block size would need another divisor.
    put64(ds64, dataSize / 2);
    put32(ds64, static_cast<uint32_t>(table.size()));
    for (const auto& [id, size] : table) {
        append(ds64, text(id));
        put64(ds64, size);
    }
    Bytes out = text("RF64");
    put32(out, 0xFFFFFFFF);
    append(out, text("WAVE"));
    append(out, chunk("ds64", ds64));
    append(out, rest);
    // As in plain RIFF, the size leaves out the first eight bytes, the ID and the 32-bit size
    // field. That field holds all ones here, so the real number goes to offset 20: 12 bytes of
    // file header plus 8 bytes of ds64 chunk header.
    const uint64_t riffSize = out.size() - 8;
    for (size_t i = 0; i < 8; ++i)
        out[20 + i] = static_cast<uint8_t>(riffSize >> (8 * i));
    return out;
}

// What a stream save returned, with the stream's whole content afterwards. Keeping both lets a
// test of a refused save check the code and that the bytes equal the input.
struct Saved {
    int result;
    Bytes bytes;
};

// Saves into a private copy of `bytes`, so one input can serve several saves. The tag is the
// caller's, which lets a test read state such as `FixedOnSave` afterwards. Every save through here
// also checks that the stream is left at position 0.
Saved saveInto(TWAVTag& tag, const Bytes& bytes) {
    TMemoryStream s{Bytes(bytes)};
    const int result = tag.SaveToStream(s);
    EXPECT_EQ(s.Position(), 0);
    return {result, s.Bytes()};
}

// The tag has not loaded `bytes`, so it knows nothing of the items already there. The saved file
// therefore carries INAM alone, and an old INFO list, bext or cart is replaced or dropped rather
// than merged.
Saved saveTitle(const Bytes& bytes, const std::u16string& title = u"Title", bool fix = false) {
    TWAVTag tag;
    tag.AutomaticallyFix = fix;
    tag.SetTextFrameText(u"INAM", title);
    return saveInto(tag, bytes);
}

// "ID@offset+size" for each top-level chunk of a file.
std::vector<std::string> chunksOf(const Bytes& file) {
    // The load result is ignored on purpose of the return type: a caller gets whatever chunks the
    // loader recorded. Entries look like "fmt +16", the four-character ID with its space and then
    // the size, in file order.
    TWAVTag tag;
    TMemoryStream s{Bytes(file)};
    tag.LoadFromStream(s);
    std::vector<std::string> out;
    for (const TWAVChunk& c : tag.Chunks)
        out.push_back(std::string(c.ID.data(), 4) + "+" + std::to_string(c.Size));
    return out;
}

// The body of the first chunk `id`, as the loader walked it.
Bytes bodyOf(const Bytes& file, const std::string& id) {
    // For an RF64 file the loader's `Size` is the real 64-bit one, not the all-ones field, so this
    // works for both kinds of file.
    TWAVTag tag;
    TMemoryStream s{Bytes(file)};
    tag.LoadFromStream(s);
    for (const TWAVChunk& c : tag.Chunks)
        if (std::string(c.ID.data(), 4) == id) {
            // `Offset` points at the chunk's header, so the body starts eight bytes later, after
            // the ID and the size.
            const auto from = file.begin() + c.Offset + 8;
            // A size that promises more than the file holds is cut to the bytes that are there,
            // which keeps the copy inside `file`. A caller comparing the length with the promised
            // size thus also checks that the bytes exist.
            const uint64_t n = std::min<uint64_t>(c.Size, file.size() - (c.Offset + 8));
            return Bytes(from, from + static_cast<ptrdiff_t>(n));
        }
    // A missing chunk gives the same result as an empty one. Tests that compare with real samples
    // still notice it.
    return {};
}

// Gives "name=text" in the tag's own order, so comparisons check order as well as content. Names
// keep their stored case, and a binary frame shows only what its text form yields.
std::vector<std::string> framesOf(const TWAVTag& tag) {
    std::vector<std::string> out;
    for (const auto& f : tag.Frames)
        out.push_back(toUtf8(f->Name) + "=" + toUtf8(f->GetAsText()));
    return out;
}

// Returns the tag it was given so that the call can sit inside another, as in
// `framesOf(loaded(tag, bytes))`. Some tests load into the same tag repeatedly and so rely on a
// load replacing the earlier frames.
TWAVTag& loaded(TWAVTag& tag, const Bytes& bytes) {
    TMemoryStream s{Bytes(bytes)};
    EXPECT_EQ(tag.LoadFromStream(s), TWAVTag::kOk);
    return tag;
}

// A command the shell cannot find ends with a nonzero status, so a missing program gives false and
// the caller can skip its test. Output is discarded because only the exit status counts.
bool haveTool(const char* check) {
    return std::system((std::string(check) + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

// Pins the exact bytes of a list with one odd-sized item. The list's size is 18: 4 for "INFO", 8
// for the item's header, 5 for the text with its 0 and 1 for the pad byte.
TEST(WavSave, InfoListLayoutWithPadBytes) {
    const Saved saved = saveTitle(riff({fmtChunk(), dataChunk()}), u"Abcd");
    ASSERT_EQ(saved.result, TWAVTag::kOk);
    // "Abcd" and its 0 are five bytes: the size says 5, a pad byte follows,
    // and the list's size counts it.
    Bytes info = text("INFOINAM");
    put32(info, 5);
    append(info, text(std::string("Abcd\0\0", 6)));
    EXPECT_EQ(saved.bytes, riff({chunk("LIST", info), fmtChunk(), dataChunk()}));
    // Loaded, the item is its five bytes; saved again, nothing moves.
    TWAVTag tag;
    EXPECT_EQ(loaded(tag, saved.bytes).Frames.at(0)->Stream, text(std::string("Abcd\0", 5)));
    // The loaded stream already ends in a 0. If the save added another, the item would grow from 5
    // to 6 bytes and the files would differ.
    EXPECT_EQ(saveInto(tag, saved.bytes).bytes, saved.bytes);
}

// Four files that differ only in where their old text chunks stand must all give the same output.
// The result must not depend on whether the old list, bext or cart came before, between or after
// the other chunks.
TEST(WavSave, TextChunksGoRightAfterWaveAndOtherChunksStay) {
    // This is a LIST too, but of type "adtl". It must survive, so the save has to look at the list
    // type and not just at the chunk ID.
    const Bytes labels = list("adtl", {chunk("labl", text(std::string("\1\0\0\0Cue", 7)))});
    const Bytes oldInfo = list("INFO", {chunk("IART", text(std::string("Old\0", 4)))});
    // 602 bytes is exactly the fixed part of a bext chunk, so this one is complete. It still goes,
    // because the saving tag has no broadcast fields set.
    const Bytes oldBext = chunk("bext", Bytes(602, 0x41));
    // An odd body brings a pad byte, which must be carried over along with the chunk or everything
    // after it would shift by one.
    const Bytes odd = chunk("junk", Bytes(3, 0x55));
    Bytes ours = text("INFOINAM");
    put32(ours, 6);
    append(ours, text(std::string("Title\0", 6)));
    // The unrelated chunks keep their relative order behind the new list. The old artist item is
    // absent because the saving tag never loaded it.
    const Bytes expected = riff({chunk("LIST", ours), fmtChunk(), labels, odd, dataChunk()});
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"nothing to replace", riff({fmtChunk(), labels, odd, dataChunk()})},
        {"list after the data",
         riff({fmtChunk(), labels, odd, dataChunk(), oldInfo, chunk("cart", Bytes(2048, 1))})},
        {"list and bext first", riff({oldInfo, oldBext, fmtChunk(), labels, odd, dataChunk()})},
        {"between", riff({fmtChunk(), oldBext, labels, oldInfo, odd, dataChunk()})},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        const Saved saved = saveTitle(file);
        ASSERT_EQ(saved.result, TWAVTag::kOk);
        EXPECT_EQ(saved.bytes, expected);
        // A second save finds its own chunks and writes the same bytes.
        EXPECT_EQ(saveTitle(saved.bytes).bytes, expected);
    }
}

TEST(WavSave, BytesAroundTheRiffDataAreKept) {
    Bytes id3 = text("ID3");
    // An ID3v2 header stating 10 bytes of content. With the header's own 10 bytes the tag is 20
    // long, which is why the body is filled up to 20 below and RIFF starts there.
    append(id3, Bytes{3, 0, 0, 0, 0, 0, 10});
    id3.resize(20, 0x77);
    Bytes withId3 = id3;
    append(withId3, riff({fmtChunk(), dataChunk()}));
    Bytes appended = riff({fmtChunk(), dataChunk()});
    const Bytes trailer = text("TAGsomething after the RIFF data");
    append(appended, trailer);

    Saved saved = saveTitle(withId3);
    ASSERT_EQ(saved.result, TWAVTag::kOk);
    EXPECT_TRUE(std::equal(id3.begin(), id3.end(), saved.bytes.begin()));
    // RIFF begins at 20, so its size field is at 24 and counts neither the 20 bytes in front nor
    // its own 8-byte header: the file's length less 28.
    EXPECT_EQ(u32At(saved.bytes, 24), saved.bytes.size() - 28);
    TWAVTag tag;
    EXPECT_EQ(framesOf(loaded(tag, saved.bytes)), std::vector<std::string>{"INAM=Title"});

    // Bytes too few for a chunk at the end of the RIFF data end up after it.
    Bytes leftover = riff({fmtChunk(), dataChunk()});
    append(leftover, text("12345"));
    // Raises the RIFF size from 436 to 441 so that the five bytes count as RIFF data. The low byte
    // goes from 180 to 185, so no carry into the next byte is needed.
    leftover[4] += 5;
    for (const Bytes& file : {appended, leftover}) {
        saved = saveTitle(file);
        ASSERT_EQ(saved.result, TWAVTag::kOk);
        const Bytes after = file == appended ? trailer : text("12345");
        // Compares from the end backwards, so the file must finish with exactly these bytes
        // wherever the rewritten RIFF data stops.
        EXPECT_TRUE(std::equal(after.rbegin(), after.rend(), saved.bytes.rbegin()));
        // The bytes after the RIFF data are not counted. For the leftover file this means the size
        // no longer covers the five bytes it covered before, so a second save meets them as an
        // ordinary trailer.
        EXPECT_EQ(u32At(saved.bytes, 4), saved.bytes.size() - 8 - after.size());
        EXPECT_EQ(bodyOf(saved.bytes, "data"), samples(400));
        EXPECT_EQ(framesOf(loaded(tag, saved.bytes)), std::vector<std::string>{"INAM=Title"});
        EXPECT_EQ(saveTitle(saved.bytes).bytes, saved.bytes);
    }
}

// Covers two ways for a frame to vanish: setting an empty text deletes the matching frame at once,
// while an empty frame that was added stays until the save.
TEST(WavSave, EmptyFramesGoAndAnEmptyStreamBecomesAWave) {
    TWAVTag tag;
    tag.SetTextFrameText(u"INAM", u"T");
    tag.AddTextFrame(u"ICMT", u"");
    tag.SetTextFrameText(u"IART", u"A");
    tag.SetTextFrameText(u"iart", u""); // case ignored: deletes IART
    const Saved saved = saveInto(tag, {});
    ASSERT_EQ(saved.result, TWAVTag::kOk);
    Bytes info = text("INFOINAM");
    put32(info, 2);
    append(info, text(std::string("T\0", 2)));
    // With no input there is no fmt or data chunk to carry over, so the result is a WAVE holding
    // nothing but the list.
    EXPECT_EQ(saved.bytes, riff({chunk("LIST", info)}));
    // The save removed the empty comment from the tag object itself, not just from the output.
    // Code that holds frame indexes across a save has to allow for that.
    EXPECT_EQ(framesOf(tag), std::vector<std::string>{"INAM=T"});
}

// Adding does not merge with a frame of the same name, while setting changes the first match.
// Lookups ignore case, but a frame keeps the spelling it was added with.
TEST(WavSave, FrameEditing) {
    TWAVTag tag;
    tag.AddTextFrame(u"ICMT", u"one");
    tag.AddTextFrame(u"icmt", u"two");
    tag.SetListFrameText(u"TIPL", {u"producer=Ann", u"mixer=Bob"});
    tag.SetTextFrameText(u"ICMT", u"first");
    TMemoryStream bin{Bytes{1, 2, 3, 0, 5}};
    // Starting at 1 shows that the frame takes bytes from the current position: three bytes from
    // there are 2, 3, 0. The position must be back at 1 afterwards.
    bin.SeekTo(1);
    EXPECT_EQ(tag.AddBinaryFrame(u"IBIN", bin, 3), 3);
    EXPECT_EQ(bin.Position(), 1);
    // Four bytes remain from position 1, so a request for five fails with -1. The frame list
    // checked below shows that no partial frame was added.
    EXPECT_EQ(tag.AddBinaryFrame(u"IBIN", bin, 5), -1);
    EXPECT_EQ(tag.FrameTypeCount(u"ICMT"), 2);
    std::vector<std::u16string> entries;
    ASSERT_TRUE(tag.ReadFrameByNameAsList(u"tipl", entries));
    EXPECT_EQ(entries, (std::vector<std::u16string>{u"producer=Ann", u"mixer=Bob"}));
    // A list is kept as alternating lines of name and value, each ended by CR LF. The "=" exists
    // only in the list form.
    EXPECT_EQ(tag.ReadFrameByNameAsText(u"TIPL"), u"producer\r\nAnn\r\nmixer\r\nBob\r\n");
    EXPECT_FALSE(tag.ReadFrameByNameAsList(u"TMCL", entries));
    // The text of the binary frame stops at its 0 byte, so it shows two characters although the
    // stream holds three bytes.
    EXPECT_EQ(framesOf(tag),
              (std::vector<std::string>{"ICMT=first", "icmt=two",
                                        "TIPL=producer\r\nAnn\r\nmixer\r\nBob\r\n", "IBIN=\2\3"}));
    EXPECT_EQ(tag.Frames[3]->Stream, (Bytes{2, 3, 0}));
    // Deletes the first match only; "icmt" remains even though the name would match it too.
    EXPECT_TRUE(tag.DeleteFrameByName(u"ICMT"));
    EXPECT_EQ(framesOf(tag).front(), "icmt=two");
    // After the first deletion the frames are icmt, TIPL and IBIN, so index 1 is TIPL. An index
    // past the end returns false and leaves the two others in place.
    EXPECT_TRUE(tag.DeleteFrame(1));
    EXPECT_FALSE(tag.DeleteFrame(5));
    EXPECT_EQ(tag.Count(), 2);
    tag.DeleteAllFrames();
    EXPECT_EQ(tag.Count(), 0);
}

TEST(WavSave, TextEncodingOfFramesAndFixedFields) {
    TWAVTag tag;
    // Windows-1252 where it holds the text and reads back as it, else UTF-8.
    tag.SetTextFrameText(u"INAM", u"Café €");
    // In Windows-1252 "é" is E9 and "€" is 80, one byte each. The 0 is appended as a separate
    // string because a literal converted to std::string would end at it.
    EXPECT_EQ(tag.Frames[0]->Stream, text("Caf\xE9 \x80" + std::string(1, '\0')));
    tag.SetTextFrameText(u"INAM", u"日本");
    EXPECT_EQ(tag.Frames[0]->Stream, text("\xE6\x97\xA5\xE6\x9C\xAC" + std::string(1, '\0')));
    // "Ã©" in Windows-1252 would read as UTF-8 "é".
    tag.SetTextFrameText(u"INAM", u"Ã©");
    // Stored as C3 A9 this text would be valid UTF-8 for another character, so the round trip
    // matters here rather than the particular bytes.
    EXPECT_EQ(tag.Frames[0]->GetAsText(), u"Ã©");

    struct Case {
        std::u16string text, stored;
    };
    const std::u16string ja(20, u'日');
    // 33 bytes do not fit into 32. Cutting at a byte limit would split the last character, so
    // seven of the eight are kept: 1 + 7 × 4 = 29 bytes, which is 1 + 7 × 2 = 15 UTF-16 units.
    const std::u16string pairs = u"a😀😀😀😀😀😀😀😀"; // 1 + 8 × 4 bytes in UTF-8
    // The cut falls between characters and depends on the encoding chosen. Forty "é" take one byte
    // each in Windows-1252, so 32 stay; "日" takes three in UTF-8, so ten stay, using 30 bytes.
    const Case cases[] = {
        {u"Short", u"Short"},
        {std::u16string(40, u'é'), std::u16string(32, u'é')},
        {ja, std::u16string(10, u'日')},
        {pairs, pairs.substr(0, 1 + 7 * 2)},
        {u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.text));
        TBEXT b;
        b.SetOriginator(c.text); // 32 bytes
        EXPECT_EQ(b.Originator(), c.stored);
    }
}

TEST(WavSave, BroadcastAndCartChunks) {
    TWAVTag tag;
    EXPECT_FALSE(tag.HaveBEXT());
    EXPECT_FALSE(tag.HaveCART());
    tag.BEXT.SetDescription(u"Desc");
    tag.BEXT.SetOriginationDate(u"2024-01-02");
    // Needs more than 32 bits, so a save or load that lost the upper half of the 64-bit value
    // would show.
    tag.BEXT.SetTimeReference(0x123456789ULL);
    // Mixed case, a pair that is no hex number and a single digit. Read back, they are "06 0A 2B
    // 00 01 ": the bad pair counts as 0 and the lone digit as 1.
    tag.BEXT.SetUMID(u"06 0a 2B zz 1");
    tag.BEXT.SetLoudnessValue(-2300);
    tag.BEXT.SetCodingHistory(u"A=PCM");
    tag.CART.SetTitle(u"Cart title");
    tag.CART.SetURL(u"http://example.com");
    tag.CART.SetLevelReference(32768);
    tag.CART.PostTimer(2, u"MRK ", 1000);
    tag.CART.PostTimer(8, u"NONE", 1);
    tag.CART.SetTagText(u"Tag text");
    EXPECT_TRUE(tag.HaveBEXT());
    EXPECT_TRUE(tag.HaveCART());
    // "A=PCM" is 5 bytes and its terminating 0 makes 6, already even. In the cart chunk "Tag text"
    // and its 0 make 9, so one more byte is added to reach 10.
    EXPECT_EQ(tag.CalculateBEXTSize(), 602 + 5 + 1);
    EXPECT_EQ(tag.CalculateCARTSize(), 2048 + 8 + 1 + 1);
    const Saved saved = saveInto(tag, riff({fmtChunk(), dataChunk()}));
    ASSERT_EQ(saved.result, TWAVTag::kOk);
    // The broadcast and cart chunks go in front of fmt, as the INFO list does. No LIST appears
    // because the tag has no frames.
    EXPECT_EQ(chunksOf(saved.bytes),
              (std::vector<std::string>{"bext+608", "cart+2058", "fmt +16", "data+400"}));

    TWAVTag back;
    loaded(back, saved.bytes);
    EXPECT_EQ(back.BEXT.Version(), 1); // version 0 is written as 1
    EXPECT_EQ(back.BEXT.Description(), u"Desc");
    EXPECT_EQ(back.BEXT.OriginationDate(), u"2024-01-02");
    EXPECT_EQ(back.BEXT.TimeReference(), 0x123456789ULL);
    // Only the first five bytes, three characters each, are compared, as the field is longer than
    // the value that was set.
    EXPECT_EQ(back.BEXT.UMID().substr(0, 15), u"06 0A 2B 00 01 ");
    EXPECT_EQ(back.BEXT.BEXTChunk.LoudnessValue, -2300);
    EXPECT_EQ(back.BEXT.CodingHistory(), u"A=PCM");
    EXPECT_EQ(back.CART.Version(), u"0101"); // no version: "0101"
    EXPECT_EQ(back.CART.Title(), u"Cart title");
    EXPECT_EQ(back.CART.URL(), u"http://example.com");
    EXPECT_EQ(back.CART.LevelReference(), 32768u);
    EXPECT_EQ(back.CART.PostTimer(2).Value, 1000u);
    EXPECT_EQ(back.CART.PostTimer(2).Usage, (std::array<uint8_t, 4>{'M', 'R', 'K', ' '}));
    EXPECT_EQ(back.CART.TagText(), u"Tag text");
    EXPECT_EQ(bodyOf(saved.bytes, "data"), samples(400));

    back.CART.ClearPostTimer(2);
    EXPECT_EQ(back.CART.PostTimer(2).Value, 0u);
    // Sizes: the fixed part, the text, a terminating 0 unless the text ends
    // in one, even.
    const std::pair<std::string, int64_t> sizes[] = {
        {"", 602}, {"ab", 606}, {"abc", 606}, {std::string("abc\0", 4), 606}};
    for (const auto& [history, size] : sizes) {
        TWAVTag t;
        t.BEXT.CodingHistoryBytes = text(history);
        t.CART.TagTextBytes = text(history);
        EXPECT_EQ(t.CalculateBEXTSize(), size) << history;
        // Both chunks follow the same rule for their trailing text, so the expected size differs
        // only by the fixed parts, 2048 against 602.
        EXPECT_EQ(t.CalculateCARTSize(), size + 2048 - 602) << history;
    }
}

TEST(WavSave, RF64KeepsItsChunksAndSizes) {
    // `rf64` adds the chunk headers itself, so it needs bare bodies. They are taken from small
    // RIFF files with `bodyOf`, which avoids writing the same fields out twice.
    const std::vector<std::pair<std::string, Bytes>> chunks = {
        {"fmt ", bodyOf(riff({fmtChunk()}), "fmt ")},
        {"LIST",
         bodyOf(riff({list("INFO", {chunk("INAM", text(std::string("Old\0", 4)))})}), "LIST")},
        {"junk", Bytes(6, 1)},
        {"data", samples(400)},
        {"afte", Bytes(3, 9)},
    };
    // In the second case "junk" has all ones in its 32-bit size too, so the loader must use the
    // ds64 table to find the chunks behind it, the data included.
    const std::pair<std::string, Bytes> cases[] = {
        {"minimal ds64", rf64(chunks)},
        {"ds64 with a table", rf64(chunks, {"junk"})},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        const Saved saved = saveTitle(file);
        ASSERT_EQ(saved.result, TWAVTag::kOk);
        EXPECT_EQ(u64At(saved.bytes, 20), saved.bytes.size() - 8);
        // ds64 as it was, but for the RIFF size.
        const uint32_t ds64Size = u32At(file, 16);
        // Starts at 28, just past the RIFF size at 20 to 27, and runs to the end of ds64. This
        // covers the data size, the sample count and the table, which must not change when text
        // chunks are added.
        EXPECT_TRUE(std::equal(file.begin() + 12 + 16, file.begin() + 20 + ds64Size,
                               saved.bytes.begin() + 12 + 16));
        // The new list goes after ds64, not directly after "WAVE", since RF64 requires ds64 to be
        // the first chunk. The old list is gone and the three-byte chunk at the end keeps its odd
        // size.
        EXPECT_EQ(chunksOf(saved.bytes),
                  (std::vector<std::string>{"ds64+" + std::to_string(ds64Size), "LIST+18",
                                            "fmt +16", "junk+6", "data+400", "afte+3"}));
        EXPECT_EQ(bodyOf(saved.bytes, "data"), samples(400));
        TWAVTag tag;
        EXPECT_TRUE(loaded(tag, saved.bytes).RF64);
        EXPECT_EQ(framesOf(tag), std::vector<std::string>{"INAM=Title"});
        EXPECT_EQ(saveTitle(saved.bytes).bytes, saved.bytes);
    }
}

// Each file is saved with the repair switched on, then checked for what the repair reported, the
// sizes written, the samples kept and whether a second save leaves it alone.
TEST(WavSave, HeaderRepair) {
    const Bytes good = riff({fmtChunk(), dataChunk(400), chunk("junk", Bytes(2, 0))});
    // Stopped while writing: the sizes promise more samples than there are,
    // and the last block is half there.
    Bytes cut = riff({fmtChunk(), dataChunk(400)});
    // 400 - 101 leaves 299 data bytes. With two-byte blocks the last one is incomplete, so the
    // repair must write a size of 300 and add one zero byte.
    cut.resize(cut.size() - 101);
    Bytes cutOnABlock = riff({fmtChunk(), dataChunk(400)});
    // 300 bytes is a whole number of blocks, so here only the sizes have to change and nothing is
    // added.
    cutOnABlock.resize(cutOnABlock.size() - 100);
    Bytes cutRF64 = rf64({{"fmt ", bodyOf(riff({fmtChunk()}), "fmt ")}, {"data", samples(400)}});
    cutRF64.resize(cutRF64.size() - 101);
    Bytes wrongRiffSize = riff({fmtChunk(), dataChunk(400)});
    // The size now promises six bytes more than the file has while the data chunk is intact, which
    // separates a wrong RIFF size from missing samples.
    wrongRiffSize[4] += 6;
    // The pad byte after an odd chunk is 0x33 instead of 0. The repair declines such a file, but
    // the save itself still succeeds.
    const Bytes nonzeroPad = riff({fmtChunk(), chunk("junk", Bytes(3, 1), {}, 0x33), dataChunk()});

    struct Case {
        std::string name;
        Bytes file;
        TFixWAVEResult fixed;
        int result;
        uint64_t dataSize;
        size_t present; // samples of the file in the data written
    };
    // `fixed` and `result` are independent: `fwrUnsupported` goes with a successful save for the
    // odd pad byte and with a refused one for the file that is no WAVE.
    const std::vector<Case> cases = {
        {"well-formed", good, TFixWAVEResult::fwrFalse, TWAVTag::kOk, 400, 400},
        {"data cut", cut, TFixWAVEResult::fwrTrue, TWAVTag::kOk, 300, 299},
        {"data cut after a whole block", cutOnABlock, TFixWAVEResult::fwrTrue, TWAVTag::kOk, 300,
         300},
        {"RF64 data cut", cutRF64, TFixWAVEResult::fwrTrue, TWAVTag::kOk, 300, 299},
        {"RIFF size too large", wrongRiffSize, TFixWAVEResult::fwrTrue, TWAVTag::kOk, 400, 400},
        {"nonzero pad byte", nonzeroPad, TFixWAVEResult::fwrUnsupported, TWAVTag::kOk, 400, 400},
        {"no WAVE", text(std::string("RIFF\4\0\0\0AVI ", 12)), TFixWAVEResult::fwrUnsupported,
         TWAVTag::kNotWave, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TWAVTag tag;
        tag.AutomaticallyFix = true;
        tag.SetTextFrameText(u"INAM", u"T");
        const Saved saved = saveInto(tag, c.file);
        EXPECT_EQ(tag.FixedOnSave, c.fixed);
        ASSERT_EQ(saved.result, c.result);
        if (c.result != TWAVTag::kOk) {
            // A refused save must leave the stream as it was. There is then no saved tag or data
            // to check, so the rest of the loop is skipped.
            EXPECT_EQ(saved.bytes, c.file);
            continue;
        }
        TWAVTag back;
        loaded(back, saved.bytes);
        EXPECT_EQ(back.SampleDataSize, c.dataSize);
        const Bytes data = bodyOf(saved.bytes, "data");
        ASSERT_EQ(data.size(), c.dataSize);
        // The samples there were, then zeros to the end of the block.
        const Bytes original = samples(400);
        // Splits the data into samples that existed and filler. For the cut file that is 299 bytes
        // compared with the original and one that must be zero.
        const auto present = static_cast<ptrdiff_t>(c.present);
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + present, original.begin()));
        EXPECT_TRUE(
            std::all_of(data.begin() + present, data.end(), [](uint8_t b) { return b == 0; }));
        // An RF64 file keeps its real sizes in ds64, so the repair has to update all three there:
        // for the cut file the RIFF size, 300 data bytes and 150 samples.
        if (back.RF64) {
            EXPECT_EQ(u64At(saved.bytes, 20), saved.bytes.size() - 8);
            EXPECT_EQ(u64At(saved.bytes, 28), c.dataSize);
            EXPECT_EQ(u64At(saved.bytes, 36), c.dataSize / 2);
        } else {
            EXPECT_EQ(u32At(saved.bytes, 4), saved.bytes.size() - 8);
        }
        // Well-formed files come out as a save without the repair writes them.
        if (c.fixed != TFixWAVEResult::fwrTrue) {
            EXPECT_EQ(saved.bytes, saveTitle(c.file, u"T").bytes);
        }
        // A repaired file needs no more repair.
        TWAVTag again;
        again.AutomaticallyFix = true;
        again.SetTextFrameText(u"INAM", u"T");
        EXPECT_EQ(saveInto(again, saved.bytes).bytes, saved.bytes);
        // The file with the odd pad byte is left out, because its first save did not repair
        // anything.
        if (c.fixed != TFixWAVEResult::fwrUnsupported) {
            EXPECT_EQ(again.FixedOnSave, TFixWAVEResult::fwrFalse);
        }
    }
    // Without the repair, a cut data chunk is a structure no save touches.
    EXPECT_EQ(saveTitle(cut).result, TWAVTag::kNotWave);
}

TEST(WavSave, DamagedFilesLoadWhatIsSoundAndSavesNeverHurtTheSamples) {
    TempDir dir;
    // Two bytes short of the 602-byte fixed part. The chunk cannot be read as a broadcast
    // extension, yet the chunk structure is sound, so saving is allowed.
    const Bytes shortBext = riff({chunk("bext", Bytes(600, 'x')), fmtChunk(), dataChunk()});
    // The last chunk claims 100000 bytes but has 10. The list stands before it, so its item still
    // loads, while a file save is refused.
    const Bytes pastTheEnd =
        riff({fmtChunk(), list("INFO", {chunk("INAM", text(std::string("Kept\0", 5)))}),
              dataChunk(), chunk("junk", Bytes(10, 0), 100000)});
    const Bytes listPastTheEnd = riff({fmtChunk(), dataChunk(), chunk("LIST", text("INFO"), 5000)});
    Bytes rf64NoDs64 = riff({fmtChunk(), dataChunk()});
    // Overwrites the ID alone, which makes the file claim 64-bit sizes without a ds64 chunk to
    // hold them.
    std::copy_n("RF64", 4, rf64NoDs64.begin());

    struct Case {
        std::string name;
        Bytes file;
        int save; // a file save's result
        std::vector<std::string> frames;
    };
    const std::vector<Case> cases = {
        {"bext shorter than its fixed part", shortBext, TWAVTag::kOk, {}},
        {"chunk size past the file", pastTheEnd, TWAVTag::kBadChunks, {"INAM=Kept"}},
        {"list size past the file", listPastTheEnd, TWAVTag::kBadChunks, {}},
        {"RF64 without ds64", rf64NoDs64, TWAVTag::kBadChunks, {}},
        {"no RIFF", text(std::string("RIFX\4\0\0\0WAVE", 12)), TWAVTag::kNotWave, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("damaged.wav");
        writeFile(path, c.file);
        TWAVTag tag;
        // The result is not checked, since several of these files are damaged. What matters is
        // which frames came through.
        tag.LoadFromFile(u(path));
        EXPECT_EQ(framesOf(tag), c.frames);
        tag.SetTextFrameText(u"INAM", u"New");
        EXPECT_EQ(tag.SaveToFile(u(path)), c.save);
        // A stream save calls any damage "no WAVE file".
        const Saved streamed = saveInto(tag, c.file);
        EXPECT_EQ(streamed.result, c.save == TWAVTag::kOk ? TWAVTag::kOk : TWAVTag::kNotWave);
        const Bytes after = readFile(path);
        if (c.save != TWAVTag::kOk) {
            EXPECT_EQ(after, c.file);
            EXPECT_EQ(streamed.bytes, c.file);
            continue;
        }
        // A file save and a stream save of the same tag must agree byte for byte, although they
        // report damage with different codes.
        EXPECT_EQ(after, streamed.bytes);
        EXPECT_EQ(bodyOf(after, "data"), samples(400));
        TWAVTag back;
        EXPECT_EQ(framesOf(loaded(back, after)), std::vector<std::string>{"INAM=New"});
        // The short bext was not carried over as an unknown chunk either: the saved file has no
        // broadcast extension to load.
        EXPECT_FALSE(back.BEXT.Loaded);
    }
    // Every case writes to the same name, so exactly one entry may remain, after successful and
    // refused saves alike.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file is left behind";
}

TEST(WavSave, FileSavesAreStableAndRefusedOnesChangeNothing) {
    TempDir dir;
    const std::string path = dir.file("song.wav");
    const Bytes original =
        riff({fmtChunk(), list("INFO", {chunk("IART", text(std::string("Old\0", 4)))}), dataChunk(),
              chunk("junk", Bytes(5, 2))});
    writeFile(path, original);
    ::chmod(path.c_str(), 0640);
    TWAVTag tag;
    ASSERT_EQ(tag.LoadFromFile(u(path)), TWAVTag::kOk);
    tag.SetTextFrameText(u"INAM", u"Title");
    tag.BEXT.SetDescription(u"Desc");
    ASSERT_EQ(tag.SaveToFile(u(path)), TWAVTag::kOk);
    const Bytes first = readFile(path);
    // The same object saves twice without loading in between, so its state must still match the
    // file it has just written.
    ASSERT_EQ(tag.SaveToFile(u(path)), TWAVTag::kOk);
    EXPECT_EQ(readFile(path), first);
    EXPECT_EQ(bodyOf(first, "data"), samples(400));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type. The file must still have the
    // 0640 it was given above, so a save may not leave it with default permissions.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Loaded and saved again by another object: the same bytes.
    TWAVTag other;
    ASSERT_EQ(other.LoadFromFile(u(path)), TWAVTag::kOk);
    EXPECT_EQ(framesOf(other), (std::vector<std::string>{"IART=Old", "INAM=Title"}));
    ASSERT_EQ(other.SaveToFile(u(path)), TWAVTag::kOk);
    EXPECT_EQ(readFile(path), first);

    // A file that would outgrow RIFF's 32-bit size: sparse, so it takes no
    // room on the disk.
    const std::string large = dir.file("large.wav");
    // Leaves room for only 255 more bytes before the 32-bit size would overflow.
    const uint32_t riffSize = 0xFFFFFF00u;
    Bytes head = riff({fmtChunk()});
    append(head, text("data"));
    // `head` is 40 bytes here, and the 4 accounts for the size field being written, so the data
    // body starts at 44 and reaches exactly to the end of the file at `riffSize + 8`.
    put32(head, riffSize + 8 - static_cast<uint32_t>(head.size()) - 4);
    for (size_t i = 0; i < 4; ++i)
        head[4 + i] = static_cast<uint8_t>(riffSize >> (8 * i));
    writeFile(large, head);
    // Extends the file to its full length without writing; the added range reads as zeros.
    ASSERT_EQ(::truncate(large.c_str(), static_cast<off_t>(riffSize) + 8), 0);
    TWAVTag big;
    // The list takes 8 + 4 + 8 + 301 + 1 = 322 bytes, more than the 255 that are left, so the save
    // has to be refused.
    big.SetTextFrameText(u"ICMT", std::u16string(300, u'x'));
    EXPECT_EQ(big.SaveToFile(u(large)), TWAVTag::kRiffTooLarge);
    ASSERT_EQ(::stat(large.c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), uint64_t{riffSize} + 8);
    // Length and header are compared instead of the whole file, which is almost 4 GiB. A save that
    // had begun rewriting would show in one of them.
    Bytes start(head.size());
    std::ifstream in(large, std::ios::binary);
    in.read(reinterpret_cast<char*>(start.data()), static_cast<std::streamsize>(start.size()));
    EXPECT_EQ(start, head);

    // A file that is not there gets a WAVE of the text chunks.
    const std::string fresh = dir.file("fresh.wav");
    TWAVTag created;
    created.SetTextFrameText(u"INAM", u"T");
    ASSERT_EQ(created.SaveToFile(u(fresh)), TWAVTag::kOk);
    Bytes info = text("INFOINAM");
    put32(info, 2);
    append(info, text(std::string("T\0", 2)));
    EXPECT_EQ(readFile(fresh), riff({chunk("LIST", info)}));
}

TEST(WavSave, PreserveFileDateTime) {
    TempDir dir;
    for (const bool preserve : {false, true}) {
        SCOPED_TRACE(preserve);
        const std::string path = dir.file("dated.wav");
        writeFile(path, riff({fmtChunk(), dataChunk()}));
        // Access and modification time, both set far in the past so that the time of a fresh write
        // cannot be mistaken for it.
        const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
        TWAVTag tag;
        tag.PreserveFileDateTime = preserve;
        tag.SetTextFrameText(u"INAM", u"T");
        ASSERT_EQ(tag.SaveToFile(u(path)), TWAVTag::kOk);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // Compared with the flag itself, so both directions are tested: with `preserve` the old
        // time must remain, without it the time must have moved on.
        EXPECT_EQ(st.st_mtim.tv_sec == 1000000000, preserve);
    }
}

TEST(WavSave, ContainerFieldsBecomeInfoItemsAndChunks) {
    TTags tags;
    // The values are chosen for conversion: two artists become one item, number and total share
    // one, an unknown name is left out and a number that cannot be parsed becomes 0. The time
    // reference is 2^32 + 5, and "MRK  1000" is a four-character usage, a space and the value.
    const std::pair<std::u16string, std::u16string> fields[] = {
        {u"TITLE", u"Song"},
        {u"ARTIST", u"Ann"},
        {u"ARTIST", u"Bob"},
        {u"COPYRIGHT", u"(c) Us"},
        {u"ALBUM", u"Record"},
        {u"TRACKNUMBER", u"3"},
        {u"TOTALTRACKS", u"12"},
        {u"NOSUCHFIELD", u"left out"},
        {u"COMMENT", u""},
        {u"BEXT Description", u"Desc"},
        {u"BEXT TimeReference", u"4294967301"},
        {u"BEXT LoudnessValue", u"-2300"},
        {u"BEXT MaxTruePeakLevel", u"40000"}, // no 16-bit number: 0
        {u"BEXT UMID", u"06 0A"},
        {u"CART Title", u"Cart"},
        {u"CART PostTimer1", u"MRK  1000"},
        {u"CART LevelReference", u"x"},
    };
    for (const auto& [name, value] : fields)
        tags.Add(name)->Value = value;
    tags.Add(u"TIPL")->SetAsList({u"producer=Ann", u"mixer=Bob"});
    // A file that has items of its own: those of the fields are replaced,
    // the others stay.
    const Bytes file =
        riff({fmtChunk(),
              list("INFO", {chunk("IALB", text("Old album")), chunk("ICMT", text("Old comment")),
                            chunk("IXYZ", text("Kept"))}),
              dataChunk()});
    TMemoryStream s{Bytes(file)};
    // Loads into the WAV tag alone, so the file's items are known to the save without becoming
    // container fields. That is what lets IXYZ survive.
    ASSERT_EQ(tags.WAVTag->LoadFromStream(s), TWAVTag::kOk);
    ASSERT_EQ(tags.SaveToStream(s, false, ttWAV), 0);

    TWAVTag back;
    loaded(back, s.Bytes());
    // Items kept from the file come first, then those of the fields. The old IALB gives way to
    // IPRD, which carries the album, and the empty COMMENT field removes the old ICMT.
    EXPECT_EQ(framesOf(back), (std::vector<std::string>{
                                  "IXYZ=Kept",
                                  "INAM=Song",
                                  "IART=Ann, Bob",
                                  "ICOP=(c) Us",
                                  "IPRD=Record",
                                  "ITRK=3/12",
                                  "TIPL=producer\r\nAnn\r\nmixer\r\nBob\r\n",
                              }));
    EXPECT_EQ(back.BEXT.Description(), u"Desc");
    EXPECT_EQ(back.BEXT.TimeReference(), 4294967301ULL);
    EXPECT_EQ(back.BEXT.BEXTChunk.LoudnessValue, -2300);
    EXPECT_EQ(back.BEXT.BEXTChunk.MaxTruePeakLevel, 0);
    EXPECT_EQ(back.BEXT.UMID().substr(0, 6), u"06 0A ");
    EXPECT_EQ(back.CART.Title(), u"Cart");
    EXPECT_EQ(back.CART.PostTimer(1).Value, 1000u);
    EXPECT_EQ(back.CART.PostTimer(1).Usage, (std::array<uint8_t, 4>{'M', 'R', 'K', ' '}));
    EXPECT_EQ(back.CART.LevelReference(), 0u);

    // What the container loads from it, it saves back byte for byte.
    TTags again;
    TMemoryStream copy{Bytes(s.Bytes())};
    ASSERT_EQ(again.LoadFromStream(copy, false), 0);
    // The item "3/12" is split again on loading, so the number comes back without the total.
    EXPECT_EQ(again.GetTag(u"TRACKNUMBER"), u"3");
    EXPECT_EQ(again.GetTag(u"COPYRIGHT"), u"(c) Us");
    ASSERT_EQ(again.SaveToStream(copy, false, ttWAV), 0);
    EXPECT_EQ(copy.Bytes(), s.Bytes());

    // A field deleted from the container goes from the file too.
    for (const char16_t* gone : {u"TITLE", u"TRACKNUMBER", u"BEXT Description", u"CART Title"})
        EXPECT_TRUE(again.Delete(gone)) << toUtf8(gone);
    // Saves into the stream that still holds the earlier values, so the deletions have to be
    // applied to existing content.
    ASSERT_EQ(again.SaveToStream(copy, false, ttWAV), 0);
    TWAVTag after;
    loaded(after, copy.Bytes());
    EXPECT_FALSE(after.FrameExists(u"INAM"));
    // The whole item goes once the track number is deleted, although TOTALTRACKS was not deleted
    // here.
    EXPECT_FALSE(after.FrameExists(u"ITRK"));
    EXPECT_TRUE(after.FrameExists(u"IART"));
    EXPECT_EQ(after.BEXT.Description(), u"");
    // The chunk itself stays: deleting one of its fields empties that field and leaves the others
    // as they were.
    EXPECT_EQ(after.BEXT.TimeReference(), 4294967301ULL);
    EXPECT_EQ(after.CART.Title(), u"");
}

// --- other programs read what we write, and we read what they wrote

namespace {

// Makes the input of the reader tests: one file with INFO items, a broadcast extension and a cart
// chunk. It works on a copy so that the fixture stays untagged, and checks that the samples are
// the same before and after.
std::string ourTaggedFile(const TempDir& dir) {
    const std::string source =
        fixture("plain-ffmpeg.wav", "ffmpeg -v error -f lavfi -i sine=frequency=440:duration=0.2 "
                                    "-ac 1 -fflags +bitexact -y \"$OUT\"");
    const std::string path = copyOf(source, dir, "ours.wav");
    TWAVTag tag;
    tag.LoadFromFile(u(path));
    tag.SetTextFrameText(u"INAM", u"Our Title");
    tag.SetTextFrameText(u"IART", u"Our Artist");
    tag.BEXT.SetDescription(u"Our description");
    tag.BEXT.SetOriginator(u"Klangor");
    tag.BEXT.SetOriginationDate(u"2024-05-06");
    tag.BEXT.SetOriginationTime(u"07:08:09");
    tag.BEXT.SetTimeReference(123456);
    tag.CART.SetTitle(u"Cart title");
    tag.CART.SetArtist(u"Cart artist");
    tag.CART.SetCutID(u"CUT42");
    EXPECT_EQ(tag.SaveToFile(u(path)), TWAVTag::kOk);
    EXPECT_EQ(bodyOf(readFile(path), "data"), bodyOf(readFile(source), "data"));
    return path;
}

} // namespace

TEST(WavSaveInterop, FfprobeReadsOurInfoItems) {
    if (!haveTool("ffprobe -version")) GTEST_SKIP() << "no ffprobe";
    TempDir dir;
    const std::string path = ourTaggedFile(dir);
    // The flat format prints one `key="value"` per line, so a search for the whole pair ties the
    // value to its field.
    const std::string out = capture("ffprobe -v error -show_format -of flat " + quote(path));
    EXPECT_NE(out.find("format.tags.title=\"Our Title\""), std::string::npos) << out;
    EXPECT_NE(out.find("format.tags.artist=\"Our Artist\""), std::string::npos) << out;
    // ffmpeg gives the broadcast extension's description as the comment
    // and its originator as the encoder.
    EXPECT_NE(out.find("format.tags.comment=\"Our description\""), std::string::npos) << out;
    EXPECT_NE(out.find("format.tags.encoded_by=\"Klangor\""), std::string::npos) << out;
    EXPECT_NE(out.find("format.tags.time_reference=\"123456\""), std::string::npos) << out;
}

TEST(WavSaveInterop, ExiftoolReadsInfoBroadcastAndCart) {
    if (!haveTool("exiftool -ver")) GTEST_SKIP() << "no exiftool";
    TempDir dir;
    const std::string path = ourTaggedFile(dir);
    const std::string out = capture("exiftool -j " + quote(path));
    // The date and time fields were set separately; exiftool joins them into one value with
    // colons. The version is 1 although none was set, because the save writes version 0 as 1.
    for (const char* expected :
         {"\"Title\": \"Our Title\"", "\"Artist\": \"Our Artist\"",
          "\"Description\": \"Our description\"", "\"Originator\": \"Klangor\"",
          "\"DateTimeOriginal\": \"2024:05:06 07:08:09\"", "\"TimeReference\": 123456",
          "\"BWFVersion\": 1"})
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
    // This exiftool does not name the cart fields; it shows the chunk's text
    // where it found it in the chunk structure.
    const std::string chunks = capture("exiftool -v2 " + quote(path));
    // No tag text was set, so the chunk is just its fixed part of 2048 bytes.
    EXPECT_NE(chunks.find("RIFF 'cart' chunk (2048 bytes of data)"), std::string::npos) << chunks;
    // The fields appear run together because the zeros that fill each one are not shown. "0101" is
    // the version the save supplies when none is set.
    EXPECT_NE(chunks.find("Unknown_cart = 0101Cart titleCart artistCUT42"), std::string::npos)
        << chunks;
}

TEST(WavSaveInterop, MediainfoReadsTheBroadcastExtension) {
    if (!haveTool("mediainfo --Version")) GTEST_SKIP() << "no mediainfo";
    TempDir dir;
    const std::string path = ourTaggedFile(dir);
    const std::string out = capture("mediainfo --Output=JSON " + quote(path));
    // The originator is mediainfo's producer.
    EXPECT_NE(out.find("\"Description\": \"Our description\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"Producer\": \"Klangor\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"Title\": \"Our Title\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"bext_Version\": \"1\""), std::string::npos) << out;
}

TEST(WavSaveInterop, FfmpegFilesKeepTheirValuesAndSamples) {
    if (!haveTool("ffmpeg -version")) GTEST_SKIP() << "no ffmpeg";
    TempDir dir;
    const std::string source =
        fixture("ffmpeg-bext.wav",
                "ffmpeg -v error -f lavfi -i sine=frequency=440:duration=0.2 -ac 1 -write_bext 1 "
                "-metadata title=Theirs -metadata description=\"Their description\" -metadata "
                "originator=Them -metadata origination_date=2023-02-03 -metadata "
                "origination_time=04:05:06 -metadata time_reference=98765 -y \"$OUT\"");
    // The copy is tagged while the fixture keeps ffmpeg's original bytes, which the last check
    // needs for comparison.
    const std::string path = copyOf(source, dir, "theirs.wav");
    TWAVTag tag;
    ASSERT_EQ(tag.LoadFromFile(u(path)), TWAVTag::kOk);
    EXPECT_EQ(tag.ReadFrameByNameAsText(u"INAM"), u"Theirs");
    EXPECT_EQ(tag.BEXT.Description(), u"Their description");
    EXPECT_EQ(tag.BEXT.Originator(), u"Them");
    EXPECT_EQ(tag.BEXT.OriginationDate(), u"2023-02-03");
    EXPECT_EQ(tag.BEXT.OriginationTime(), u"04:05:06");
    EXPECT_EQ(tag.BEXT.TimeReference(), 98765u);
    // One added item makes the save rewrite the list and the broadcast chunk, so the values ffmpeg
    // wrote must come through our load and save, not merely stay in place.
    tag.SetTextFrameText(u"IART", u"Added");
    ASSERT_EQ(tag.SaveToFile(u(path)), TWAVTag::kOk);

    TWAVTag back;
    ASSERT_EQ(back.LoadFromFile(u(path)), TWAVTag::kOk);
    EXPECT_EQ(back.ReadFrameByNameAsText(u"INAM"), u"Theirs");
    EXPECT_EQ(back.ReadFrameByNameAsText(u"IART"), u"Added");
    EXPECT_EQ(back.BEXT.Description(), u"Their description");
    EXPECT_EQ(back.BEXT.TimeReference(), 98765u);
    // Compares decoded audio rather than chunk bytes, so an outside program has to find the moved
    // data chunk and its format.
    EXPECT_EQ(ffmpegDecode(path, "s16le"), ffmpegDecode(source, "s16le"));
}
