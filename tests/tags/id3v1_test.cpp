/*
 * Checks TID3v1Tag from both sides: tags it writes are compared byte by byte at fixed offsets, and
 * tags laid out by hand are loaded and compared field by field. Streams and plain memory serve the
 * tests of the 128-byte layout, while files in a temporary folder serve those of replacing, dating
 * and Lyrics3 blocks. The file tests put patterned or zero bytes in front as audio, then save,
 * read the raw file back and load it with a new tag object. A last test has mutagen read a written
 * tag, so that the class is not only measured against itself.
 */
#include "id3v1/id3v1_tag.hpp"
#include "streams/stream.hpp"
#include "streams/text_codec.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using tags::TID3v1Tag;
namespace fs = std::filesystem;

namespace {

// A folder of its own for each test, removed with its files.
class TempFolder {
public:
    // mkdtemp writes the chosen name over the six X's, so it needs the string's own writable
    // buffer. If it fails, path_ stays empty and the destructor has nothing to remove.
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "id3v1_test.XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempFolder() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// A file that can't be opened gives an empty vector rather than an error, so a missing file shows
// up as a size or content mismatch in the caller.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Opening this way truncates, so a test can write the same path again without leftovers from a
    // longer file.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::u16string u16path(const std::string& path) {
    // Each byte becomes one UTF-16 unit with no decoding, which is right for ASCII only.
    return std::u16string(path.begin(), path.end()); // temporary paths are ASCII
}

std::string textAt(const std::vector<uint8_t>& bytes, size_t offset, size_t size) {
    // The first test keeps the subtraction in the second from wrapping, and subtracting avoids an
    // overflow in offset + size. The marker text makes a file that is too short fail the
    // comparison instead of reading past its end.
    if (offset > bytes.size() || size > bytes.size() - offset) return "<out of range>";
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                       bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

// Bytes that stand in for the audio in front of a tag.
std::vector<uint8_t> audio(size_t size) {
    std::vector<uint8_t> bytes(size);
    // Gives 3, 10, 17 and so on, modulo 256. Neighbours always differ by 7, so the letters TAG
    // can't turn up in the sound by chance.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

// A 128-byte tag laid out by hand: `fields` are (offset, bytes) pairs.
std::vector<uint8_t> rawTag(std::initializer_list<std::pair<size_t, std::string>> fields) {
    // Bytes no field covers stay zero, which has a meaning of its own: a zero at 125 announces a
    // track at 126, and a zero at 127 is the genre Blues. The fields are not checked against the
    // 128 bytes, so offset plus length must stay within them.
    std::vector<uint8_t> tag(128, 0);
    tag[0] = 'T', tag[1] = 'A', tag[2] = 'G';
    for (const auto& [offset, bytes] : fields)
        std::copy(bytes.begin(), bytes.end(), tag.begin() + static_cast<std::ptrdiff_t>(offset));
    return tag;
}

} // namespace

TEST(ID3v1Tag, SaveThenLoadRoundTripsThroughAStream) {
    struct Case {
        const char* name;
        std::u16string title, comment;
        // The track handed to the save. It differs from loadedTrack where the comment leaves no
        // room for it.
        uint8_t track;
        std::u16string genre;
        // What the 128 bytes and a new load must hold.
        uint8_t genreByte;
        std::u16string loadedTitle, loadedComment, loadedGenre;
        uint8_t loadedTrack;
        const char* trackString;
    };
    const std::u16string comment30 = u"abcdefghijklmnopqrstuvwxyz0123";
    const std::u16string comment28 = u"abcdefghijklmnopqrstuvwxyz01";
    // The comment field covers bytes 97 to 126. Thirty characters fill it and the track is lost;
    // 28 end at byte 124, leaving 125 for the zero and 126 for the track. A genre given as a
    // number keeps its low byte, so 273 becomes 273 - 256 = 17, Rock. A name that isn't found,
    // "rock" included, becomes 12, Other, yet "Psychadelic" is accepted as 67 and loads with the
    // correct spelling.
    const Case cases[] = {
        {"30-byte comment leaves no room for the track", u"T", comment30, 7, u"Rock", 17, u"T",
         comment30, u"Rock", 0, ""},
        {"28-byte comment keeps the track", u"T", comment28, 7, u"Rock", 17, u"T", comment28,
         u"Rock", 7, "7"},
        {"Windows-1252 text", u"Café €", u"Über", 1, u"Rock", 17, u"Café €", u"Über", u"Rock", 1,
         "1"},
        {"long title is cut to its field", u"0123456789012345678901234567890123456789", u"", 0,
         u"Rock", 17, u"012345678901234567890123456789", u"", u"Rock", 0, ""},
        {"genre number", u"T", u"", 0, u"17", 17, u"T", u"", u"Rock", 0, ""},
        {"genre number above a byte", u"T", u"", 0, u"273", 17, u"T", u"", u"Rock", 0, ""},
        {"genre case matters", u"T", u"", 0, u"rock", 12, u"T", u"", u"Other", 0, ""},
        {"empty genre", u"T", u"", 0, u"", 12, u"T", u"", u"Other", 0, ""},
        {"misspelt genre", u"T", u"", 0, u"Psychadelic", 67, u"T", u"", u"Psychedelic", 0, ""},
        {"last genre", u"T", u"", 0, u"Psybient", 191, u"T", u"", u"Psybient", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TID3v1Tag tag;
        tag.Title = c.title;
        tag.Artist = u"Artist";
        tag.Album = u"Album";
        tag.Year = u"1999";
        tag.Comment = c.comment;
        tag.Track = c.track;
        tag.Genre = c.genre;
        tags::TMemoryStream stream;
        ASSERT_EQ(tag.SaveToStream(stream), TID3v1Tag::kOk);

        const std::vector<uint8_t>& bytes = stream.Bytes();
        ASSERT_EQ(bytes.size(), 128u);
        EXPECT_EQ(textAt(bytes, 0, 3), "TAG");
        // The year follows the marker and three 30-byte fields: 3 + 3 * 30 = 93.
        EXPECT_EQ(textAt(bytes, 93, 4), "1999");
        EXPECT_EQ(bytes[127], c.genreByte);
        // Tests the track that should load, not the one set: with the 30-byte comment these two
        // bytes hold its last characters.
        if (c.loadedTrack) { // ID3v1.1: a zero, then the track
            EXPECT_EQ(bytes[125], 0);
            EXPECT_EQ(bytes[126], c.loadedTrack);
        }

        TID3v1Tag loaded;
        // Loads from the same stream the save used, with no seek in between.
        ASSERT_EQ(loaded.LoadFromStream(stream), TID3v1Tag::kOk);
        EXPECT_TRUE(loaded.Loaded);
        EXPECT_EQ(loaded.Title, c.loadedTitle);
        EXPECT_EQ(loaded.Artist, u"Artist");
        EXPECT_EQ(loaded.Album, u"Album");
        EXPECT_EQ(loaded.Year, u"1999");
        EXPECT_EQ(loaded.Comment, c.loadedComment);
        EXPECT_EQ(loaded.Genre, c.loadedGenre);
        EXPECT_EQ(loaded.Track, c.loadedTrack);
        EXPECT_EQ(loaded.TrackString, tags::u16(c.trackString));
        // Revision1 tells that a track was found, so a tag without one counts as plain ID3v1.
        EXPECT_EQ(loaded.Revision1, c.loadedTrack != 0);
    }
}

TEST(ID3v1Tag, WindowsTextIsStoredAsCodePage1252) {
    TID3v1Tag tag;
    tag.Title = u"é€";
    tags::TMemoryStream ansi, lowByte;
    ASSERT_EQ(tag.SaveToStream(ansi), TID3v1Tag::kOk);
    tag.SetANSIText = false;
    ASSERT_EQ(tag.SaveToStream(lowByte), TID3v1Tag::kOk);
    // The explicit length keeps the trailing zero, at which a string built from the literal alone
    // would stop. That zero shows each character took one byte: the euro sign is 80 in code page
    // 1252.
    EXPECT_EQ(textAt(ansi.Bytes(), 3, 3), std::string("\xE9\x80\0", 3));
    EXPECT_EQ(textAt(lowByte.Bytes(), 3, 3), std::string("\xE9\xAC\0", 3)); // U+20AC's low byte
}

TEST(ID3v1Tag, LoadDecodesTextsTrackAndGenreBytes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ansi, trim, unknownGenreAsOther;
        std::u16string title, genre, trackString;
        uint8_t track;
    };
    const std::string spaced = "  Caf\xE9 \x80  ";
    // Genre byte 11 hex is 17, Rock, and C8 is 200, which has no name and loads as "200" or as
    // Other depending on the flag. The 29-byte comment ends at byte 125, so no zero stands before
    // the 0C at 126 and it is not taken for track 12. Read as ISO-8859-1, byte 80 is the control
    // character U+0080, which trimming leaves in place.
    const Case cases[] = {
        {"Windows-1252, trimmed", rawTag({{3, spaced}, {127, "\x11"}}), true, true, false,
         u"Café €", u"Rock", u"", 0},
        {"ISO-8859-1", rawTag({{3, spaced}, {127, "\x11"}}), false, true, false, u"Café \u0080",
         u"Rock", u"", 0},
        {"untrimmed", rawTag({{3, spaced}, {127, "\x11"}}), true, false, false, u"  Café €  ",
         u"Rock", u"", 0},
        {"genre 255 is none", rawTag({{127, "\xFF"}}), true, true, false, u"", u"", u"", 0},
        {"unknown genre as its number", rawTag({{127, "\xC8"}}), true, true, false, u"", u"200",
         u"", 0},
        {"unknown genre as Other", rawTag({{127, "\xC8"}}), true, true, true, u"", u"Other", u"",
         0},
        {"track after a zero", rawTag({{97, "comment"}, {126, "\x0C"}}), true, true, false, u"",
         u"Blues", u"12", 12},
        {"track 0 is no track", rawTag({{97, "comment"}}), true, true, false, u"", u"Blues", u"",
         0},
        {"29-byte comment carries no track",
         rawTag({{97, "abcdefghijklmnopqrstuvwxyz012"}, {126, "\x0C"}}), true, true, false, u"",
         u"Blues", u"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TID3v1Tag tag;
        tag.ReturnANSIText = c.ansi;
        tag.TrimText = c.trim;
        tag.TreatUnknownGenresAsOther = c.unknownGenreAsOther;
        // Only a pointer is passed, without a length, so the buffer has to hold the whole 128-byte
        // tag, as rawTag's does.
        ASSERT_EQ(tag.LoadFromMemory(c.bytes.data()), TID3v1Tag::kOk);
        EXPECT_EQ(tag.Title, c.title);
        EXPECT_EQ(tag.Genre, c.genre);
        EXPECT_EQ(tag.Track, c.track);
        EXPECT_EQ(tag.TrackString, c.trackString);
        EXPECT_EQ(tag.Revision1, c.track != 0);
    }
}

TEST(ID3v1Tag, NoTagLoadsNothing) {
    TID3v1Tag tag;
    std::vector<uint8_t> noMarker = audio(300);
    tags::TMemoryStream plain(noMarker);
    EXPECT_EQ(tag.LoadFromStream(plain), TID3v1Tag::kNoTag);
    EXPECT_FALSE(tag.Loaded);

    std::vector<uint8_t> tooShort = rawTag({{3, "Title"}});
    // The marker is still there, but 100 bytes can't hold a tag, so the title in them must not be
    // loaded.
    tooShort.resize(100);
    tags::TMemoryStream shortStream(tooShort);
    EXPECT_EQ(tag.LoadFromStream(shortStream), TID3v1Tag::kNoTag);
    EXPECT_TRUE(tag.Title.empty());

    EXPECT_EQ(tag.LoadFromMemory(nullptr), TID3v1Tag::kNoTag);

    TempFolder folder;
    EXPECT_EQ(tag.LoadFromFile(u16path(folder.file("missing.mp3"))), TID3v1Tag::kCannotOpen);
    // The save fails because the folders in the path don't exist.
    EXPECT_EQ(tag.SaveToFile(u16path(folder.file("no/such/folder.mp3")), false),
              TID3v1Tag::kCannotOpen);
}

TEST(ID3v1Tag, SaveReplacesAnOldTagAndAppendsOtherwise) {
    TempFolder folder;
    const std::vector<uint8_t> sound = audio(1000);
    // Both rounds must end at 1000 + 128 bytes: the old tag is overwritten where it stands, and a
    // file without one grows by a tag.
    for (bool hadTag : {true, false}) {
        SCOPED_TRACE(hadTag ? "file with a tag" : "file without a tag");
        std::vector<uint8_t> original = sound;
        if (hadTag) {
            const std::vector<uint8_t> old = rawTag({{3, "Old title"}});
            original.insert(original.end(), old.begin(), old.end());
        }
        const std::string path = folder.file(hadTag ? "tagged.mp3" : "plain.mp3");
        writeFile(path, original);

        TID3v1Tag tag;
        tag.Title = u"New title";
        ASSERT_EQ(tag.SaveToFile(u16path(path), false), TID3v1Tag::kOk);
        EXPECT_EQ(tag.SourceFileName, u16path(path));

        const std::vector<uint8_t> saved = readFile(path);
        ASSERT_EQ(saved.size(), sound.size() + 128);
        EXPECT_TRUE(std::equal(sound.begin(), sound.end(), saved.begin()));
        TID3v1Tag loaded;
        ASSERT_EQ(loaded.LoadFromFile(u16path(path)), TID3v1Tag::kOk);
        EXPECT_EQ(loaded.Title, u"New title");
        // FileSize covers the whole file, tag included.
        EXPECT_EQ(loaded.FileSize, static_cast<int64_t>(saved.size()));
    }
}

TEST(ID3v1Tag, SaveToFileKeepsTheModificationTimeWhenAsked) {
    TempFolder folder;
    const std::string path = folder.file("dated.mp3");
    writeFile(path, audio(500));
    // Lies 400 days back, so a time stamped by the save can't be mistaken for it.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    for (bool preserve : {true, false}) {
        SCOPED_TRACE(preserve ? "preserved" : "not preserved");
        // Set again in each round, since the second must start from the old time whatever the
        // first save did.
        fs::last_write_time(path, old);
        TID3v1Tag tag;
        tag.PreserveFileDateTime = preserve;
        ASSERT_EQ(tag.SaveToFile(u16path(path), false), TID3v1Tag::kOk);
        EXPECT_EQ(fs::last_write_time(path) == old, preserve);
    }
}

TEST(ID3v1Tag, Lyrics3BlockIsWrittenInFrontOfTheTagAndLoadsBack) {
    TempFolder folder;
    const std::string path = folder.file("lyrics.mp3");
    const std::vector<uint8_t> sound = audio(500);
    writeFile(path, sound);

    TID3v1Tag tag;
    tag.Title = u"Song";
    tag.SetLyrics(u"[00:01]First line\r\n[00:05]Zweite Zeile ü");
    tag.AddLyricsFrame("EAL", u"Extended album name");
    tag.LyricsHasTimeStamp = true;
    // The second argument asks for the Lyrics3 block; with false, as in the tests above, only the
    // tag is wanted.
    ASSERT_EQ(tag.SaveToFile(u16path(path), true), TID3v1Tag::kOk);

    // The block sits between the audio and the tag, closed by its size and
    // "LYRICS200" in the 15 bytes right before the tag.
    std::vector<uint8_t> saved = readFile(path);
    ASSERT_GT(saved.size(), sound.size() + 128 + 15);
    EXPECT_TRUE(std::equal(sound.begin(), sound.end(), saved.begin()));
    EXPECT_EQ(textAt(saved, sound.size(), 11), "LYRICSBEGIN");
    // Indications: lyrics present, time stamps, not inhibited.
    EXPECT_EQ(textAt(saved, sound.size() + 11, 11), "IND00003110");
    // Counted from the end: 128 bytes of tag and 9 of marker make 137, and the six size digits
    // before them make 143.
    EXPECT_EQ(textAt(saved, saved.size() - 137, 9), "LYRICS200");
    // Adding 1000000 and dropping the leading 1 pads to six digits: 90 becomes 1000090, then
    // "000090". The stored size runs from LYRICSBEGIN up to the digits and leaves out the digits
    // and the marker.
    EXPECT_EQ(textAt(saved, saved.size() - 143, 6),
              std::to_string(1000000 + saved.size() - 143 - sound.size()).substr(1));
    EXPECT_EQ(textAt(saved, saved.size() - 128, 3), "TAG");

    TID3v1Tag loaded;
    ASSERT_EQ(loaded.LoadFromFile(u16path(path)), TID3v1Tag::kOk);
    EXPECT_EQ(loaded.Title, u"Song");
    EXPECT_EQ(loaded.GetLyrics(), u"[00:01]First line\r\n[00:05]Zweite Zeile ü");
    // A negative index means the field is absent. Stopping here keeps the cast below from turning
    // it into a huge index.
    ASSERT_GE(loaded.FindLyricsFrame("EAL"), 0);
    EXPECT_EQ(loaded.LyricsFrames[static_cast<size_t>(loaded.FindLyricsFrame("EAL"))].Value,
              u"Extended album name");
    // Unlike the size stored in the file, LyricsSize also counts the 15 closing bytes.
    EXPECT_EQ(loaded.LyricsSize, saved.size() - sound.size() - 128);
    EXPECT_TRUE(loaded.LyricsHasTimeStamp);
    EXPECT_FALSE(loaded.InhibitTracksForRandomSelection);

    // Saving again replaces the old block instead of stacking a second one.
    loaded.SetLyrics(u"Short");
    loaded.DeleteLyricsFrame(loaded.FindLyricsFrame("EAL"));
    ASSERT_EQ(loaded.SaveToFile(u16path(path), true), TID3v1Tag::kOk);
    saved = readFile(path);
    EXPECT_TRUE(std::equal(sound.begin(), sound.end(), saved.begin()));
    // "Short" has no time stamp in it, yet the indications stay the same: the flag comes from
    // LyricsHasTimeStamp, which the load had set, and not from the text.
    EXPECT_EQ(textAt(saved, sound.size(), 11), "LYRICSBEGIN");
    // Indications: lyrics present, time stamps, not inhibited.
    EXPECT_EQ(textAt(saved, sound.size() + 11, 11), "IND00003110");
    TID3v1Tag reloaded;
    ASSERT_EQ(reloaded.LoadFromFile(u16path(path)), TID3v1Tag::kOk);
    EXPECT_EQ(reloaded.GetLyrics(), u"Short");
    // Just the lyrics are left as a frame. The IND field is in the file too, but it loads into the
    // flags and not into this list.
    EXPECT_EQ(reloaded.LyricsFrames.size(), 1u);
    EXPECT_EQ(reloaded.LyricsSize, saved.size() - sound.size() - 128);

    // A field name the block can't hold fails the save before the file is touched.
    reloaded.AddLyricsFrame("bad", u"x");
    // The bad name gets past AddLyricsFrame and is refused only here, with kNoTag as the error of
    // a save.
    EXPECT_EQ(reloaded.SaveToFile(u16path(path), true), TID3v1Tag::kNoTag);
    EXPECT_EQ(readFile(path), saved);

    // Without fields the block goes and only the tag is left.
    reloaded.LyricsFrames.clear();
    ASSERT_EQ(reloaded.SaveToFile(u16path(path), true), TID3v1Tag::kOk);
    EXPECT_EQ(readFile(path).size(), sound.size() + 128);
    ASSERT_EQ(reloaded.LoadFromFile(u16path(path)), TID3v1Tag::kOk);
    // The same object held a nonzero size after its previous load, so this also shows that a load
    // resets it.
    EXPECT_EQ(reloaded.LyricsSize, 0u);
}

TEST(ID3v1Tag, MalformedLyrics3BlockLoadsTheTagWithoutLyrics) {
    TempFolder folder;
    const std::string path = folder.file("broken.mp3");
    const size_t soundSize = 200;
    writeFile(path, audio(soundSize));
    TID3v1Tag tag;
    tag.Title = u"Still here";
    tag.SetLyrics(u"Words");
    ASSERT_EQ(tag.SaveToFile(u16path(path), true), TID3v1Tag::kOk);
    const std::vector<uint8_t> good = readFile(path);
    const size_t sizeDigits = good.size() - 143;
    // The offset is 200 + 11 + 3 = 214: the sound, then LYRICSBEGIN, then the three letters of the
    // field's name.
    const size_t firstFieldSize = soundSize + 11 + 3; // "IND"'s five digits
    const std::string blockSize = std::to_string(1000000 + sizeDigits - soundSize).substr(1);
    const std::string oneTooLarge = std::to_string(1000000 + sizeDigits - soundSize + 1).substr(1);
    // Tens digit one lower, units digit ten higher: the right value if the
    // digits were only summed, but ':' and above are no digits.
    std::string addsUp = blockSize;
    // A zero here would drop to '/', so the case needs a tens digit to borrow from. As an example,
    // "000035" turns into "00002?": '?' is 15 above '0', and 20 + 15 is 35 again.
    ASSERT_GT(addsUp[4], '0');
    addsUp[4] = static_cast<char>(addsUp[4] - 1);
    addsUp[5] = static_cast<char>(addsUp[5] + 10);

    struct Case {
        const char* name;
        size_t offset;
        std::string bytes;
    };
    // Each case overwrites bytes in place, so the file keeps its length and the 128-byte tag at
    // its end stays whole. With a size one too large, the block would start a byte before
    // LYRICSBEGIN.
    const Case cases[] = {
        {"block size not a number", sizeDigits + 2, "x"},
        {"block size larger than the stream", sizeDigits, "999999"},
        {"block size one too large", sizeDigits, oneTooLarge},
        {"block size with a non-digit that adds up", sizeDigits, addsUp},
        {"field size past the block", firstFieldSize, "99999"},
        {"field size not a number", firstFieldSize, "0000x"},
        {"closing marker damaged", good.size() - 137, "LYRICS100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the good file each time, so that a case shows the effect of its own damage
        // alone.
        std::vector<uint8_t> broken = good;
        std::copy(c.bytes.begin(), c.bytes.end(),
                  broken.begin() + static_cast<std::ptrdiff_t>(c.offset));
        writeFile(path, broken);
        TID3v1Tag loaded;
        // Broken lyrics are no failure of the load: the result is kOk, with no frames and a size
        // of 0.
        ASSERT_EQ(loaded.LoadFromFile(u16path(path)), TID3v1Tag::kOk);
        EXPECT_EQ(loaded.Title, u"Still here");
        EXPECT_TRUE(loaded.LyricsFrames.empty());
        EXPECT_EQ(loaded.LyricsSize, 0u);
    }
}

TEST(ID3v1Tag, MutagenReadsTheWrittenTag) {
    // The exit status is nonzero when either Python or the module is missing, and the test is then
    // skipped rather than failed.
    if (std::system("/usr/bin/python3 -c 'import mutagen' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-mutagen is not installed";
    TempFolder folder;
    const std::string path = folder.file("for_mutagen.mp3");
    writeFile(path, std::vector<uint8_t>(1000, 0));
    TID3v1Tag tag;
    tag.Title = u"Café Tune";
    tag.Artist = u"Some Artist";
    tag.Album = u"An Album";
    tag.Comment = u"short";
    tag.Track = 9;
    tag.Genre = u"Jazz";
    ASSERT_EQ(tag.SaveToFile(u16path(path), false), TID3v1Tag::kOk);

    // Mutagen presents ID3v1 fields under ID3v2 frame names, hence TIT2 and the others. The script
    // sits in single quotes for the shell, so it uses double quotes inside. The encoding is set so
    // that é comes out as UTF-8 in any locale, and errors are sent to the same pipe to appear in
    // the failure message.
    const std::string command =
        "PYTHONIOENCODING=utf-8 /usr/bin/python3 -c 'import sys; from mutagen.id3 import ID3; "
        "t = ID3(sys.argv[1]); "
        "print(\"|\".join(str(t[k]) for k in (\"TIT2\", \"TPE1\", \"TALB\", \"TRCK\")))' '" +
        path + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    // Reads until the script closes its output; only then does pclose collect the exit status.
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << output;
    EXPECT_EQ(output, "Café Tune|Some Artist|An Album|9\n");
}
