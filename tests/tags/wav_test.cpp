// WAV chunk tags: INFO items, broadcast extension and cart chunks as ffmpeg
// and hand-built files hold them, RF64 sizes, damaged chunk structures, and
// the container's fields loaded from them.
#include "tag_test_support.hpp"
#include "wav_bytes.hpp"

#include "container/tags.hpp"
#include "streams/text_codec.hpp"
#include "wav/wav_tag.hpp"

#include <gtest/gtest.h>

using namespace tags;
using namespace tag_testing;
using namespace wav_bytes;

namespace {

// An INFO item as writers store it: text, terminating 0, pad byte.
Bytes item(const std::string& id, const std::string& value) {
    // The zero is added as a one-character string because a plain "\0" literal would append
    // nothing. It counts in the item's size: "Title" makes a value of 6 bytes.
    return chunk(id, text(value + std::string(1, '\0')));
}

// A fixed-size text field: the text, zero-filled.
void field(Bytes& out, const std::string& s, size_t size) {
    // The buffer starts zeroed and the copy stops at the smaller of the two lengths, so a long
    // text is cut and a text of full length has no zero after it: "2024-01-02" fills its 10 bytes
    // completely.
    Bytes f(size, 0);
    std::copy(s.begin(), s.begin() + static_cast<ptrdiff_t>(std::min(s.size(), size)), f.begin());
    append(out, f);
}

// Builds the body of a bext chunk: a fixed part of 602 bytes, then the coding history running to
// the chunk's end. With an empty history the body is exactly the fixed part, which is the shortest
// one the tests expect to be read.
Bytes bextBody(const std::string& description, uint16_t version, const std::string& history) {
    Bytes b;
    field(b, description, 256);
    field(b, "Orig", 32);
    field(b, "Ref", 32);
    field(b, "2024-01-02", 10);
    field(b, "03:04:05", 8);
    // Needs more than 32 bits, so a reader that dropped the upper half would return 5 instead of
    // 4294967301.
    put64(b, 0x100000005ULL);
    put16(b, version);
    for (int i = 0; i < 64; ++i)
        b.push_back(static_cast<uint8_t>(i == 0 ? 0x06 : i == 1 ? 0xAB : 0));
    // Negative values go in as two's complement: -2300 is stored as 63236 and has to be read back
    // as a signed 16-bit number.
    put16(b, static_cast<uint16_t>(-2300)); // loudness value: -23.00 LUFS
    put16(b, 500);
    put16(b, static_cast<uint16_t>(-100));
    put16(b, 0);
    put16(b, 0);
    // The fields so far take 422 bytes; the remaining 180 are zeros. The history must start at
    // byte 602, so a field added above has to leave this total alone.
    b.resize(602, 0);
    append(b, history);
    return b;
}

// Builds the body of a cart chunk: 2048 fixed bytes, the URL being the last 1024 of them, and then
// the tag text without a terminating zero. Offsets follow from the order of the calls, so no field
// can be moved or resized alone.
Bytes cartBody() {
    Bytes c;
    field(c, "0101", 4);
    for (const char* s : {"Cart title", "Cart artist", "CUT1", "Client", "Cat", "Class", "Out"})
        field(c, s, 64);
    field(c, "2024-01-01", 10);
    field(c, "00:00:00", 8);
    field(c, "2025-12-31", 10);
    field(c, "23:59:59", 8);
    field(c, "App", 64);
    field(c, "1.0", 64);
    field(c, "User", 64);
    put32(c, 32768);
    field(c, "MRK ", 4);
    put32(c, 1000);
    // One timer of 8 bytes (four characters and a 32-bit value) is written at byte 684. Growing to
    // 748 zeroes the other seven of the 64-byte timer block.
    c.resize(4 + 7 * 64 + 36 + 3 * 64 + 4 + 64, 0); // the other timers unused
    // Zeros from byte 748 to 1024, so that the URL field begins at 1024 and ends at 2048.
    c.resize(2048 - 1024, 0);
    field(c, "http://example.com/cut", 1024);
    append(c, "Tag text");
    return c;
}

// The stream gets its own copy of the bytes, so one const buffer can serve several loads. The
// result is the tag's load code, which callers compare with the constants of TWAVTag.
int loadBytes(TWAVTag& tag, const Bytes& bytes) {
    TMemoryStream s{Bytes(bytes)};
    return tag.LoadFromStream(s);
}

// "ID=text" for each frame.
std::vector<std::string> framesOf(const TWAVTag& tag) {
    // Keeps the order of tag.Frames, so comparing the lists checks the order of the items as well
    // as their text.
    std::vector<std::string> out;
    for (const auto& f : tag.Frames)
        out.push_back(toUtf8(f->Name) + "=" + toUtf8(f->GetAsText()));
    return out;
}

// Makes 0.2 seconds of a mono sine, which at the 44100 Hz default of ffmpeg's source is 8820
// samples; the tests below count on that number. The extra arguments stand after the input and so
// act as output options.
std::string ffmpegWav(const std::string& name, const std::string& args) {
    return fixture(name, "ffmpeg -v error -f lavfi -i sine=frequency=440:duration=0.2 -ac 1 " +
                             args + " -y \"$OUT\"");
}

// Shares its name with the byte writer above; the TTags argument selects this one.
std::string field(TTags& tags, const std::u16string& name) {
    return toUtf8(tags.GetTag(name));
}

} // namespace

