// The tag container's own behaviour and the stream helpers under it.
#include "container/tags.hpp"
#include "streams/file_rewrite.hpp"
#include "streams/text_codec.hpp"

#include "tag_test_support.hpp"
#include "utf.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

using namespace tags;
using namespace tag_testing;

namespace {

// A memory stream that counts what reaches it, to see what a buffer absorbs.
class CountingStream final : public TStream {
public:
    explicit CountingStream(std::vector<uint8_t> bytes) : inner(std::move(bytes)) {}
    size_t Read(void* b, size_t n) override {
        ++reads;
        return inner.Read(b, n);
    }
    size_t Write(const void* b, size_t n) override {
        ++writes;
        return inner.Write(b, n);
    }
    // Seeks are passed on but not counted, so the tests can judge a buffer only by its reads and
    // writes.
    int64_t Seek(int64_t o, SeekOrigin origin) override { return inner.Seek(o, origin); }
    int64_t GetSize() override { return inner.GetSize(); }
    bool SetSize(int64_t s) override { return inner.SetSize(s); }
    // Public so that a test can look past the buffer at the bytes that really arrived.
    TMemoryStream inner;
    // These count calls, not bytes: one read of 1024 bytes adds 1.
    int reads = 0, writes = 0;
};

// Fills a pattern in which a shifted copy shows up. Since 7 is odd, the values repeat only after
// 256 bytes, so data read from a wrong offset differs unless it is off by a multiple of 256.
// Element 10 is 70, and element 37 is 259 cut to 3.
std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 7);
    return v;
}

// Each block wraps a fresh CountingStream, so its counts start at 0 and the blocks do not depend
// on each other. Inside a block the counts add up: 2 after the second read means that this read
// cost one call.
TEST(BufferedStream, SmallTransfersGoThroughTheBufferLargeOnesBypassIt) {
    const std::vector<uint8_t> data = counting(5000);
    {
        CountingStream s(data);
        TBufferedStream b(s);
        std::vector<uint8_t> got(1024);
        ASSERT_EQ(b.Read(got.data(), 1024), 1024u);
        EXPECT_EQ(s.reads, 1) << "1024 bytes: one refill";
        EXPECT_EQ(got, std::vector<uint8_t>(data.begin(), data.begin() + 1024));
        got.resize(1025);
        ASSERT_EQ(b.Read(got.data(), 1025), 1025u);
        EXPECT_EQ(s.reads, 2) << "1025 bytes: read directly";
        // The direct read has to go on at byte 1024, where the buffered one stopped. A bypass that
        // lost track of the logical position would return other bytes here.
        EXPECT_EQ(got, std::vector<uint8_t>(data.begin() + 1024, data.begin() + 2049));
    }
    {
        CountingStream s(data);
        TBufferedStream b(s);
        uint8_t x[100];
        b.Read(x, 100);
        EXPECT_EQ(b.Seek(10, SeekOrigin::Begin), 10);
        b.Read(x, 50);
        EXPECT_EQ(s.reads, 1) << "going back inside the buffer reads nothing";
        EXPECT_EQ(x[0], data[10]);
        EXPECT_EQ(b.Seek(100000, SeekOrigin::Begin), 5000) << "clamped to the end";
        // The step is taken from 5000, where the clamped seek before it ended, and would land at
        // -95000.
        EXPECT_EQ(b.Seek(-100000, SeekOrigin::Current), 0) << "clamped to the start";
    }
    {
        CountingStream s(data);
        TBufferedStream b(s);
        const uint8_t w[3] = {1, 2, 3};
        b.Seek(20, SeekOrigin::Begin);
        b.Write(w, 3);
        b.Seek(20, SeekOrigin::Begin);
        uint8_t r[3] = {};
        // There is no Flush between the write and this read, so the read has to see bytes that may
        // not have reached the inner stream yet.
        b.Read(r, 3);
        EXPECT_EQ(std::vector<uint8_t>(r, r + 3), std::vector<uint8_t>(w, w + 3));
        b.Seek(4998, SeekOrigin::Begin);
        b.Write(w, 3); // grows the stream by one byte
        // Asked before Flush, so the size must include bytes that the buffer may still hold: 4998
        // + 3 = 5001.
        EXPECT_EQ(b.GetSize(), 5001);
        EXPECT_TRUE(b.Flush());
        // Offset 21 holds the second of the three bytes written at 20. The pattern had 21 * 7 =
        // 147 there, so a 2 proves that Flush delivered the write.
        EXPECT_EQ(s.inner.Bytes()[21], 2);
        EXPECT_EQ(s.inner.GetSize(), 5001);
    }
    TReadMemoryStream ro(data.data(), data.size());
    // A refused write is reported by a count of 0 together with LastError, so callers have to
    // check the count.
    EXPECT_EQ(ro.Write(data.data(), 1), 0u);
    EXPECT_EQ(ro.LastError(), "TReadMemoryStream does not support Write().");
    EXPECT_FALSE(ro.SeekTo(-1)) << "no position before the start";
}

