// ID3v2 through the tag container: what independent readers see in the tags
// we write, what we read from tags they wrote, and the save paths.
#include "container/tags.hpp"
#include "id3v2/id3v2_chapters.hpp"

#include "tag_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

using namespace tags;
using namespace tag_testing;

namespace {

// Picture bytes that start like the formats they claim to be.
std::vector<uint8_t> fakeImage(uint8_t a, uint8_t b, size_t size) {
    // The size must be at least 2, as the two signature bytes are written without a check. The
    // rest is filler: the tests look at the signature, the length and the fields around the
    // picture.
    std::vector<uint8_t> bytes(size, 0x5A);
    bytes[0] = a;
    bytes[1] = b;
    return bytes;
}

void addPicture(TTags& t, const std::vector<uint8_t>& bytes, const char16_t* mime, uint32_t type,
                const char16_t* description) {
    // Goes through a stream because that is what AddCoverArt takes. Type and description are set
    // afterwards on the entry it returns.
    TMemoryStream s(bytes);
    TCoverArt* c = t.AddCoverArt(u"Cover", s, mime);
    c->CoverType = type;
    c->Description = description;
}

// The audio of an MP3 file: everything after its ID3v2 tag.
std::vector<uint8_t> audioBytes(const std::string& path) {
    std::vector<uint8_t> bytes = readFile(path);
    if (bytes.size() >= 10 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3') {
        // The tag size has 7 bits per byte and leaves out the 10-byte header. For a tag of 5000
        // bytes the last two bytes are 38 and 126: 38 * 128 + 126 + 10 = 5000. The size must not
        // exceed the file, since the erase below doesn't check. A file without the mark comes back
        // whole.
        const size_t size =
            (size_t{bytes[6]} << 21 | size_t{bytes[7]} << 14 | size_t{bytes[8]} << 7 | bytes[9]) +
            10;
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(size));
    }
    return bytes;
}

// Version and text encoding vary independently, so each version is written with both encodings.
struct WriteCase {
    const char* name;
    int version;
    bool utf8;
};

class ID3v2Written : public ::testing::TestWithParam<WriteCase> {};

// Fills the container with one field for each kind of mapping, saves it and compares the complete
// list mutagen reports. A missing, extra or altered frame fails, and so does a wrong version.
TEST_P(ID3v2Written, MutagenReadsEveryFrameWeWrote) {
    const WriteCase& c = GetParam();
    TempDir dir;
    const std::string mp3 = copyOf(plainMp3(), dir, "t.mp3");
    TTags t;
    t.ID3v2WriteUTF8Text = c.utf8;
    t.ID3v2Tag->MajorVersion = static_cast<uint8_t>(c.version);
    t.SetTag(u"TITLE", u"Tëst ✓ title");
    // Two entries of the same name have to end up as two values of one TPE1 frame, not as two
    // frames.
    t.Add(u"ARTIST")->Value = u"First";
    t.Add(u"ARTIST")->Value = u"Second";
    t.SetTag(u"ALBUM", u"Album");
    // Number and total are separate fields here but share one TRCK frame, written as 3/12. Reading
    // splits them again.
    t.SetTag(u"TRACKNUMBER", u"3");
    t.SetTag(u"TOTALTRACKS", u"12");
    t.SetTag(u"GENRE", u"Rock");
    TTag* comment = t.Add(u"COMMENT");
    comment->Value = u"A comment";
    comment->Language = u"deu";
    comment->Description = u"note";
    t.SetTag(u"LYRICS", u"la la");
    t.SetTag(u"MYKEY", u"my value"); // no frame of its own: TXXX
    TTag* link = t.Add(u"homepage");
    link->Value = u"http://example.com/";
    link->Description = u"homepage";
    // The type sends this field to a WXXX frame. MYKEY above sets none and ends up as TXXX.
    link->ExtTagType = ettWXXX;
    t.SetTag(u"ARTISTURL", u"http://artist.example/");
    // A list frame is held as one text with a name=value line per entry, each ended by CR LF, the
    // last one too. Reading has to give back the same form.
    t.SetTag(u"TIPL", u"producer=P. Roducer\r\nengineer=E. Ngineer\r\n");
    addPicture(t, fakeImage(0xFF, 0xD8, 300), u"image/jpeg", 3, u"front");
    addPicture(t, fakeImage(0x89, 0x50, 200), u"image/png", 4, u"back");
    ASSERT_EQ(t.SaveToFile(u(mp3), ttID3v2), 0);

    // The same frames are expected for all four cases; only the version line differs. The lyrics
    // were set without a language or description, so they appear with "eng" and an empty field.
    const std::vector<std::string> expected = {
        "v2." + std::to_string(c.version),
        "APIC|image/jpeg|3|front|300",
        "APIC|image/png|4|back|200",
        "COMM|deu|note|A comment",
        "TALB|Album",
        "TCON|Rock",
        "TIPL|producer=P. Roducer|engineer=E. Ngineer",
        "TIT2|Tëst ✓ title",
        "TPE1|First|Second",
        "TRCK|3/12",
        "TXXX|MYKEY|my value",
        "USLT|eng||la la",
        "WOAR|http://artist.example/",
        "WXXX|homepage|http://example.com/",
    };
    EXPECT_EQ(mutagenFrames(mp3), expected);

    // And we read back what we wrote.
    TTags back;
    ASSERT_EQ(back.LoadFromFile(u(mp3)), 0);
    EXPECT_EQ(back.GetTag(u"TITLE"), u"Tëst ✓ title");
    EXPECT_EQ(back.GetTag(u"ARTIST"), u"First\r\nSecond") << "several values, one field";
    EXPECT_EQ(back.GetTag(u"TRACKNUMBER"), u"3");
    EXPECT_EQ(back.GetTag(u"TOTALTRACKS"), u"12");
    EXPECT_EQ(back.GetTag(u"TIPL"), u"producer=P. Roducer\r\nengineer=E. Ngineer\r\n");
    // Has to be fatal: the next lines index the list and would read beyond it if a picture were
    // missing.
    ASSERT_EQ(back.CoverArtCount(), 2);
    EXPECT_EQ(back.CoverArts[0]->PictureFormat, tpfJPEG);
    EXPECT_EQ(back.CoverArts[1]->CoverType, 4u);
    EXPECT_EQ(back.Tag(u"COMMENT")->Language, u"deu");
}