TEST(WavTag, ReadsInfoItemsFfmpegWrote) {
    const std::string path = ffmpegWav("info.wav", "-metadata title=\"Café Song\" -metadata "
                                                   "artist=Someone -metadata album=Album "
                                                   "-metadata genre=Jazz -fflags +bitexact");
    TWAVTag tag;
    ASSERT_EQ(tag.LoadFromFile(u(path)), TWAVTag::kOk);
    EXPECT_TRUE(tag.Loaded);
    EXPECT_FALSE(tag.RF64);
    EXPECT_EQ(tag.ReadFrameByNameAsText(u"INAM"), u"Café Song");
    EXPECT_EQ(tag.ReadFrameByNameAsText(u"IART"), u"Someone");
    EXPECT_EQ(tag.ReadFrameByNameAsText(u"IPRD"), u"Album");
    EXPECT_EQ(tag.ReadFrameByNameAsText(u"IGNR"), u"Jazz");
    EXPECT_FALSE(tag.BEXT.Loaded);
    EXPECT_EQ(tag.Attributes.SamplesPerSec, 44100u);
    EXPECT_EQ(tag.Codec(), u"Windows PCM");
    EXPECT_EQ(tag.SampleCount, 8820u);
}

TEST(WavTag, ReadsTheBroadcastExtensionFfmpegWrote) {
    const std::string path =
        ffmpegWav("bext.wav", "-write_bext 1 -metadata description=\"A description\" -metadata "
                              "originator=Klangor -metadata originator_reference=REF123 "
                              "-metadata origination_date=2024-05-06 -metadata "
                              "origination_time=07:08:09 -metadata time_reference=123456789 "
                              "-metadata coding_history=A=PCM,F=44100");
    TWAVTag tag;
    ASSERT_EQ(tag.LoadFromFile(u(path)), TWAVTag::kOk);
    ASSERT_TRUE(tag.BEXT.Loaded);
    EXPECT_EQ(tag.BEXT.Description(), u"A description");
    EXPECT_EQ(tag.BEXT.Originator(), u"Klangor");
    EXPECT_EQ(tag.BEXT.OriginatorReference(), u"REF123");
    EXPECT_EQ(tag.BEXT.OriginationDate(), u"2024-05-06");
    EXPECT_EQ(tag.BEXT.OriginationTime(), u"07:08:09");
    EXPECT_EQ(tag.BEXT.TimeReference(), 123456789u);
    // Any nonzero version passes, so the result does not depend on which one the installed ffmpeg
    // writes.
    EXPECT_NE(tag.BEXT.Version(), 0);
    EXPECT_EQ(tag.BEXT.CodingHistory(), u"A=PCM,F=44100");
}