// Names match without regard to case throughout. SetTag changes the first match or adds a tag if
// there is none, while Add appends another tag even when the name is already present.
TEST(TagContainer, ListOperations) {
    TTags t;
    EXPECT_EQ(t.SetTag(u"Artist", u"A"), 0);
    t.Add(u"ARTIST")->Value = u"a";
    t.Add(u"artist")->Value = u"B";
    EXPECT_EQ(t.SetTag(u"artist", u"A2"), 0) << "the first of that name changes";
    EXPECT_EQ(t.Tags[1]->Value, u"a");
    t.SetTag(u"ARTIST", u"A");
    std::vector<std::u16string> list;
    EXPECT_TRUE(t.GetMultipleList(u"Artist", list));
    // Three tags give two values: "a" is dropped because it equals "A" apart from case, and the
    // order of the first occurrences is kept.
    EXPECT_EQ(list, (std::vector<std::u16string>{u"A", u"B"}));
    // Collapsing equal values happened only in the returned list; the three tags themselves are
    // still there.
    EXPECT_EQ(t.TypeCount(u"ARTIST"), 3);
    // Clear removes every tag of that name, whatever its case, and returns how many went.
    EXPECT_EQ(t.Clear(u"artist"), 3);
    EXPECT_EQ(t.Count(), 0);

    // SetList returns the index of the tag it filled. Each "name=value" entry is split at the
    // equals sign and stored as two lines, each ended by CR LF, and GetAsList joins the pairs
    // again.
    const int i = t.SetList(u"TIPL", {u"producer=P", u"mix=M"});
    EXPECT_EQ(t.Tags[static_cast<size_t>(i)]->Value, u"producer\r\nP\r\nmix\r\nM\r\n");
    // The vector still holds "A" and "B" from above, so the comparison also requires GetAsList to
    // replace the old contents instead of appending.
    t.Tags[static_cast<size_t>(i)]->GetAsList(list);
    EXPECT_EQ(list, (std::vector<std::u16string>{u"producer=P", u"mix=M"}));

    // An entry is split at its equals sign into name and value. One without the sign is not lost
    // but stored whole under the name given as the first argument.
    t.LoadNullTerminatedStrings(u"OGG TAG", {u"TITLE=T", u"no equals sign"});
    EXPECT_EQ(t.GetTag(u"TITLE"), u"T");
    EXPECT_EQ(t.GetTag(u"OGG TAG"), u"no equals sign");
    EXPECT_TRUE(t.Loaded);
    t.SetTag(u"EMPTY", u"");
    t.RemoveEmptyTags();
    // Exists returns an index, so 0 is a hit and -1 means that there is no such tag.
    EXPECT_EQ(t.Exists(u"EMPTY"), -1);
    // An index outside the list, past the end or negative, is answered with false and is no error
    // that stops the caller.
    EXPECT_FALSE(t.Delete(99));
    EXPECT_FALSE(t.Remove(-1));
}