INSTANTIATE_TEST_SUITE_P(Versions, ID3v2Written,
                         ::testing::Values(WriteCase{"v23_utf16", 3, false},
                                           WriteCase{"v24_utf16", 4, false},
                                           WriteCase{"v23_utf8", 3, true},
                                           WriteCase{"v24_utf8", 4, true}),
                         NameFromField());

// Lets three independent programs tag a copy of the same file and expects the same field values
// from each, apart from the track number's form and the picture.
TEST(ID3v2Read, TagsOtherToolsWroteLoadWithTheirValues) {
    TempDir dir;
    // eyeD3 wants a picture it recognises.
    const std::string cover =
        fixture("cover.jpg", "ffmpeg -v error -f lavfi -i color=red:s=16x16 -frames:v 1 \"$OUT\"");
    struct Row {
        const char* tool;
        std::string command; // %F the file
        bool picture;
        // eyeD3 pads the number to two digits. The text is expected back as stored, so its row
        // says 03.
        const char16_t* track = u"3"; // as the tool writes it
    } rows[] = {
        {"mid3v2",
         "mid3v2 -t Title -a Artist -A Album -T 3/12 -g Rock -c note:Comment:eng "
         "--TXXX MYKEY:myvalue %F",
         false},
        {"eyeD3",
         "eyeD3 -Q --to-v2.4 -t Title -a Artist -A Album -n 3 -N 12 -G Rock -c Comment "
         "--user-text-frame MYKEY:myvalue --add-image " +
             quote(cover) + ":FRONT_COVER %F",
         true, u"03"},
        {"ffmpeg",
         "ffmpeg -v error -y -i %F -c copy -id3v2_version 3 -metadata title=Title "
         "-metadata artist=Artist -metadata album=Album -metadata track=3/12 "
         "-metadata genre=Rock -metadata comment=Comment -metadata MYKEY=myvalue %F.tmp.mp3 "
         "&& mv %F.tmp.mp3 %F",
         false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.tool);
        const std::string mp3 = copyOf(plainMp3(), dir, std::string(r.tool) + ".mp3");
        std::string command = r.command;
        // Replaces each %F until none is left, which ends because the path itself doesn't contain
        // %F. In the ffmpeg row the quoted path is followed directly by .tmp.mp3, and the shell
        // joins the two into one name. That detour is needed because ffmpeg can't write to the
        // file it is reading.
        for (size_t at; (at = command.find("%F")) != std::string::npos;)
            command.replace(at, 2, quote(mp3));
        ASSERT_EQ(run(command + " >/dev/null 2>&1"), 0) << command;
        TTags t;
        ASSERT_EQ(t.LoadFromFile(u(mp3)), 0);
        EXPECT_EQ(t.GetTag(u"TITLE"), u"Title");
        EXPECT_EQ(t.GetTag(u"ARTIST"), u"Artist");
        EXPECT_EQ(t.GetTag(u"ALBUM"), u"Album");
        EXPECT_EQ(t.GetTag(u"TRACKNUMBER"), r.track);
        EXPECT_EQ(t.GetTag(u"TOTALTRACKS"), u"12");
        EXPECT_EQ(t.GetTag(u"GENRE"), u"Rock");
        EXPECT_EQ(t.GetTag(u"COMMENT"), u"Comment");
        EXPECT_EQ(t.GetTag(u"MYKEY"), u"myvalue");
        EXPECT_EQ(t.CoverArtCount(), r.picture ? 1 : 0);
        if (r.picture) {
            EXPECT_EQ(t.CoverArts[0]->Stream.Bytes(), readFile(cover));
            // 3 is the ID3v2 picture type for a front cover, which the command asked for by name.
            EXPECT_EQ(t.CoverArts[0]->CoverType, 3u);
        }
    }
}

// A tag of `frames` bytes of one TXXX frame plus `padding`, written by hand.
std::vector<uint8_t> handTag(size_t payload, size_t padding, int version = 3) {
    // The 10-byte frame header, then encoding 0, the description "k" and its terminator: 13 bytes
    // before the payload. With the tag header a tag comes to 23 + payload + padding bytes, which
    // callers use to hit an exact size.
    std::vector<uint8_t> frame = {'T', 'X', 'X', 'X', 0, 0, 0, 0, 0, 0, 0, 'k', 0};
    frame.resize(13 + payload, 'v');
    const size_t data = frame.size() - 10;
    // Writes the frame size as a plain 32-bit number, as version 2.3 has it. Version 2.4 uses 7
    // bits per byte, which looks the same only below 128.
    frame[4] = static_cast<uint8_t>(data >> 24);
    frame[5] = static_cast<uint8_t>(data >> 16);
    frame[6] = static_cast<uint8_t>(data >> 8);
    frame[7] = static_cast<uint8_t>(data);
    const size_t body = frame.size() + padding;
    std::vector<uint8_t> tag;
    tag.reserve(10 + body);
    // Unlike the frame's, the tag's size has 7 bits per byte, which is why the shifts go 21, 14,
    // 7, 0.
    for (uint8_t b : {uint8_t('I'), uint8_t('D'), uint8_t('3'), static_cast<uint8_t>(version),
                      uint8_t(0), uint8_t(0), static_cast<uint8_t>(body >> 21 & 0x7F),
                      static_cast<uint8_t>(body >> 14 & 0x7F),
                      static_cast<uint8_t>(body >> 7 & 0x7F), static_cast<uint8_t>(body & 0x7F)})
        tag.push_back(b);
    tag.insert(tag.end(), frame.begin(), frame.end());
    tag.resize(tag.size() + padding, 0);
    return tag;
}