// Having no tag is a result of its own and not a failed load: Loaded stays false, yet the audio
// format and the sample count (8000 Hz for 0.1 s, 800 samples) are filled in.
TEST(WavTag, AFileWithoutTextChunksHasNoTag) {
    const std::string path = fixture("plain.wav", "sox -R -n -r 8000 -c 1 -b 16 \"$OUT\" synth "
                                                  "0.1 sine 440");
    TWAVTag tag;
    EXPECT_EQ(tag.LoadFromFile(u(path)), TWAVTag::kNoTag);
    EXPECT_FALSE(tag.Loaded);
    EXPECT_EQ(tag.Attributes.Channels, 1);
    EXPECT_EQ(tag.SampleCount, 800u);
}

TEST(WavTag, ReadsRF64SizesFromDs64) {
    const std::string path = ffmpegWav("rf64.wav", "-rf64 always -metadata title=Big");
    TWAVTag tag;
    ASSERT_EQ(tag.LoadFromFile(u(path)), TWAVTag::kOk);
    EXPECT_TRUE(tag.RF64);
    EXPECT_EQ(tag.ReadFrameByNameAsText(u"INAM"), u"Big");
    // The data chunk's 32-bit size is all ones: its size comes from ds64.
    EXPECT_EQ(tag.SampleDataSize, 8820u * 2);
    // The samples are expected to run to the very end of the file, which checks start and size
    // together. 17640 bytes is even, so no pad byte follows them.
    EXPECT_EQ(tag.SampleDataStartPosition + static_cast<int64_t>(tag.SampleDataSize),
              static_cast<int64_t>(readFile(path).size()));
}

TEST(WavTag, ReadsOnlyInfoListsAndKeepsWhereTheOthersAre) {
    // The explicit length 7 keeps the zeros inside the literal, which would otherwise end the
    // string after its first byte.
    const Bytes labels = list("adtl", {chunk("labl", text(std::string("\1\0\0\0Cue", 7)))});
    TWAVTag tag;
    ASSERT_EQ(
        loadBytes(tag, riff({fmtChunk(), labels, list("INFO", {item("INAM", "T")}), dataChunk()})),
        TWAVTag::kOk);
    EXPECT_EQ(framesOf(tag), std::vector<std::string>{"INAM=T"});
    ASSERT_EQ(tag.Chunks.size(), 4u);
    EXPECT_EQ(std::string(tag.Chunks[1].ID.data(), 4), "LIST");
    // An offset points at the chunk's own header: 12 bytes for "RIFF", the size and "WAVE", then
    // the whole format chunk. The size in the next check leaves out the 8 header bytes.
    EXPECT_EQ(tag.Chunks[1].Offset, 12 + static_cast<int64_t>(fmtChunk().size()));
    EXPECT_EQ(tag.Chunks[1].Size, labels.size() - 8);
}