TEST(TagContainer, PicturesFromFilesAndBytes) {
    TempDir dir;
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        const char16_t* mime;
        TTagPictureFormat format;
    } rows[] = {
        {"a.png", {0x89, 0x50, 0x4E, 0x47}, u"image/png", tpfPNG},
        {"a.jpg", {0xFF, 0xD8, 0xFF, 0xE0}, u"image/jpeg", tpfJPEG},
        {"a.tif", {'I', 'I', '*', 0}, u"image/tiff", tpfUnknown}, // no format from that MIME type
        {"a.bin", {1, 2, 3, 4}, u"", tpfUnknown},
    };
    TTags t;
    for (const Row& r : rows) {
        const std::string path = dir.file(r.name);
        writeFile(path, r.bytes);
        // The description is set to the bare file name, without the folder, and the stream
        // receives the file's bytes unchanged.
        TCoverArt* c = t.AddCoverArt(u"Cover", u(path));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->MIMEType, r.mime) << r.name;
        EXPECT_EQ(c->PictureFormat, r.format) << r.name;
        EXPECT_EQ(c->Description, u(r.name));
        EXPECT_EQ(c->Stream.Bytes(), r.bytes);
    }
    // A file that cannot be read gives a null pointer, which callers must test before they use the
    // picture.
    EXPECT_EQ(t.AddCoverArt(u"Cover", u(dir.file("missing.png"))), nullptr);
    // TIFF has two byte orders: "II*" with a trailing zero is little-endian, and "MM", zero, "*"
    // is big-endian.
    const uint8_t tiff[] = {'M', 'M', 0, '*'};
    EXPECT_EQ(PicturePointerType(tiff, 4), tpfTIFF);
    // Two bytes do not reach the "*" that identifies a TIFF, so the format stays unknown instead
    // of being concluded from "MM".
    EXPECT_EQ(PicturePointerType(tiff, 2), tpfUnknown);
    // For GIF, in contrast, the first two letters are enough.
    TMemoryStream gif(std::vector<uint8_t>{'G', 'I'});
    EXPECT_EQ(PictureStreamType(&gif), tpfGIF);
    // The lookup ignores case; 3 is the ID3v2 picture type for the front cover.
    EXPECT_EQ(PictureTypeFromName(u"cover (FRONT)"), 3u);
    EXPECT_EQ(PictureFormatFromMIMEType(u"IMAGE/JPG"), tpfJPEG);
}