// Covers the three outcomes for a tag that takes up 5000 bytes: a new one that fits, one that is
// too big, and one so small that too much padding would remain. The inode tells whether the file
// was written in place or replaced.
TEST(ID3v2Save, FitsInPlaceWithinThePaddingElseRewritesWithFreshPadding) {
    TempDir dir;
    const std::vector<uint8_t> audio = readFile(plainMp3());
    struct Row {
        const char* what;
        // The text after the two 10-byte headers, so 3000 - 20 makes a tag of 3000 bytes. Here
        // 2000 bytes of padding remain, which is allowed. A tag of 500 would leave 4500, more than
        // 4096, so the file is rewritten with 500 + 4096 = 4596.
        size_t newPayload; // bytes of the new tag's one frame
        bool inPlace;
        int64_t expectedTagSize;
    } rows[] = {
        // The old tag has 5000 bytes in all.
        {"3000 bytes fit: 2000 bytes of padding", 3000 - 20, true, 5000},
        {"9000 bytes don't: rewritten with 4096 bytes of padding", 9000 - 20, false, 9000 + 4096},
        {"a 500-byte tag would leave more than 4096 of padding", 500 - 20, false, 500 + 4096},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string mp3 = dir.file("t.mp3");
        // 23 bytes of headers and description plus the payload make exactly 5000, with no padding
        // of its own.
        std::vector<uint8_t> file = handTag(5000 - 23, 0);
        file.insert(file.end(), audio.begin(), audio.end());
        writeFile(mp3, file);
        struct stat before {};
        ::stat(mp3.c_str(), &before);

        TID3v2Tag tag;
        ASSERT_EQ(tag.LoadFromFile(u(mp3), true), 0);
        ASSERT_EQ(tag.Size, 5000u);
        // Keeps the encoding byte, the description and its terminator. These 3 bytes are part of
        // newPayload, hence the subtraction below.
        std::vector<uint8_t> data = {0, 'k', 0};
        data.insert(data.end(), r.newPayload - 3, 'w');
        tag.Frames[0]->SetDataBytes(data);
        ASSERT_EQ(tag.SaveToFile(u(mp3), true), 0);

        struct stat after {};
        ::stat(mp3.c_str(), &after);
        EXPECT_EQ(after.st_ino == before.st_ino, r.inPlace) << "in place keeps the file";
        TID3v2Tag back;
        ASSERT_EQ(back.LoadFromFile(u(mp3), true), 0);
        EXPECT_EQ(back.Size, static_cast<uint32_t>(r.expectedTagSize));
        EXPECT_EQ(audioBytes(mp3), audio) << "the audio is never touched";
        // The version line counts as one entry, the TXXX frame as the other.
        EXPECT_EQ(mutagenFrames(mp3).size(), 2u) << "one TXXX frame, readable";
        // Nothing else is left beside the file.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

TEST(ID3v2Save, SavingTwiceGivesTheSameBytesAndAnUntaggedFileGetsPadding) {
    TempDir dir;
    const std::string mp3 = copyOf(plainMp3(), dir, "t.mp3");
    TTags t;
    t.SetTag(u"TITLE", u"Once");
    ASSERT_EQ(t.SaveToFile(u(mp3), ttID3v2), 0);
    const std::vector<uint8_t> first = readFile(mp3);
    TID3v2Tag written;
    ASSERT_EQ(written.LoadFromFile(u(mp3), false), 0);
    EXPECT_EQ(written.MajorVersion, 3) << "a new tag is version 2.3";
    // Tag header 10, frame header 10, encoding 1, byte order mark 2, four UTF-16 characters 8,
    // terminator 2 and the padding: 4129 bytes.
    EXPECT_EQ(written.Size, 10u + 10 + 1 + 2 + 8 + 2 + 4096) << "TIT2 in UTF-16 and 4096 padding";
    ASSERT_EQ(t.SaveToFile(u(mp3), ttID3v2), 0);
    // The first save inserted the tag, the second finds one already there. Equal bytes mean the
    // padding is neither used up nor added a second time.
    EXPECT_EQ(readFile(mp3), first);
    EXPECT_EQ(audioBytes(mp3), readFile(plainMp3()));
}

TEST(ID3v2Save, TheRewriteKeepsLinksAndPermissionsAndRefusesWhatItCantWrite) {
    TempDir dir;
    const std::string real = copyOf(plainMp3(), dir, "real.mp3");
    const std::string link = dir.file("link.mp3");
    std::filesystem::create_symlink(real, link);
    ::chmod(real.c_str(), 0640);
    TTags t;
    t.SetTag(u"TITLE", u"Through a link");
    ASSERT_EQ(t.SaveToFile(u(link), ttID3v2), 0);
    // Replacing the file under the name that was given would put a regular file where the link was
    // and leave the real file untagged. The rewrite has to work on the link's target.
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link stays a link";
    struct stat st {};
    ::stat(real.c_str(), &st);
    // The mask drops the file type and keeps the permission bits. A newly created file would have
    // its own mode, so a rewrite must carry the old one over.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    TTags back;
    back.LoadFromFile(u(real));
    EXPECT_EQ(back.GetTag(u"TITLE"), u"Through a link");

    // A tag that can't be described by the 28-bit size field is refused and
    // the file stays as it was.
    const std::string untagged = copyOf(plainMp3(), dir, "untagged.mp3");
    TID3v2Tag huge;
    // 0x0FFFFFFF is the largest number 28 bits can hold, so the padding alone uses up the whole
    // range and the frame takes the sum past it.
    huge.PaddingToWrite = 0x0FFFFFFF; // with any frame, past the limit
    huge.SetUnicodeText(MakeFrameID("TIT2"), u"x");
    EXPECT_EQ(huge.SaveToFile(u(untagged), false), TID3v2Tag::kWriteFailed);
    EXPECT_EQ(readFile(untagged), readFile(plainMp3()));

    TID3v2Tag empty;
    // A tag without frames gets a result code of its own, and the file must not receive an empty
    // tag.
    EXPECT_EQ(empty.SaveToFile(u(untagged), false), TID3v2Tag::kNoFrames);
    EXPECT_EQ(readFile(untagged), readFile(plainMp3()));
}

TEST(ID3v2Load, OlderVersionsQuirksAndGenreReferences) {
    TempDir dir;
    // ID3v2.2: three-letter frames, converted; an unknown one is dropped on save.
    std::vector<uint8_t> v22 = {'I', 'D', '3', 2, 0, 0, 0, 0, 0, 0};
    // A version 2.2 frame header has 6 bytes: three letters and a three-byte size, without flags.
    // The top size byte is fixed at 0, so the data must stay under 64 KiB.
    auto frame22 = [&](const char* id, const std::vector<uint8_t>& data) {
        v22.insert(v22.end(), id, id + 3);
        v22.push_back(0);
        v22.push_back(static_cast<uint8_t>(data.size() >> 8));
        v22.push_back(static_cast<uint8_t>(data.size()));
        v22.insert(v22.end(), data.begin(), data.end());
    };
    frame22("TT2", {0, 'O', 'l', 'd'});
    frame22("TCO", {0, '(', '1', '7', ')', 'R', 'o', 'c', 'k'});
    frame22("ZZZ", {1, 2, 3});
    // The three frames take 10 + 15 + 9 = 34 bytes. Only the two low size bytes are filled in, 7
    // bits each, which is enough below 16384.
    const size_t body = v22.size() - 10;
    v22[9] = static_cast<uint8_t>(body & 0x7F);
    v22[8] = static_cast<uint8_t>(body >> 7);
    const std::vector<uint8_t> audio = readFile(plainMp3());
    v22.insert(v22.end(), audio.begin(), audio.end());
    const std::string mp3 = dir.file("v22.mp3");
    writeFile(mp3, v22);

    TTags t;
    ASSERT_EQ(t.LoadFromFile(u(mp3)), 0);
    EXPECT_EQ(t.GetTag(u"TITLE"), u"Old");
    EXPECT_EQ(t.GetTag(u"GENRE"), u"Rock");
    ASSERT_EQ(t.SaveToFile(u(mp3), ttID3v2), 0);
    const std::vector<std::string> frames = mutagenFrames(mp3);
    // The whole list is compared, so the unknown ZZZ frame must be gone and the other two must
    // have their four-letter names. The genre number 17 is gone as well, leaving the text.
    EXPECT_EQ(frames, (std::vector<std::string>{"v2.3", "TCON|Rock", "TIT2|Old"}));

    // A wrong extended-header flag with a frame right behind it.
    std::vector<uint8_t> flagged = handTag(4, 0, 3);
    // 0x40 announces an extended header, but the next four bytes are "TXXX". Taken as a size they
    // would be 0x54585858, far more than the tag holds, so the frames have to be read from there
    // instead.
    flagged[5] = 0x40;
    TID3v2Tag tag;
    TMemoryStream s(flagged);
    ASSERT_EQ(tag.LoadFromStream(s, false), 0);
    EXPECT_EQ(tag.FrameCount(), 1);

    // Covers the forms of a version 2.3 genre: a number with its own text, two numbers in a row,
    // the codes RX and CR, a doubled bracket that stands for a real one, and plain text.
    struct Genre {
        const char16_t* stored;
        const char16_t* loaded;
    } genres[] = {{u"(17)Rock", u"Rock"},
                  {u"(4)(9)", u"Disco Metal"},
                  {u"(RX)(CR)", u"Remix Cover"},
                  {u"((name)", u"(name)"},
                  {u"Plain", u"Plain"}};
    for (const Genre& g : genres) {
        TTags one;
        one.ID3v2Tag->SetUnicodeText(MakeFrameID("TCON"), g.stored);
        // The frame was set by hand and no file was read, so the tag is marked as loaded before
        // LoadTags turns its frames into fields.
        one.ID3v2Tag->Loaded = true;
        one.LoadTags();
        EXPECT_EQ(one.GetTag(u"GENRE"), g.loaded);
    }
}

// Gives one file an ID3v2 and an ID3v1 tag that disagree on the title and each have fields the
// other lacks, then checks the merge, the deletion and the saved result.
TEST(ID3v2Container, MergePriorityDeepDeleteAndTrackNumbers) {
    TempDir dir;
    const std::string mp3 = copyOf(plainMp3(), dir, "t.mp3");
    ASSERT_EQ(run("mid3v2 -t V2title -T 3/12 --TXXX iTunSMPB:0000 --TXXX ENCODERTOOL:x " +
                  quote(mp3) + " && eyeD3 -Q -1 -t V1title -a V1artist -G Jazz " + quote(mp3) +
                  " >/dev/null 2>&1"),
              0);
    TTags t;
    ASSERT_EQ(t.LoadFromFile(u(mp3)), 0);
    EXPECT_EQ(t.GetTag(u"TITLE"), u"V2title") << "ID3v2 over ID3v1";
    // The losing ID3v1 title must be dropped, not kept as a second entry of the same name.
    EXPECT_EQ(t.TypeCount(u"TITLE"), 1);
    EXPECT_EQ(t.GetTag(u"GENRE"), u"Jazz") << "a field only ID3v1 has stays";
    EXPECT_EQ(t.GetTag(u"ARTIST"), u"V1artist");
    EXPECT_EQ(t.Tag(u"iTunSMPB")->ExtTagType, ettTXXX);
    EXPECT_FALSE(t.Delete(u"no such field"));
    EXPECT_TRUE(t.Delete(u"iTunSMPB"));
    EXPECT_TRUE(t.Delete(u"ENCODERTOOL"));

    // The target is a fresh copy without tags, so what mutagen finds there can only come from the
    // container. A deleted field whose frame had survived in the ID3v2 tag would reappear here.
    const std::string out = copyOf(plainMp3(), dir, "out.mp3");
    ASSERT_EQ(t.SaveToFile(u(out), ttID3v2), 0);
    const std::vector<std::string> frames = mutagenFrames(out);
    for (const std::string& f : frames)
        EXPECT_EQ(f.find("iTunSMPB"), std::string::npos) << f;
    EXPECT_NE(std::find(frames.begin(), frames.end(), "TRCK|3/12"), frames.end());
    EXPECT_NE(std::find(frames.begin(), frames.end(), "TIT2|V2title"), frames.end());
}

// Each case gives a size that can't be true or can't be accepted, and checks both the result and
// what is kept of the data.
TEST(ID3v2Load, HostileSizesGiveResultsNotCrashes) {
    // A tag that claims 200 MB in a small file.
    std::vector<uint8_t> big = handTag(10, 0);
    // The top size byte counts units of 2^21, so 0x60 claims 96 * 2097152 = 201326592 bytes. The
    // tag really has 33.
    big[6] = 0x60;
    TMemoryStream s1(big);
    TID3v2Tag t1;
    EXPECT_EQ(t1.LoadFromStream(s1, true), 0);
    EXPECT_EQ(t1.FrameCount(), 1) << "the frames that are there";

    // A frame larger than the tag ends the list, keeping what came before.
    std::vector<uint8_t> overrun = handTag(10, 0);
    // The size field says 0x7F000000, over two billion bytes, with two bytes of data behind it.
    const std::vector<uint8_t> second = {'T', 'I', 'T', '2', 0x7F, 0, 0, 0, 0, 0, 1, 'x'};
    overrun.insert(overrun.end(), second.begin(), second.end());
    // The tag's own size is corrected to 45 - 10 = 35, which fits in one 7-bit byte. That leaves
    // the second frame's size as the only wrong one.
    overrun[9] = static_cast<uint8_t>(overrun.size() - 10);
    TMemoryStream s2(overrun);
    TID3v2Tag t2;
    EXPECT_EQ(t2.LoadFromStream(s2, false), 0);
    EXPECT_EQ(t2.FrameCount(), 1);
    EXPECT_TRUE(t2.Error);

    // A compressed frame that would inflate beyond the cap stays compressed.
    TID3v2Tag t3;
    const int i = t3.AddFrame("TIT2");
    // 65 MiB of zeros compress to a tiny fraction of that, so a small frame would grow enormously
    // when unpacked.
    t3.Frames[0]->SetDataBytes(std::vector<uint8_t>(65u << 20, 0));
    ASSERT_TRUE(t3.Frames[0]->Compress());
    const std::vector<uint8_t> packed = t3.Frames[0]->Data();
    EXPECT_FALSE(t3.DeCompressAllFrames());
    // A refused frame must keep its compressed bytes unchanged, neither emptied nor cut at the
    // cap.
    EXPECT_EQ(t3.Frames[static_cast<size_t>(i)]->Data(), packed);

    // A memory block shorter than the tag it starts: nothing read past it.
    TTags t4;
    // The buffer still claims about 200 MB, so the length passed in has to set the limit, not the
    // size in the header.
    EXPECT_EQ(t4.LoadFromMemory(big.data(), static_cast<int32_t>(big.size())), 0);
    EXPECT_EQ(t4.LoadFromMemory(nullptr, 10), 2);
}

} // namespace

namespace {

// Three features that change how frame data is stored: compression, unsynchronisation and frames
// nested inside other frames. Each is checked for the values that come out at the other end.
TEST(ID3v2Frames, CompressedUnsynchronisedAndChapterFramesSurviveBothWays) {
    TempDir dir;
    // Compressed frames of both versions: we write them, mutagen and we read them.
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        const std::string mp3 = copyOf(plainMp3(), dir, "c.mp3");
        TID3v2Tag tag;
        tag.MajorVersion = static_cast<uint8_t>(version);
        const int i = tag.SetUnicodeText(MakeFrameID("TIT2"), std::u16string(300, u'z'));
        ASSERT_TRUE(tag.Frames[static_cast<size_t>(i)]->Compress());
        ASSERT_EQ(tag.SaveToFile(u(mp3), false), 0);
        // Entry 0 is the version line, so the first frame is at 1.
        EXPECT_EQ(mutagenFrames(mp3)[1], "TIT2|" + std::string(300, 'z'));
        TTags t;
        ASSERT_EQ(t.LoadFromFile(u(mp3)), 0);
        EXPECT_EQ(t.GetTag(u"TITLE"), std::u16string(300, u'z'));
    }

    // An unsynchronised version 2.3 tag (its body holds FF 00 pairs).
    std::vector<uint8_t> frame = {'T', 'I', 'T', '2', 0, 0, 0, 5, 0, 0, 0, 0xFF, 0xE0, 'a', 'b'};
    // A zero goes between FF and E0 so that the pair can't be taken for the start of an MPEG
    // frame: FF E0 becomes FF 00 E0 and the 15 bytes become 16.
    std::vector<uint8_t> body = ApplyUnsynchronisation(frame);
    std::vector<uint8_t> tag = {'I',  'D', '3', 3, 0,
                                0x80, 0,   0,   0, static_cast<uint8_t>(body.size())};
    tag.insert(tag.end(), body.begin(), body.end());
    // Makes sure a byte was really inserted. Otherwise the tag would load correctly even without
    // the reversal this part is about.
    ASSERT_GT(body.size(), frame.size());
    TMemoryStream s(tag);
    TID3v2Tag unsync;
    ASSERT_EQ(unsync.LoadFromStream(s, false), 0);
    ASSERT_EQ(unsync.FrameCount(), 1);
    EXPECT_EQ(unsync.Frames[0]->Data(), (std::vector<uint8_t>{0, 0xFF, 0xE0, 'a', 'b'}));
    EXPECT_TRUE(unsync.WasUnsynchronised);

    // Chapters written by mutagen pass through our load and save unchanged.
    const std::string src = copyOf(plainMp3(), dir, "chapters.mp3");
    const std::string script = R"PY(
import sys
from mutagen.id3 import ID3, CHAP, CTOC, TIT2, CTOCFlags
t = ID3()
t.add(CTOC(element_id='toc', flags=CTOCFlags.TOP_LEVEL | CTOCFlags.ORDERED,
           child_element_ids=['ch1', 'ch2'], sub_frames=[TIT2(encoding=3, text='Contents')]))
t.add(CHAP(element_id='ch1', start_time=0, end_time=500, sub_frames=[TIT2(encoding=3, text='One')]))
t.add(CHAP(element_id='ch2', start_time=500, end_time=1000, sub_frames=[TIT2(encoding=3, text='Two')]))
t.add(TIT2(encoding=3, text='Book'))
t.save(sys.argv[1], v2_version=4)
)PY";
    ASSERT_EQ(run("/usr/bin/python3 -c " + quote(script) + " " + quote(src)), 0);
    TTags t;
    ASSERT_EQ(t.LoadFromFile(u(src)), 0);
    int chapters = 0;
    // Chapter and contents frames are classes of their own behind the common frame type, so the
    // cast picks them out and gives null for the rest. Their titles lie in a nested tag.
    for (const auto& f : t.ID3v2Tag->Frames) {
        if (auto* chap = dynamic_cast<TID3v2FrameCHAP*>(f.get())) {
            ++chapters;
            EXPECT_EQ(chap->SubFrames->GetUnicodeText(MakeFrameID("TIT2")),
                      chap->ElementID == u"ch1" ? u"One" : u"Two");
            EXPECT_EQ(chap->EndTime - chap->StartTime, 500u);
        }
        if (auto* toc = dynamic_cast<TID3v2FrameCTOC*>(f.get())) {
            EXPECT_TRUE(toc->TopLevelBit());
            EXPECT_EQ(toc->ChildElementIDs, (std::vector<std::u16string>{u"ch1", u"ch2"}));
        }
    }
    // The checks in the loop run only for frames that were recognised. Without this count,
    // chapters loaded as plain frames would pass unnoticed.
    EXPECT_EQ(chapters, 2);
    // Changes a field outside the chapters and saves to another file, so the nested frames have to
    // be written out again.
    t.SetTag(u"TITLE", u"Book, again");
    const std::string out = copyOf(plainMp3(), dir, "out.mp3");
    ASSERT_EQ(t.SaveToFile(u(out), ttID3v2), 0);
    // Sorted keys keep the output independent of frame order. A CHAP frame has no child ids and a
    // CTOC frame no start time, so the defaults print as empty text. That is where the blank at
    // the line ends and the double blank in the CTOC line come from.
    const std::string dump = R"PY(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1])
for k in sorted(t.keys()):
    f = t[k]
    if f.FrameID in ('CHAP', 'CTOC'):
        print(k, [str(s) for s in f.sub_frames.values()], getattr(f, 'start_time', ''),
              getattr(f, 'child_element_ids', ''))
    else:
        print(k, f)
)PY";
    EXPECT_EQ(capture("/usr/bin/python3 -c " + quote(dump) + " " + quote(out)),
              "CHAP:ch1 ['One'] 0 \n"
              "CHAP:ch2 ['Two'] 500 \n"
              "CTOC:toc ['Contents']  ['ch1', 'ch2']\n"
              "TIT2 Book, again\n");
}

} // namespace