// The inputs that need byte-level work are built first, then a table pairs each file with its
// result. Damage costs what it touches; sound items before it, and in some cases after it, must
// still load.
TEST(WavTag, DamagedStructuresLoadWhatIsSound) {
    const Bytes info = list("INFO", {item("INAM", "Title"), item("IART", "Artist")});
    Bytes pastList = text("INFO");
    append(pastList, item("INAM", "Kept"));
    append(pastList, text("IART"));
    // The item claims 1000 bytes while 4 follow in the list. It has to be dropped without losing
    // the item before it.
    put32(pastList, 1000);
    append(pastList, text("Lost"));
    Bytes oddWithPad = text("INFO");
    append(oddWithPad, chunk("INAM", text(std::string("abcd", 5))));
    append(oddWithPad, item("IART", "Next"));
    // Written out by hand, without chunk(), to leave out the pad byte: five value bytes are
    // followed directly by the next ID. The reader has to find "IART" at the odd position here and
    // one byte later in the padded list.
    Bytes oddWithoutPad = text("INFO");
    append(oddWithoutPad, text("INAM"));
    put32(oddWithoutPad, 5);
    append(oddWithoutPad, text(std::string("abcd", 5)));
    append(oddWithoutPad, item("IART", "Next"));
    Bytes ds64;
    put64(ds64, 0); // RIFF size: filled in below
    put64(ds64, 4); // data size
    put64(ds64, 2); // sample count
    // The table gives the real size, 6, of the junk chunk whose own size field is all ones.
    // Without it the reader could not step over that chunk to the INFO list.
    put32(ds64, 1); // one table entry
    append(ds64, text("junk"));
    put64(ds64, 6);
    Bytes rf64Body = text("WAVE");
    append(rf64Body, chunk("ds64", ds64));
    append(rf64Body, chunk("junk", Bytes(6, 1), 0xFFFFFFFF));
    append(rf64Body, info);
    append(rf64Body, chunk("data", Bytes(4, 0), 0xFFFFFFFF));
    // Writes the RIFF size into ds64, low byte first. Index 12 is past "WAVE" (4) and the ds64
    // chunk's header (8). It runs after the last append because the value is the body's final
    // size.
    for (size_t i = 0; i < 8; ++i)
        rf64Body[4 + 8 + i] = static_cast<uint8_t>((rf64Body.size()) >> (8 * i));
    Bytes rf64 = text("RF64");
    put32(rf64, 0xFFFFFFFF);
    append(rf64, rf64Body);
    Bytes id3 = text("ID3");
    // The last four bytes give a tag size of 10, not counting the 10-byte header, so the resize to
    // 20 completes the tag and the RIFF data starts at byte 20.
    append(id3, Bytes{3, 0, 0, 0, 0, 0, 10});
    id3.resize(20, 0);
    append(id3, riff({info}));
    // An ordinary file with its first four bytes renamed. Its 32-bit sizes are still right, but
    // RF64 without ds64 is refused.
    Bytes rf64NoDs64 = riff({info});
    std::copy_n("RF64", 4, rf64NoDs64.begin());

    struct Case {
        std::string name;
        Bytes file;
        int result;
        std::vector<std::string> frames;
        bool bext;
    };
    // A bext of 600 bytes is two short of its fixed part and is ignored, leaving the result to the
    // other chunks: kOk beside an INFO list, kNoTag alone. A byte such as E9 that is not valid
    // UTF-8 is read as Windows-1252.
    const std::vector<Case> cases = {
        {"chunk size past the file after the list",
         riff({info, chunk("junk", Bytes(10, 0), 100000)}),
         TWAVTag::kOk,
         {"INAM=Title", "IART=Artist"},
         false},
        {"list size past the file",
         riff({chunk("LIST", text("INFOINAM"), 5000)}),
         TWAVTag::kBadChunks,
         {},
         false},
        {"bext shorter than its fixed part",
         riff({chunk("bext", Bytes(600, 'x')), info}),
         TWAVTag::kOk,
         {"INAM=Title", "IART=Artist"},
         false},
        {"short bext alone", riff({chunk("bext", Bytes(100, 'x'))}), TWAVTag::kNoTag, {}, false},
        {"odd item with its pad byte",
         riff({chunk("LIST", oddWithPad)}),
         TWAVTag::kOk,
         {"INAM=abcd", "IART=Next"},
         false},
        {"odd item without its pad byte",
         riff({chunk("LIST", oddWithoutPad)}),
         TWAVTag::kOk,
         {"INAM=abcd", "IART=Next"},
         false},
        {"item size past the list",
         riff({chunk("LIST", pastList)}),
         TWAVTag::kOk,
         {"INAM=Kept"},
         false},
        {"Windows-1252 text",
         riff({list("INFO", {item("INAM", "Caf\xE9")})}),
         TWAVTag::kOk,
         {"INAM=Café"},
         false},
        {"bext of the fixed part only",
         riff({chunk("bext", bextBody("D", 0, ""))}),
         TWAVTag::kOk,
         {},
         true},
        {"ID3v2 tag in front", id3, TWAVTag::kOk, {"INAM=Title", "IART=Artist"}, false},
        {"RF64 with a chunk size in the ds64 table",
         rf64,
         TWAVTag::kOk,
         {"INAM=Title", "IART=Artist"},
         false},
        {"RF64 without ds64", rf64NoDs64, TWAVTag::kBadChunks, {}, false},
        {"no RIFF", text(std::string("RIFX\4\0\0\0WAVE", 12)), TWAVTag::kNotWave, {}, false},
        {"AVI", text(std::string("RIFF\4\0\0\0AVI ", 12)), TWAVTag::kNotWave, {}, false},
        {"too short", text("RIFF"), TWAVTag::kNotWave, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TWAVTag tag;
        EXPECT_EQ(loadBytes(tag, c.file), c.result);
        EXPECT_EQ(framesOf(tag), c.frames);
        EXPECT_EQ(tag.BEXT.Loaded, c.bext);
        // Loaded has to agree with the result code, also when a bext chunk is all there is and the
        // list of frames is empty.
        EXPECT_EQ(tag.Loaded, c.result == TWAVTag::kOk);
    }
}

TEST(WavTag, BroadcastAndCartChunksInDetail) {
    TWAVTag tag;
    ASSERT_EQ(loadBytes(tag, riff({fmtChunk(), chunk("bext", bextBody("Desc", 2, "A=PCM\r\n")),
                                   chunk("cart", cartBody()), dataChunk()})),
              TWAVTag::kOk);
    EXPECT_EQ(tag.BEXT.TimeReference(), 0x100000005ULL);
    EXPECT_EQ(tag.BEXT.BEXTChunk.LoudnessValue, -2300);
    EXPECT_EQ(tag.BEXT.UMID().substr(0, 9), u"06 AB 00 ");
    // Each of the 64 bytes is two hex digits, with a space between neighbours: 64 * 3 - 1 = 191
    // characters.
    EXPECT_EQ(tag.BEXT.UMID().size(), 64u * 3 - 1);
    EXPECT_EQ(tag.CART.Title(), u"Cart title");
    EXPECT_EQ(tag.CART.EndTime(), u"23:59:59");
    EXPECT_EQ(tag.CART.LevelReference(), 32768u);
    EXPECT_EQ(tag.CART.PostTimer(0).Value, 1000u);
    EXPECT_EQ(tag.CART.URL(), u"http://example.com/cut");
    EXPECT_EQ(tag.CART.TagText(), u"Tag text");

    // The body holds the same UMID bytes as before, but in a version 0 chunk they do not count and
    // the text must be empty.
    TWAVTag version0;
    ASSERT_EQ(loadBytes(version0, riff({chunk("bext", bextBody("D", 0, ""))})), TWAVTag::kOk);
    EXPECT_EQ(version0.BEXT.UMID(), u"");
}

TEST(WavTag, ContainerFieldsFromATaggedWav) {
    TempDir dir;
    const std::string path = dir.file("tagged.wav");
    writeFile(path, riff({fmtChunk(),
                          list("INFO", {item("INAM", "Title"), item("ITRK", "3/12"),
                                        item("BCPR", "(c) Someone"), item("IPRD", "Album"),
                                        item("TIPL", "producer\r\nAnn\r\nmixer\r\nBob\r\n"),
                                        item("IXYZ", "unknown")}),
                          chunk("bext", bextBody("Desc", 1, "A=PCM")), chunk("cart", cartBody()),
                          dataChunk()}));
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(u(path)), 0);
    ASSERT_TRUE(tags.WAVTag->Loaded);
    // "3/12" is split into track and total. The loudness stays the stored integer, not -23.00. A
    // timer shows its four characters, a space and its value: "MRK " gives two spaces before 1000,
    // and an unused timer leaves " 0".
    const std::vector<std::pair<std::u16string, std::string>> expected = {
        {u"TITLE", "Title"},
        {u"TRACKNUMBER", "3"},
        {u"TOTALTRACKS", "12"},
        {u"COPYRIGHT", "(c) Someone"},
        {u"ALBUM", "Album"},
        {u"TIPL", "producer\r\nAnn\r\nmixer\r\nBob\r\n"},
        {u"BEXT Description", "Desc"},
        {u"BEXT TimeReference", "4294967301"},
        {u"BEXT Version", "1"},
        {u"BEXT LoudnessValue", "-2300"},
        {u"BEXT CodingHistory", "A=PCM"},
        {u"CART Version", "0101"},
        {u"CART Artist", "Cart artist"},
        {u"CART LevelReference", "32768"},
        {u"CART PostTimer0", "MRK  1000"},
        {u"CART PostTimer1", " 0"},
        {u"CART TagText", "Tag text"},
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(field(tags, name), value) << toUtf8(name);
    // An INFO item with no field name of its own is left out of the container; -1 means not found.
    EXPECT_EQ(tags.Exists(u"IXYZ"), -1);
}