TEST(TagContainer, ContentExtensionsAndResultCodes) {
    // A complete ID3v2.3 tag of 14 bytes: a 10-byte header whose size field says 4, then 4 zero
    // bytes. Detection has to skip it by that size to find the MPEG header at offset 14.
    const std::vector<uint8_t> id3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0};
    // Takes the head by value, so id3 itself stays as it is. The result is always 64 bytes long,
    // with zeros after the tail.
    auto with = [&](std::vector<uint8_t> head, std::initializer_list<uint8_t> tail) {
        head.insert(head.end(), tail);
        head.resize(64, 0);
        return head;
    };
    // An Ogg page header has 27 bytes, and byte 26 gives the number of segments. With one segment
    // the table takes one more byte, so the packet, and with it "OpusHead", starts at 28.
    std::vector<uint8_t> oggOpus(28 + 8, 0);
    std::memcpy(oggOpus.data(), "OggS", 4);
    oggOpus[26] = 1;
    std::memcpy(oggOpus.data() + 28, "OpusHead", 8);
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        int content;
    } rows[] = {
        {"MPEG after an ID3v2 tag", with(id3, {0xFF, 0xFB, 0x90}), actMPEG},
        {"MP4", with({0, 0, 0, 0x20, 'f', 't', 'y', 'p'}, {}), actMP4},
        {"RIFF", with({'R', 'I', 'F', 'F'}, {}), actRIFFWAVE},
        {"AIFC", with({'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'C'}, {}), actAIFC},
        {"Ogg Opus", oggOpus, actOggOpus},
        {"DSDIFF", with({'F', 'R', 'M', '8', 0, 0, 0, 0, 0, 0, 0, 0, 'D', 'S', 'D', ' '}, {}),
         actDSDIFF},
        {"noise", std::vector<uint8_t>(2000, 0x11), actUnknown},
    };
    for (const Row& r : rows) {
        TMemoryStream s(r.bytes);
        // Starting away from 0 checks two things: detection must look at the beginning of the
        // stream rather than at the current position, and it must return to 5 afterwards.
        s.Seek(5, SeekOrigin::Begin);
        EXPECT_EQ(AudioContentTypeOfStream(s), r.content) << r.what;
        EXPECT_EQ(s.Position(), 5) << "the position is kept";
    }
    // The extension is compared without regard to case and taken from the last path component
    // only, so the dot in "dir.mp3/noext" does not count. Unknown and absent extensions fall back
    // to APEv2.
    struct Ext {
        const char16_t* name;
        TTagTypes types;
    } exts[] = {{u"/a/b.WAV", TagTypeBit(ttID3v2) | TagTypeBit(ttWAV)},
                {u"x.flac", TagTypeBit(ttFlac)},
                {u"x.opus", TagTypeBit(ttOpusVorbis)},
                {u"x.m4a", TagTypeBit(ttMP4)},
                {u"x.mp3", TagTypeBit(ttID3v2)},
                {u"x.unknown", TagTypeBit(ttAPEv2)},
                {u"dir.mp3/noext", TagTypeBit(ttAPEv2)}};
    for (const Ext& e : exts)
        EXPECT_EQ(DefaultTagTypesForExtension(e.name), e.types);
    // Every format numbers its results in its own way, so a code means nothing without its mapper:
    // 11 becomes 14 for ID3v2 but 19 for MP4. 0xFFFF passes through the ID3v1 mapper unchanged and
    // is also what the APEv2 mapper returns for 12.
    struct Code {
        int (*map)(int);
        int module, container;
    } codes[] = {{MapID3v2Code, 2, 3},           {MapID3v2Code, 6, 7},
                 {MapID3v2Code, 11, 14},         {MapID3v1Code, 4, 6},
                 {MapID3v1Code, 0xFFFF, 0xFFFF}, {MapMP4Code, 11, 19},
                 {MapFlacCode, 9, 14},           {MapWMACode, 1, 2},
                 {MapOggCode, 10, 14},           {MapAPEv2Code, 12, 0xFFFF}};
    for (const Code& c : codes)
        EXPECT_EQ(c.map(c.module), c.container) << c.module;
}

TEST(TagContainer, SavingByTypeAndAutomatically) {
    TempDir dir;
    // ttNone saves nothing; the file time is still put back.
    const std::string none = copyOf(plainMp3(), dir, "none.mp3");
    // Access and modification time are set far into the past, so a write that did not restore them
    // would show as a current time.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, none.c_str(), old, 0);
    TTags t;
    t.SetTag(u"TITLE", u"T");
    t.PreserveFileDate = true;
    EXPECT_EQ(t.SaveToFile(u(none), ttNone), 0xFFFF);
    // A type that cannot be saved to this file gives the same code as ttNone, and the comparison
    // below shows that neither call changed a byte.
    EXPECT_EQ(t.SaveToFile(u(none), ttMP4Xtra), 0xFFFF);
    EXPECT_EQ(readFile(none), readFile(plainMp3()));
    // This save also prepares the next step: it gives the file the ID3v2 tag that is loaded from
    // it below.
    ASSERT_EQ(t.SaveToFile(u(none), ttID3v2), 0);
    struct stat st {};
    ::stat(none.c_str(), &st);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << "PreserveFileDate puts the time back";

    // Automatic, into the file that was loaded: its own formats, in place.
    TTags loaded;
    ASSERT_EQ(loaded.LoadFromFile(u(none)), 0);
    loaded.SetTag(u"TITLE", u"Changed");
    ASSERT_EQ(loaded.SaveToFile(u(none), ttAutomatic), 0);
    TTags back;
    back.LoadFromFile(u(none));
    EXPECT_EQ(back.GetTag(u"TITLE"), u"Changed");

    // Automatic, into another file: its content decides (MPEG: ID3v2, with
    // the source's TLEN dropped), else its extension.
    loaded.ID3v2Tag->SetUnicodeText(MakeFrameID("TLEN"), u"1000");
    // The extension .bin says nothing about MPEG, so the content has to decide here.
    const std::string other = copyOf(plainMp3(), dir, "other.bin");
    ASSERT_EQ(loaded.SaveToFile(u(other), ttAutomatic), 0);
    back.LoadFromFile(u(other));
    EXPECT_EQ(back.GetTag(u"TITLE"), u"Changed");
    // TLEN holds the length of the audio in milliseconds. It described the source file and would
    // be wrong for the audio of another one.
    EXPECT_EQ(back.ID3v2Tag->FrameExists(MakeFrameID("TLEN")), -1);

    const std::string zeros = dir.file("zeros.mp3");
    // Zeros match no known content, which leaves the choice to the extension.
    writeFile(zeros, std::vector<uint8_t>(3000, 0));
    EXPECT_EQ(loaded.SaveToFile(u(zeros), ttAutomatic), 0) << "by the .mp3 extension: ID3v2";
    // Still unknown after the save: the new tag in front is skipped, and what follows it is not
    // recognised as audio.
    EXPECT_EQ(AudioContentTypeOfFile(u(zeros)), actUnknown);
    back.LoadFromFile(u(zeros));
    EXPECT_EQ(back.GetTag(u"TITLE"), u"Changed");

    const std::string foreign = dir.file("zeros.xyz");
    writeFile(foreign, std::vector<uint8_t>(3000, 0));
    EXPECT_EQ(loaded.SaveToFile(u(foreign), ttAutomatic), 0) << "APEv2 by default";
    const std::vector<uint8_t> tagged = readFile(foreign);
    // An assertion rather than an expectation, because the range built below would run past the
    // end of a shorter file.
    ASSERT_GT(tagged.size(), 3000u);
    EXPECT_EQ(std::vector<uint8_t>(tagged.begin(), tagged.begin() + 3000),
              std::vector<uint8_t>(3000, 0))
        << "appended after what was there";
    back.LoadFromFile(u(foreign));
    EXPECT_TRUE(back.APEv2Tag->Loaded);
    EXPECT_EQ(back.GetTag(u"TITLE"), u"Changed");

    // A missing file and a folder give the same code, 5.
    EXPECT_EQ(back.LoadFromFile(u(dir.file("missing.mp3"))), 5);
    EXPECT_EQ(back.LoadFromFile(u(dir.path().string())), 5) << "a folder is no file";
}

} // namespace

namespace {

TEST(TagContainer, Id3v2SavesKeepEachVersionsDatesAndEveryComment) {
    TempDir dir;
    for (const int version : {3, 4}) {
        SCOPED_TRACE(version);
        const std::string mp3 = copyOf(plainMp3(), dir, "v" + std::to_string(version) + ".mp3");
        TTags t;
        // Has to be set before saving, since it selects the version, and with it the frames, that
        // the save writes.
        t.ID3v2Tag->MajorVersion = static_cast<uint8_t>(version);
        t.SetTag(u"RECORDINGDATE", u"2021-05-03T07:30");
        t.SetTag(u"ORIGINALRELEASEDATE", u"2019-01-02");
        // The descriptions differ because ID3v2 tells COMM frames of one language apart by them;
        // both comments must survive as frames of their own.
        for (const char16_t* description : {u"one", u"two"}) {
            TTag* comment = t.Add(u"COMMENT");
            comment->Value = description;
            comment->Description = description;
        }
        ASSERT_EQ(t.SaveToFile(u(mp3), ttID3v2), 0);
        // Read back through the ID3v2 class directly, so that the checks see the frames as stored
        // and not the container's common names.
        TID3v2Tag back;
        ASSERT_EQ(back.LoadFromFile(u(mp3), false), 0);
        EXPECT_EQ(back.FrameTypeCount(MakeFrameID("COMM")), 2);
        auto text = [&](const char* id) { return back.GetUnicodeText(MakeFrameID(id)); };
        if (version == 3) {
            // Version 2.3 has no TDRC or TDOR: year, day (DDMM), time (HHMM).
            EXPECT_EQ(text("TYER"), u"2021");
            // From 2021-05-03T07:30 the day comes before the month, giving 0305, and the time
            // loses its colon, giving 0730.
            EXPECT_EQ(text("TDAT"), u"0305");
            EXPECT_EQ(text("TIME"), u"0730");
            // Version 2.3 has room only for the original year, so the month and day of 2019-01-02
            // are not kept.
            EXPECT_EQ(text("TORY"), u"2019");
            EXPECT_EQ(back.FrameExists(MakeFrameID("TDRC")), -1);
            EXPECT_EQ(back.FrameExists(MakeFrameID("TDOR")), -1);
        } else {
            EXPECT_EQ(text("TDRC"), u"2021-05-03T07:30");
            EXPECT_EQ(text("TDOR"), u"2019-01-02");
            EXPECT_EQ(back.FrameExists(MakeFrameID("TYER")), -1);
        }
    }
    // A date that is no time stamp has no place but TDRC, and stays there.
    const std::string mp3 = copyOf(plainMp3(), dir, "text-date.mp3");
    TTags t;
    t.SetTag(u"RECORDINGDATE", u"c. 1970");
    ASSERT_EQ(t.SaveToFile(u(mp3), ttID3v2), 0);
    TID3v2Tag back;
    ASSERT_EQ(back.LoadFromFile(u(mp3), false), 0);
    EXPECT_EQ(back.GetUnicodeText(MakeFrameID("TDRC")), u"c. 1970");
    // The digits 1970 inside the text must not be picked out as a year.
    EXPECT_EQ(back.FrameExists(MakeFrameID("TYER")), -1);
}

TEST(SafeRewrite, AFailedRewriteLeavesTheOriginalAndNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir.file("song.mp3");
    writeFile(path, {1, 2, 3});
    EXPECT_EQ(RewriteFile(path,
                          [](TStream& out) {
                              const uint8_t half[] = {9, 9};
                              // The write runs first and must put its two bytes into the output;
                              // "&& false" then reports failure. So the rewrite has something half
                              // done to throw away.
                              return out.WriteExact(half, 2) && false; // fails midway
                          }),
              RewriteResult::FillFailed);
    EXPECT_EQ(readFile(path), (std::vector<uint8_t>{1, 2, 3}));
    // Counts the folder's entries: song.mp3 alone may remain.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_EQ(RewriteFile(path,
                          [](TStream& out) {
                              const uint8_t all[] = {7};
                              return out.WriteExact(all, 1);
                          }),
              RewriteResult::Ok);
    // The new content is shorter than the old, so this also shows that nothing of the former three
    // bytes is left behind it.
    EXPECT_EQ(readFile(path), (std::vector<uint8_t>{7}));

    // A pipe (or a device) is never replaced by a file.
    const std::string pipe = dir.file("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The callback succeeds, so the failure can come only from what the target is, not from
    // filling the copy.
    EXPECT_EQ(RewriteFile(pipe, [](TStream&) { return true; }), RewriteResult::ReplaceFailed);
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
    // song.mp3 and the pipe; the refused rewrite left no temporary file either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              2);
}

} // namespace