namespace {

// Writes frames the container tests don't touch, one setter each, and compares them as mutagen
// splits them. They are then read back with the matching getters.
TEST(ID3v2Frames, RarerFramesAsMutagenReadsThem) {
    TempDir dir;
    const std::string mp3 = copyOf(plainMp3(), dir, "rare.mp3");
    TID3v2Tag tag;
    tag.MajorVersion = 4;
    const std::vector<uint8_t> id = {1, 2, 3, 4};
    tag.SetUFIDByOwnerIdentifier(u"http://musicbrainz.org", id);
    tag.SetGEOB(tag.AddFrame("GEOB"), {u"text/plain", u"notes.txt", u"Notes", {'h', 'i'}});
    tag.SetOWNE(tag.AddFrame("OWNE"), {u"EUR1.99", u"20240131", u"Shop ✓"});
    tag.SetUSER(tag.AddFrame("USER"), {u"deu", u"Nur privat"});
    tag.SetAENC(tag.AddFrame("AENC"), {u"owner@example", 10, 20, {9, 8}});
    tag.SetXMP("<x:xmpmeta/>");
    // -1 marks the seconds as not given, so the stored time stops at the minutes and must read
    // back as -1, not as 0.
    tag.SetTime(tag.AddFrame("TDRC"), {2024, 1, 31, 12, 30, -1});
    tag.SetTLEN(3000);
    ASSERT_EQ(tag.SaveToFile(u(mp3), false), 0);

    const std::string script = R"PY(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1])
u = t.getall('UFID')[0]; print('UFID', u.owner, list(u.data))
g = t.getall('GEOB')[0]; print('GEOB', g.mime, g.filename, g.desc, g.data)
o = t.getall('OWNE')[0]; print('OWNE', o.price, o.date, o.seller)
s = t.getall('USER')[0]; print('USER', s.lang, s.text)
a = t.getall('AENC')[0]; print('AENC', a.owner, a.preview_start, a.preview_length, list(a.data))
p = t.getall('PRIV')[0]; print('PRIV', p.owner, p.data)
print('TDRC', t['TDRC'].text[0], 'TLEN', t['TLEN'].text[0])
)PY";
    EXPECT_EQ(capture("/usr/bin/python3 -c " + quote(script) + " " + quote(mp3) + " 2>&1"),
              "UFID http://musicbrainz.org [1, 2, 3, 4]\n"
              "GEOB text/plain notes.txt Notes b'hi'\n"
              "OWNE EUR1.99 20240131 Shop ✓\n"
              "USER deu Nur privat\n"
              "AENC owner@example 10 20 [9, 8]\n"
              "PRIV XMP b'<x:xmpmeta/>'\n"
              "TDRC 2024-01-31 12:30 TLEN 3000\n"); // mutagen prints the T as a blank