namespace {

// A malformed sequence becomes one U+FFFD as a whole, not one for each byte. C1 AB would decode to
// 1 * 64 + 0x2B = 0x6B, the letter k, which must be written in one byte. ED A0 80 would be U+D800,
// and F4 90 80 80 would be U+110000. After E2 the k is no continuation byte, so it is kept as
// text.
TEST(TextCodec, Utf8DecodingRejectsWhatIsNotACharacter) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::u16string text;
    } cases[] = {
        {{'a', 0xC3, 0xA9}, u"aé"},
        {{0xF0, 0x9F, 0x8E, 0xB5}, u"\U0001F3B5"},
        {{0xC1, 0xAB}, u"\uFFFD"},             // an overlong 'k'
        {{0xE0, 0x81, 0xAB}, u"\uFFFD"},       // the same in three bytes
        {{0xED, 0xA0, 0x80}, u"\uFFFD"},       // a surrogate
        {{0xF4, 0x90, 0x80, 0x80}, u"\uFFFD"}, // beyond U+10FFFF
        {{0xE2, 'k'}, u"\uFFFDk"},             // a broken sequence keeps the next byte
    };
    for (const Case& c : cases)
        EXPECT_EQ(fromUtf8(c.bytes), c.text) << c.bytes.size();
}

// File names on Linux are bytes and need not be valid UTF-8, yet must come back unchanged or the
// file cannot be opened again. Bytes that do not decode travel as lone low surrogates. U+100C0 is
// the pair D800 DCC0, whose second half looks like such an escape, so the way back has to check
// for a pair first.
TEST(TextCodec, FileNamesSurviveTheTripThroughUtf16) {
    const std::string names[] = {
        "/music/caf\xE9 (Latin-1).flac",            // a lone high byte
        "/music/\xED\xA0\x80/\xC1\xAB",             // an encoded surrogate, an overlong
        "/music/\xE2\x82",                          // cut short at the end
        "/music/Bj\xC3\xB6rk \xF0\x9F\x8E\xB5.mp3", // well-formed stays as text
    };
    for (const std::string& name : names)
        EXPECT_EQ(text::pathFromUtf16(text::pathToUtf16(name)), name) << name;
    // An undecodable byte is added to 0xDC00, so E9 becomes DCE9. Valid UTF-8 holds no surrogates,
    // so the escape cannot be confused with decoded text.
    EXPECT_EQ(text::pathToUtf16("caf\xE9"), u"caf\xDCE9");
    EXPECT_EQ(text::pathToUtf16("Bj\xC3\xB6rk"), u"Bj\u00F6rk");
    // A real pair ending in the escape range is a character, not a byte.
    EXPECT_EQ(text::pathFromUtf16(u"\U000100C0"), "\xF0\x90\x83\x80");
}

} // namespace