    TID3v2Tag back;
    ASSERT_EQ(back.LoadFromFile(u(mp3), false), 0);
    // Frames are addressed by index: the lookup finds it and the getter decodes the frame. The
    // results are dereferenced directly, so a frame that wasn't found ends the test there instead
    // of giving a tidy failure.
    EXPECT_EQ(back.GetUFID(back.FindUFIDByOwnerIdentifier(u"http://musicbrainz.org"))->Identifier,
              id);
    EXPECT_EQ(back.GetGEOB(back.FrameExists(MakeFrameID("GEOB")))->FileName, u"notes.txt");
    EXPECT_EQ(back.GetOWNE(back.FrameExists(MakeFrameID("OWNE")))->Seller, u"Shop ✓");
    EXPECT_EQ(back.GetAENC(back.FrameExists(MakeFrameID("AENC")))->PreviewLength, 20);
    EXPECT_EQ(back.GetXMP(), std::optional<std::string>("<x:xmpmeta/>"));
    const auto time = back.GetTime(back.FrameExists(MakeFrameID("TDRC")));
    ASSERT_TRUE(time);
    EXPECT_EQ(time->Minute, 30);
    EXPECT_EQ(time->Second, -1);
    // Index 0 is the UFID frame, the first one added, so the refusal comes from the 65 bytes and
    // not from a wrong frame.
    EXPECT_FALSE(back.SetUFID(0, {u"o", std::vector<uint8_t>(65, 1)})) << "at most 64 bytes";
}

} // namespace

namespace {

TEST(ID3v2Container, ATotalInTrckReplacesAUserDefinedTotalAndTheWalkGoesOn) {
    TTags t;
    TID3v2Tag& id3 = *t.ID3v2Tag;
    // This frame has to come before TRCK, so the walk has already taken 10 as the total when it
    // meets the 12.
    id3.SetUnicodeTXXXByDescriptionMultiple(u"TOTALTRACKS", {u"10"});
    id3.SetUnicodeText(MakeFrameID("TRCK"), u"3/12");
    id3.SetUnicodeText(MakeFrameID("TIT2"), u"After the track");
    id3.Loaded = true;
    t.LoadTags();
    EXPECT_EQ(t.GetTag(u"TRACKNUMBER"), u"3");
    EXPECT_EQ(t.TypeCount(u"TOTALTRACKS"), 1);
    EXPECT_EQ(t.GetTag(u"TOTALTRACKS"), u"12");
    EXPECT_EQ(id3.FrameExists(MakeFrameID("TXXX")), -1) << "the old total's frame went with it";
    // The title comes after the frame that triggers the removal. Taking out the earlier TXXX frame
    // moves the later ones down by one, so a walk that kept its old index would step over this
    // one.
    EXPECT_EQ(t.GetTag(u"TITLE"), u"After the track");
}

} // namespace

namespace {

// One frame layout written through its setter and read back flat: the
// strings of the frame in order.
struct TextShape {
    const char* name;
    int (*write)(TID3v2Tag& tag, TextEncoding encoding); // the frame's index
    // Gives the strings in their order in the frame, so layouts as different as a comment and a
    // list compare against one plain vector.
    std::vector<std::u16string> (*read)(const TID3v2Tag& tag, int index);
    std::vector<std::u16string> expected;
    // 1 for layouts whose text follows the encoding byte, 4 for a comment, which has a
    // three-letter language in between. The byte order mark is looked for here.
    size_t firstString; // where the first string starts in the data
};

// Reuses the frame if there is one. The second write then replaces the first, where adding blindly
// would leave two frames.
int frameFor(TID3v2Tag& tag, const char* id) {
    const int index = tag.FrameExists(MakeFrameID(id));
    return index >= 0 ? index : tag.AddFrame(id);
}

const TextShape kTextShapes[] = {
    {"text",
     [](TID3v2Tag& tag, TextEncoding e) {
         const int i = frameFor(tag, "TPE1");
         // A refused write becomes -1, which the test catches before it uses the index.
         return tag.SetTextMultiple(i, {u"Fïrst", u"Second ✓"}, e) ? i : -1;
     },
     [](const TID3v2Tag& tag, int i) { return tag.GetUnicodeTextMultiple(i); },
     {u"Fïrst", u"Second ✓"},
     1},
    {"comment",
     [](TID3v2Tag& tag, TextEncoding e) {
         const int i = frameFor(tag, "COMM");
         return tag.SetContent(i, {u"deu", u"nöte", u"Ä comment ✓"}, e) ? i : -1;
     },
     [](const TID3v2Tag& tag, int i) {
         const auto c = tag.GetUnicodeContent(i);
         // An unreadable comment turns into an empty list, so it fails the comparison instead of
         // dereferencing nothing.
         return c ? std::vector<std::u16string>{c->Language, c->Description, c->Text}
                  : std::vector<std::u16string>{};
     },
     {u"deu", u"nöte", u"Ä comment ✓"},
     4},
    {"user text",
     [](TID3v2Tag& tag, TextEncoding e) {
         // Looks the frame up by its description, which the first write stored in the other
         // encoding. The match has to be made on decoded text, since the bytes differ.
         return tag.SetTXXXByDescriptionMultiple(u"MŸKEY", {u"öne", u"two ✓"}, e);
     },
     [](const TID3v2Tag& tag, int i) {
         std::u16string description;
         std::vector<std::u16string> values;
         tag.GetUnicodeUserDefinedTextInformationMultiple(i, description, values);
         values.insert(values.begin(), description);
         return values;
     },
     {u"MŸKEY", u"öne", u"two ✓"},
     1},
    {"user link",
     [](TID3v2Tag& tag, TextEncoding e) {
         return tag.SetUserDefinedURLLinkByDescription(u"hömepage ✓", u"http://exämple.com/", e);
     },
     [](const TID3v2Tag& tag, int i) {
         std::u16string description, url;
         tag.GetUnicodeUserDefinedURLLink(i, description, url);
         return std::vector<std::u16string>{description, url};
     },
     {u"hömepage ✓", u"http://exämple.com/"},
     1},
    {"list",
     [](TID3v2Tag& tag, TextEncoding e) {
         const int i = frameFor(tag, "TIPL");
         return tag.SetListFrame(i, {{u"producer", u"P. Rödücer"}, {u"mixer ✓", u"M"}}, e) ? i : -1;
     },
     [](const TID3v2Tag& tag, int i) {
         std::vector<std::u16string> flat;
         for (const auto& [role, name] : tag.GetUnicodeListFrame(i)) {
             flat.push_back(role);
             flat.push_back(name);
         }
         return flat;
     },
     {u"producer", u"P. Rödücer", u"mixer ✓", u"M"},
     1},
};

// Writes each layout twice into one tag, first in one encoding and then in the other, and does so
// in both directions. Index and frame count show that the second write replaced the first; the
// data bytes show that nothing of the old encoding is left.
TEST(ID3v2Frames, EveryTextLayoutWritesEitherEncodingOverTheOther) {
    const std::pair<TextEncoding, TextEncoding> kOrders[] = {
        {TextEncoding::UTF8, TextEncoding::Unicode}, {TextEncoding::Unicode, TextEncoding::UTF8}};
    for (const TextShape& shape : kTextShapes)
        for (const auto& [before, encoding] : kOrders) {
            SCOPED_TRACE(std::string(shape.name) +
                         (encoding == TextEncoding::UTF8 ? " UTF-8" : " UTF-16"));
            TID3v2Tag tag;
            // The frame is found again in the other encoding and rewritten in place.
            const int first = shape.write(tag, before);
            const int index = shape.write(tag, encoding);
            ASSERT_GE(index, 0);
            EXPECT_EQ(index, first);
            EXPECT_EQ(tag.FrameCount(), 1);
            const std::vector<uint8_t>& data = tag.FrameAt(index)->Data();
            ASSERT_FALSE(data.empty());
            // The first data byte names the encoding: 3 is UTF-8, 1 is UTF-16 with a byte order
            // mark.
            EXPECT_EQ(data[0], encoding == TextEncoding::UTF8 ? 3 : 1);
            EXPECT_EQ(shape.read(tag, index), shape.expected);
            // UTF-16 states its byte order up front; without the mark readers guess.
            const bool marked = data.size() > shape.firstString + 1 &&
                                data[shape.firstString] == 0xFF &&
                                data[shape.firstString + 1] == 0xFE;
            // Compared as equal, so it works both ways: UTF-16 needs the mark FF FE, and UTF-8
            // must not have it.
            EXPECT_EQ(marked, encoding == TextEncoding::Unicode);
        }
}

} // namespace
