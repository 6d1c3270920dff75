// FLAC metadata: what independent readers (metaflac, mutagen, ffprobe, flac,
// ogginfo) see in files we write and what we read from files they wrote, the
// save paths (in place, rebuilt in place, rewritten), damaged input, and
// Ogg FLAC.
#include "container/tags.hpp"
#include "flac/flac_tag.hpp"
#include "streams/text_codec.hpp"

#include "tag_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tags;
using namespace tag_testing;

namespace {

// --- fixtures made with the reference tools

std::string sourceWav() {
    // With -R sox seeds its random numbers the same way on each run, so the dither and thus the
    // samples repeat. One second at 44100 Hz gives the 44100 samples that the Ogg FLAC load test
    // expects in FSamples.
    return fixture("flac_source.wav",
                   "sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" synth 1 sine 440 sine 660");
}

// flac's own layout: STREAMINFO, SEEKTABLE, VORBIS_COMMENT, PADDING (8192).
std::string plainFlac() {
    // For this source the blocks after STREAMINFO come out as 3:18, 4:40 and 1:8192. The save
    // cases compute their expected padding from these numbers, so another layout from the encoder
    // would make them fail.
    return fixture("plain.flac", "flac --silent -f -o \"$OUT\" " + quote(sourceWav()));
}

// The 32x24 size is what the reader tests expect back as width and height, with a colour depth of
// 24.
std::string frontPng() {
    return fixture("front.png", "ffmpeg -v error -f lavfi -i testsrc=s=32x24 -frames:v 1 \"$OUT\"");
}

// Random noise compresses badly, which makes this JPEG larger than the 8192 bytes of padding that
// flac leaves. The Ogg case that needs a picture beyond the padding depends on that.
std::string backJpg() {
    return fixture("back.jpg",
                   "ffmpeg -v error -f lavfi -i 'nullsrc=s=320x240,geq=random(1)*255:128:128' "
                   "-frames:v 1 \"$OUT\"");
}

// The copy comes first because metaflac edits its file in place, and plain.flac has to stay
// without tags for the other tests. The field left empty between the last two bars is the
// resolution; metaflac then reads width, height and depth from the picture, and the tests check
// these numbers.
std::string metaflacTagged() {
    return fixture(
        "metaflac.flac",
        "cp " + quote(plainFlac()) +
            " \"$OUT\" && metaflac "
            "--set-tag='TITLE=Ünïcødé ✓ 日本' --set-tag=ARTIST=Alpha --set-tag=ARTIST=Beta "
            "--set-tag=TRACKNUMBER=3 --set-tag=TOTALTRACKS=12 "
            "--import-picture-from='3|image/png|Front||" +
            frontPng() +
            "' "
            "--import-picture-from='4|image/jpeg|Back ✓||" +
            backJpg() + "' \"$OUT\"");
}

// The tags are given to the encoder with -T here. The stream carries no picture, so a picture
// found after a save was put there by the save.
std::string oggFlac() {
    return fixture("plain.oga", "flac --silent --ogg -f -T 'TITLE=Ünïcødé ✓ 日本' -T ARTIST=Alpha "
                                "-T ARTIST=Beta -o \"$OUT\" " +
                                    quote(sourceWav()));
}

// --- an independent view of a native FLAC file's layout

struct BlockAt {
    // The low seven bits of the first header byte: 0 STREAMINFO, 1 PADDING, 3 SEEKTABLE, 4
    // VORBIS_COMMENT, 6 PICTURE.
    int type;
    // The top bit of the first header byte. In a sound file just the final metadata block has it
    // set, and the audio frames follow that block.
    bool last;
    size_t data; // offset of the block's data
    // Length of the data alone; the four header bytes in front of it are not counted. The whole
    // block therefore covers data - 4 up to data + length.
    size_t length;
};

struct FlacLayout {
    // Zero unless an ID3v2 tag stands in front, in which case it is the size of that tag.
    size_t start = 0; // of "fLaC"
    std::vector<BlockAt> blocks;
    // Offset of the first byte after the metadata blocks. It can lie beyond the end of a damaged
    // file, because lengths are taken from the headers as they are.
    size_t audio = 0;
};

// Size of an ID3v2 tag at the start, header included, or 0 when there is none. The four size bytes
// carry seven bits each. For the tag from id3Prefix() they are 0, 0, 0, 117, which gives 10 + 117
// = 127.
size_t id3Size(const std::vector<uint8_t>& f) {
    if (f.size() < 10 || std::memcmp(f.data(), "ID3", 3) != 0) return 0;
    return 10 + (size_t{f[6]} << 21 | size_t{f[7]} << 14 | size_t{f[8]} << 7 | f[9]);
}

// Walks the block headers from the file's bytes without using the tag code under test, so that a
// mistake there cannot hide itself. It does not check the "fLaC" marker and skips four bytes for
// it. The walk ends after the block with the last flag, or when fewer than four bytes remain for
// another header.
FlacLayout flacLayout(const std::vector<uint8_t>& f) {
    FlacLayout l;
    l.start = id3Size(f);
    size_t p = l.start + 4;
    while (p + 4 <= f.size()) {
        // Block lengths are 24 bits, high byte first: 00 20 00 is 8192.
        const size_t length = size_t{f[p + 1]} << 16 | size_t{f[p + 2]} << 8 | f[p + 3];
        l.blocks.push_back({f[p] & 0x7F, (f[p] & 0x80) != 0, p + 4, length});
        p += 4 + length;
        if (l.blocks.back().last) break;
    }
    l.audio = p;
    return l;
}

// The bytes from the first audio frame to the end of the file. The offset is clamped to the file
// size because a block length running past the end would otherwise give an iterator out of range;
// such a file yields an empty result.
std::vector<uint8_t> audioOf(const std::vector<uint8_t>& f) {
    return {f.begin() + static_cast<ptrdiff_t>(std::min(flacLayout(f).audio, f.size())), f.end()};
}

// "TYPE:length" for each block after STREAMINFO.
std::vector<std::string> blockList(const std::vector<uint8_t>& f) {
    std::vector<std::string> out;
    const FlacLayout l = flacLayout(f);
    // Starts at 1 because block 0 is STREAMINFO, which stays in front whatever a save does. For
    // plain.flac the list is "3:18", "4:40", "1:8192".
    for (size_t i = 1; i < l.blocks.size(); ++i)
        out.push_back(std::to_string(l.blocks[i].type) + ":" + std::to_string(l.blocks[i].length));
    return out;
}

// --- building files block by block around real audio

struct RawBlock {
    // The type alone, 0 to 127. flacWith() adds the last flag by position, so it must not be set
    // here.
    uint8_t type;
    std::vector<uint8_t> data;
};

// Goes by the string's length, not by a terminator, so zero bytes inside a std::string are carried
// over. kSmallPicture and the ID3v2 title need that.
std::vector<uint8_t> bytesOf(const std::string& s) {
    return {s.begin(), s.end()};
}

// Builds the data of a VORBIS_COMMENT block: vendor length, vendor, field count, then a length and
// text per field. With vendor "v" and the fields "A=1" and "B=2" it is 4 + 1 + 4 + 7 + 7 = 23
// bytes. The fields are written as given, so a test can also pass text that has no valid form.
std::vector<uint8_t> commentData(const std::string& vendor,
                                 const std::vector<std::string>& fields) {
    std::vector<uint8_t> out;
    // Low byte first: Vorbis comments store their lengths in little-endian order, unlike the block
    // headers and the PICTURE fields, which are big-endian.
    auto u32 = [&](size_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    u32(vendor.size());
    out.insert(out.end(), vendor.begin(), vendor.end());
    u32(fields.size());
    for (const std::string& f : fields) {
        u32(f.size());
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// A minimal ID3v2.3 tag: one TIT2 frame and some padding.
std::vector<uint8_t> id3Prefix() {
    // The leading zero byte is the text encoding that an ID3v2 text frame starts with. Together
    // with "Prefix" the frame body is 7 bytes.
    const std::string title = std::string(1, '\0') + "Prefix";
    std::vector<uint8_t> frame = bytesOf("TIT2");
    // The frame size fits in the last of its four bytes; the two zeros after it are the frame's
    // flags.
    frame.insert(frame.end(), {0, 0, 0, static_cast<uint8_t>(title.size()), 0, 0});
    frame.insert(frame.end(), title.begin(), title.end());
    // resize() fills with zeros, which ID3v2 readers take as padding after the last frame.
    frame.resize(frame.size() + 100);
    std::vector<uint8_t> tag(10 + frame.size());
    std::memcpy(tag.data(), "ID3\x03", 4); // version 2.3, no flags
    // The body is 4 + 6 + 7 + 100 = 117 bytes. That is below 128, so one seven-bit size byte is
    // enough and bytes 6 to 8 stay zero. A longer body would have to be split over them.
    tag[9] = static_cast<uint8_t>(frame.size());
    std::copy(frame.begin(), frame.end(), tag.begin() + 10);
    return tag;
}

// `source`'s STREAMINFO and audio with these blocks between them.
std::vector<uint8_t> flacWith(const std::vector<uint8_t>& source,
                              const std::vector<RawBlock>& blocks,
                              const std::vector<uint8_t>& prefix = {}) {
    // The new file keeps the source's STREAMINFO, whose sample count and MD5 describe the audio
    // copied behind it, so flac -t can still verify the result. Neither the source's other blocks
    // nor an ID3v2 tag in front of it are taken over.
    const FlacLayout l = flacLayout(source);
    std::vector<uint8_t> out = prefix;
    const auto info = source.begin() + static_cast<ptrdiff_t>(l.blocks[0].data);
    // The marker followed by the STREAMINFO header: type 0, length 34. With no blocks to follow,
    // STREAMINFO itself has to carry the last flag, hence 0x80.
    out.insert(out.end(),
               {'f', 'L', 'a', 'C', static_cast<uint8_t>(blocks.empty() ? 0x80 : 0), 0, 0, 34});
    out.insert(out.end(), info, info + 34);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const size_t n = blocks[i].data.size();
        // The last flag goes on the final block, whichever type it has. A reader that found no
        // flag would take audio bytes for another block header.
        out.push_back(static_cast<uint8_t>(blocks[i].type | (i + 1 == blocks.size() ? 0x80 : 0)));
        out.insert(out.end(), {static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                               static_cast<uint8_t>(n)});
        out.insert(out.end(), blocks[i].data.begin(), blocks[i].data.end());
    }
    const std::vector<uint8_t> audio = audioOf(source);
    out.insert(out.end(), audio.begin(), audio.end());
    return out;
}

// The data of the first SEEKTABLE block, or nothing if there is none. Seek points count from the
// first audio frame, not from the start of the file, so the table stays right when flacWith() puts
// other blocks in front of the same audio.
std::vector<uint8_t> seekTable(const std::vector<uint8_t>& source) {
    const FlacLayout l = flacLayout(source);
    for (const BlockAt& b : l.blocks)
        if (b.type == 3)
            return {source.begin() + static_cast<ptrdiff_t>(b.data),
                    source.begin() + static_cast<ptrdiff_t>(b.data + b.length)};
    return {};
}

// The vendor string that the flac encoder leaves in the fixtures, 32 bytes long. The tests compare
// it exactly, so an encoder with another vendor string needs this constant changed. An empty
// comment block with it takes 4 + 32 + 4 = 40 bytes.
const char* const kVendor = "reference libFLAC 1.4.2 20221022";

// --- the independent readers

bool flacTestPasses(const std::string& path) {
    // flac -t decodes the whole stream and compares the result with the MD5 in STREAMINFO, so it
    // catches damaged audio as well as block headers that do not lead to the first frame.
    return run("flac -t -s " + quote(path) + " >/dev/null 2>&1") == 0;
}

// One NAME=value line per comment, in file order. Error output is mixed in, so a file that
// metaflac rejects shows its message in the failed comparison.
std::string exportedTags(const std::string& path) {
    return capture("metaflac --export-tags-to=- " + quote(path) + " 2>&1");
}

std::string metaflacList(const std::string& path) {
    return capture("metaflac --list " + quote(path) + " 2>&1");
}

// Comments and pictures as mutagen reads them, one line each.
std::string mutagenView(const std::string& path) {
    // The tags object is None when a file has no comment block, which the "or []" turns into an
    // empty loop. A picture prints as, for example, PIC|3|image/png|Front|32x24x24| followed by
    // its size in bytes. Python errors land in the returned text because of 2>&1.
    const std::string script = R"PY(
import sys
from mutagen.flac import FLAC
f = FLAC(sys.argv[1])
for k, v in (f.tags or []):
    print('%s=%s' % (k, v))
for p in f.pictures:
    print('PIC|%d|%s|%s|%dx%dx%d|%d' % (p.type, p.mime, p.desc, p.width, p.height, p.depth, len(p.data)))
)PY";
    return capture("/usr/bin/python3 -c " + quote(script) + " " + quote(path) + " 2>&1");
}

// The first line holds channels and sample rate, "2 44100" for the fixture, and the comments
// follow it. A stream that mutagen cannot parse therefore fails the comparison even if it has no
// comments.
std::string mutagenOggView(const std::string& path) {
    const std::string script = R"PY(
import sys
from mutagen.oggflac import OggFLAC
f = OggFLAC(sys.argv[1])
print('%d %d' % (f.info.channels, f.info.sample_rate))
for k, v in (f.tags or []):
    print('%s=%s' % (k, v))
)PY";
    return capture("/usr/bin/python3 -c " + quote(script) + " " + quote(path) + " 2>&1");
}

// ogginfo's complaints about the page layer (it warns about nothing else
// in a FLAC stream it knows).
std::string ogginfoProblems(const std::string& path) {
    // The exit status is appended as a line of its own because capture() hands back the output
    // text. A run that ends with another status than 0 then counts as a problem even when no
    // message says so.
    const std::string out = capture("ogginfo " + quote(path) + " 2>&1; echo \"exit=$?\"");
    std::string problems;
    size_t start = 0;
    while (start < out.size()) {
        // On a last line without a newline, end is npos. substr() then stops at the end of the
        // string, and the loop breaks below before end + 1 could wrap to 0.
        const size_t end = out.find('\n', start);
        const std::string line = out.substr(start, end - start);
        // "rror" matches both "Error" and "error". The exit line is reported unless it reads
        // exactly "exit=0", so a sound stream gives an empty string.
        if (line.find("WARNING") != std::string::npos || line.find("ERROR") != std::string::npos ||
            line.find("rror") != std::string::npos ||
            (line.rfind("exit=", 0) == 0 && line != "exit=0"))
            problems += line + "\n";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return problems;
}

// metaflac counts blocks from 0 with STREAMINFO as block 0, so block 1 is the first one after it.
// The result is a string for direct comparison with text().
std::string exportPicture(const std::string& path, int block, const TempDir& dir) {
    const std::string out = dir.file("exported.bin");
    // An export left by an earlier call is removed first. Otherwise a run of metaflac that exports
    // nothing would pass off the previous picture as this one.
    std::filesystem::remove(out);
    run("metaflac --block-number=" + std::to_string(block) + " --export-picture-to=" + quote(out) +
        " " + quote(path) + " >/dev/null 2>&1");
    const std::vector<uint8_t> bytes = readFile(out);
    return {bytes.begin(), bytes.end()};
}

std::string text(const std::string& path) {
    const std::vector<uint8_t> b = readFile(path);
    return {b.begin(), b.end()};
}

// The inode tells the two kinds of save apart: writing into the file keeps it, while a new file
// put in its place has another one. Contents and name alone would not show the difference.
ino_t inodeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

// Counterpart of copyOf() for bytes built in memory. Returns the path of the new file inside the
// test's own folder.
std::string copyBytes(const std::vector<uint8_t>& bytes, const TempDir& dir,
                      const std::string& name) {
    const std::string path = dir.file(name);
    writeFile(path, bytes);
    return path;
}

// Appends an empty cover and then fills it, the two steps the tag asks for. The ASSERT at the end
// needs a function returning void, and a failure leaves just this helper: the calling test goes
// on, and its later checks show the effect.
void addPicture(TFlacTag& t, const std::string& file, uint32_t type, const char16_t* mime,
                const char16_t* description, uint32_t width, uint32_t height) {
    TMemoryStream s(readFile(file));
    const int index = t.AddMetaDataCoverArt(nullptr, 0);
    TFlacTagCoverArtInfo info;
    info.PictureType = type;
    info.MIMEType = mime;
    info.Description = description;
    info.Width = width;
    info.Height = height;
    // 24 bits is what both picture fixtures have, so it is fixed here instead of being a
    // parameter.
    info.ColorDepth = 24;
    ASSERT_TRUE(t.SetCoverArt(index, s, info));
}

// The tag's comments in list order, including those with an empty value, which show up as "NAME=".
// A save leaves such comments out, so a comparison with the file's contents has to drop them
// first.
std::vector<std::string> commentsOf(const TFlacTag& t) {
    std::vector<std::string> out;
    for (const auto& c : t.Tags)
        out.push_back(toUtf8(c->Name) + "=" + toUtf8(c->GetAsText()));
    return out;
}

// Runs `f` as an unprivileged user (root writes anywhere), in a child.
int asNobody(const std::function<int()>& f) {
    // Without root the permission bits already apply, so the function runs in the test process
    // itself. In that case its result is not cut to eight bits.
    if (::geteuid() != 0) return f();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group is dropped before the user, since after setuid() the process may no longer
        // change its group. Status 200 marks a child that could not drop its rights. _exit()
        // leaves without running the parent's exit handlers or flushing its copied buffers a
        // second time.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(200);
        ::_exit(f() & 0xFF);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Just the low eight bits of the result survive as an exit status, so `f` should return codes
    // from 0 to 255. A child ended by a signal gives -1. Checks made inside `f` would be lost with
    // the child; the callers therefore compare the returned code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// =====================================================================
// Independent readers

TEST(FlacReaders, MetaflacAndMutagenReadWhatWeWrite) {
    TempDir dir;
    const std::string path = copyOf(plainFlac(), dir, "t.flac");
    // Kept for the comparison of the audio frames after the save, which has to move or fill blocks
    // in front of them.
    const std::vector<uint8_t> before = readFile(path);
    TFlacTag t;
    ASSERT_EQ(t.LoadFromFile(utf16(path)), 0);
    t.AddTextTag(u"TITLE", u"Ünïcødé ✓ 日本");
    t.AddTextTag(u"ARTIST", u"Alpha");
    t.AddTextTag(u"ARTIST", u"Beta");
    t.AddTextTag(u"TRACKNUMBER", u"3");
    t.AddTextTag(u"TOTALTRACKS", u"12");
    t.AddTextTag(u"ALBUM", u"");       // empty: neither written nor counted
    t.AddTextTag(u"comment", u"note"); // names go out upper-cased
    addPicture(t, frontPng(), 3, u"image/png", u"Front", 32, 24);
    addPicture(t, backJpg(), 4, u"image/jpeg", u"Back ✓", 320, 240);
    ASSERT_EQ(t.SaveToFile(utf16(path)), 0);

    // Both readers are held to the same text. Comments with the same name stay separate and in the
    // order they were added, and ALBUM is absent because its value is empty.
    const std::string fields = "TITLE=Ünïcødé ✓ 日本\nARTIST=Alpha\nARTIST=Beta\nTRACKNUMBER=3\n"
                               "TOTALTRACKS=12\nCOMMENT=note\n";
    EXPECT_EQ(exportedTags(path), fields);
    const std::string list = metaflacList(path);
    // TITLE, two ARTIST, TRACKNUMBER, TOTALTRACKS and COMMENT make 6. A count that included the
    // empty ALBUM would announce a field that is not there, and readers would run past the end of
    // the block.
    EXPECT_NE(list.find("comments: 6"), std::string::npos) << list;
    EXPECT_NE(list.find("vendor string: reference libFLAC 1.4.2"), std::string::npos)
        << "the file's vendor string stays";
    EXPECT_EQ(mutagenView(path), fields + "PIC|3|image/png|Front|32x24x24|" +
                                     std::to_string(readFile(frontPng()).size()) +
                                     "\nPIC|4|image/jpeg|Back ✓|320x240x24|" +
                                     std::to_string(readFile(backJpg()).size()) + "\n");
    // The pictures come back byte for byte; they are the first blocks after STREAMINFO.
    EXPECT_EQ(exportPicture(path, 1, dir), text(frontPng()));
    EXPECT_EQ(exportPicture(path, 2, dir), text(backJpg()));

    const std::vector<uint8_t> after = readFile(path);
    EXPECT_TRUE(flacTestPasses(path));
    EXPECT_EQ(audioOf(after), audioOf(before));
    // The tag still holds what it wrote, so the second save has to arrive at the same blocks and
    // the same padding. A difference here would mean that saves drift, for example by using up
    // padding each time.
    ASSERT_EQ(t.SaveToFile(utf16(path)), 0);
    EXPECT_EQ(readFile(path), after) << "a second save changes nothing";
}

TEST(FlacReaders, WeReadWhatMetaflacWrote) {
    TFlacTag t;
    ASSERT_EQ(t.LoadFromFile(utf16(metaflacTagged())), 0);
    EXPECT_TRUE(t.Loaded);
    EXPECT_EQ(t.StreamType, fstNativeFlac);
    EXPECT_EQ(commentsOf(t),
              (std::vector<std::string>{"TITLE=Ünïcødé ✓ 日本", "ARTIST=Alpha", "ARTIST=Beta",
                                        "TRACKNUMBER=3", "TOTALTRACKS=12"}));
    EXPECT_EQ(toUtf8(t.VendorString), kVendor);
    std::vector<std::u16string> artists;
    // The lookup ignores case: "artist" finds both ARTIST comments and returns them in file order.
    EXPECT_TRUE(t.GetMultipleValues(u"artist", artists));
    EXPECT_EQ(artists, (std::vector<std::u16string>{u"Alpha", u"Beta"}));

    ASSERT_EQ(t.CoverArtCount(), 2);
    // What metaflac should have stored for the two pictures. The sizes were not on its command
    // line, so they come from its own parsing of the images.
    struct Expected {
        uint32_t type;
        const char16_t* mime;
        const char16_t* description;
        uint32_t width, height;
        std::string file;
    } const expected[] = {{3, u"image/png", u"Front", 32, 24, frontPng()},
                          {4, u"image/jpeg", u"Back ✓", 320, 240, backJpg()}};
    for (int i = 0; i < 2; ++i) {
        const Expected& e = expected[i];
        TMemoryStream picture;
        TFlacTagCoverArtInfo info;
        ASSERT_TRUE(t.GetCoverArt(i, picture, info));
        EXPECT_EQ(info.PictureType, e.type);
        EXPECT_EQ(info.MIMEType, e.mime);
        EXPECT_EQ(info.Description, e.description);
        EXPECT_EQ(info.Width, e.width);
        EXPECT_EQ(info.Height, e.height);
        EXPECT_EQ(info.ColorDepth, 24u);
        EXPECT_EQ(picture.Bytes(), readFile(e.file));
        EXPECT_EQ(info.SizeOfPictureData, readFile(e.file).size());
    }
    TMemoryStream none;
    TFlacTagCoverArtInfo info;
    // A value other than zero is put in first, so that the check below can tell a reset info from
    // one that was left untouched.
    info.Width = 7;
    EXPECT_FALSE(t.GetCoverArt(2, none, info));
    EXPECT_EQ(info.Width, 0u) << "an index out of range gives an empty info";
}

TEST(FlacReaders, AudioFactsAgreeWithFfprobeAndMetaflac) {
    // `sox` holds the options for the generated WAV, and the numbers are what ffprobe and the tag
    // should both report for it.
    struct Case {
        const char* name;
        const char* sox;
        int channels, rate, bits;
        const char16_t* mode;
    } const cases[] = {
        {"mono48k24.flac", "-r 48000 -c 1 -b 24", 1, 48000, 24, u"Mono"},
        {"stereo44k16.flac", "-r 44100 -c 2 -b 16", 2, 44100, 16, u"Stereo"},
        {"six96k16.flac", "-r 96000 -c 6 -b 16", 6, 96000, 16, u"Multi Channel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // sox writes an uncompressed WAV beside the output, and flac encodes that. The text in
        // c.sox sets rate, channels and sample size.
        const std::string path = fixture(c.name, std::string("sox -R -n ") + c.sox +
                                                     " \"$OUT.wav\" synth 1.5 sine 300 && "
                                                     "flac --silent -f -o \"$OUT\" \"$OUT.wav\"");
        TFlacTag t;
        ASSERT_EQ(t.LoadFromFile(utf16(path)), 0);
        // Asks ffprobe for a single entry, so its CSV output is one bare number. If ffprobe prints
        // nothing, std::stoi throws and the test fails instead of comparing with a made-up value.
        auto probe = [&](const char* entry) {
            return std::stoi(capture("ffprobe -v error -select_streams a:0 -show_entries stream=" +
                                     std::string(entry) + " -of csv=p=0 " + quote(path)));
        };
        EXPECT_EQ(probe("channels"), c.channels);
        EXPECT_EQ(probe("sample_rate"), c.rate);
        EXPECT_EQ(probe("bits_per_raw_sample"), c.bits);
        EXPECT_EQ(t.FChannels, c.channels);
        EXPECT_EQ(t.FSampleRate, c.rate);
        EXPECT_EQ(t.FBitsPerSample, c.bits);
        const int64_t samples = std::stoll(capture("metaflac --show-total-samples " + quote(path)));
        EXPECT_EQ(t.FSamples, samples);
        // 1.5 seconds are a whole number of samples at each of the rates, for instance 72000 /
        // 48000 and 66150 / 44100, so the quotient is exact.
        EXPECT_DOUBLE_EQ(t.Playtime(), 1.5);
        EXPECT_EQ(t.ChannelMode(), c.mode);
        const int64_t size = static_cast<int64_t>(readFile(path).size());
        EXPECT_EQ(t.FFileSize, size);
        // Offset and size of the audio are checked against the independent walk over the blocks,
        // and the two have to add up to the file size.
        EXPECT_EQ(t.FAudioOffset, static_cast<int64_t>(flacLayout(readFile(path)).audio));
        EXPECT_EQ(t.FAudioSize, size - t.FAudioOffset);
        // kbit/s of the audio frames alone.
        EXPECT_NEAR(t.FBitrate, t.FAudioSize * 8.0 / 1000.0 / 1.5, 0.5);
        EXPECT_GT(t.Ratio(), 0.0);
        EXPECT_LT(t.Ratio(), 100.0) << "FLAC compresses a sine";
    }
}

TEST(FlacReaders, SampleCountsOfAll36BitsAndUnknownOnes) {
    // STREAMINFO bytes 13 (low four bits) to 17 hold the sample count.
    struct Case {
        const char* name;
        uint8_t high;
        uint32_t low;
        int64_t samples;
        bool valid;
    } const cases[] = {
        {"beyond 32 bits", 0x01, 5, (int64_t{1} << 32) + 5, true},
        {"unknown", 0x00, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> f = readFile(plainFlac());
        // Offset 8 skips the "fLaC" marker and the STREAMINFO header. The upper four bits of byte
        // 13 belong to the sample size, so they are kept and just the lower four are replaced.
        f[8 + 13] = static_cast<uint8_t>((f[8 + 13] & 0xF0) | c.high);
        // The remaining 32 bits, high byte first. With high 1 and low 5 the bytes 13 to 17 end up
        // as x1 00 00 00 05, which is 4294967301; a reader that kept 32 bits would report 5.
        for (int i = 0; i < 4; ++i)
            f[8 + 14 + i] = static_cast<uint8_t>(c.low >> (24 - 8 * i));
        TReadMemoryStream s(f.data(), f.size());
        TFlacTag t;
        ASSERT_EQ(t.LoadFromStream(s), 0);
        EXPECT_EQ(t.FSamples, c.samples);
        // A sample count of 0 means that the length is unknown. The load still succeeds, but the
        // tag does not count as valid and gives no channel mode.
        EXPECT_EQ(t.Valid(), c.valid);
        EXPECT_EQ(t.ChannelMode(), c.valid ? u"Stereo" : u"");
    }
}

// =====================================================================
// Save paths of native FLAC

enum class Path { Quick, Rebuilt, Rewrite };

// One row of the save test: a starting file, a change to the loaded tag, the way the save should
// take, and the block list it should leave.
struct SaveCase {
    const char* name;
    // A function rather than the bytes, because the table is built before main() runs. The outside
    // tools are then started when a case runs, not while the program starts.
    std::function<std::vector<uint8_t>()> file;
    std::function<void(TFlacTag&)> change;
    Path path;
    // The blocks after STREAMINFO afterwards, as "type:length".
    std::function<std::vector<std::string>(const TFlacTag&)> blocks;
};

std::vector<uint8_t> plain() {
    return readFile(plainFlac());
}

// The padding directly follows the comments, so growing or shrinking comments can trade bytes with
// it without moving another block.
std::vector<uint8_t> commentsAndPadding(size_t padding) {
    return flacWith(plain(),
                    {{4, commentData(kVendor, {"TITLE=t"})}, {1, std::vector<uint8_t>(padding)}});
}

std::string n(size_t v) {
    return std::to_string(v);
}

// Comment block size for vendor kVendor and these fields.
size_t commentSize(const std::vector<std::string>& fields) {
    // Counts the block's data without its four-byte header, as the numbers in the block lists do.
    return commentData(kVendor, fields).size();
}

const std::vector<uint8_t> kSmallPicture = [] {
    // Picture type 3, MIME length 9, "image/png", description length 0: 4 + 4 + 9 + 4 = 21 bytes.
    // The count has to be given because the text contains zero bytes that would otherwise end it
    // at once.
    std::vector<uint8_t> p = bytesOf(std::string("\0\0\0\3\0\0\0\x09image/png\0\0\0\0", 21));
    // Sixteen zeros for width, height, colour depth and number of colours. With the length and the
    // four picture bytes added below, the block comes to 21 + 16 + 8 = 45 bytes.
    p.insert(p.end(), 16, 0);
    p.insert(p.end(), {0, 0, 0, 4, 'a', 'b', 'c', 'd'});
    return p;
}();

// A change that adds a front cover of `bytes` bytes.
std::function<void(TFlacTag&)> addsPicture(size_t bytes) {
    // With "image/png" and no description the block takes 41 bytes besides the picture: 51 for 10
    // bytes of picture, 141 for 100. The size is captured by value because the returned function
    // runs long after this call.
    return [bytes](TFlacTag& t) {
        TMemoryStream s(std::vector<uint8_t>(bytes, 7));
        TFlacTagCoverArtInfo info;
        info.PictureType = 3;
        info.MIMEType = u"image/png";
        t.SetCoverArt(t.AddMetaDataCoverArt(nullptr, 0), s, info);
    };
}

// The rows pin down when a save may stay in place. 777 is the padding the test asks for, so
// "1:777" in an expected list means that the file was written anew. Other padding sizes follow
// from the old layout, where the sum of the metadata bytes has to stay the same.
const SaveCase kSaveCases[] = {
    {"grows within the padding", plain, [](TFlacTag& t) { t.AddTextTag(u"TITLE", u"Growing"); },
     Path::Quick,
     [](const TFlacTag&) {
         // The comments grow from 40 to 57 bytes, 4 for the field's length and 13 for its text.
         // The padding gives up the same 17 and ends at 8175, so the audio does not move.
         return std::vector<std::string>{"3:18", "4:" + n(commentSize({"TITLE=Growing"})),
                                         "1:" + n(8192 + 40 - commentSize({"TITLE=Growing"}))};
     }},
    {"grows to one byte short of the padding", [] { return commentsAndPadding(100); },
     [](TFlacTag& t) { t.AddTextTag(u"X", std::u16string(93, u'x')); }, Path::Quick,
     [](const TFlacTag&) {
         // "X=" and 93 characters are 95 bytes, plus 4 for the length: 99. One byte of the 100 in
         // the padding remains, and the block keeps its header.
         return std::vector<std::string>{"4:" + n(commentSize({"TITLE=t"}) + 99), "1:1"};
     }},
    {"grows by exactly the padding", [] { return commentsAndPadding(100); },
     [](TFlacTag& t) { t.AddTextTag(u"X", std::u16string(94, u'x')); }, Path::Rewrite,
     [](const TFlacTag&) {
         // One character more needs exactly 100 bytes. No padding byte would be left, and the
         // expected outcome is a rewrite with fresh padding, not a padding block of length 0.
         return std::vector<std::string>{"4:" + n(commentSize({"TITLE=t"}) + 100), "1:777"};
     }},
    {"shrinks",
     [] {
         return flacWith(plain(),
                         {{4, commentData(kVendor, {"TITLE=a long title", "ARTIST=someone"})},
                          {1, std::vector<uint8_t>(50)}});
     },
     [](TFlacTag& t) { t.DeleteAllFrames(); }, Path::Quick,
     [](const TFlacTag&) {
         // The comments shrink from 80 bytes to the 40 of an empty list. The 40 bytes set free
         // join the padding, which grows from 50 to 90.
         const size_t before = commentSize({"TITLE=a long title", "ARTIST=someone"});
         return std::vector<std::string>{"4:" + n(commentSize({})),
                                         "1:" + n(50 + before - commentSize({}))};
     }},
    {"two padding blocks become one",
     [] {
         return flacWith(plain(), {{4, commentData(kVendor, {"TITLE=t"})},
                                   {1, std::vector<uint8_t>(30)},
                                   {3, seekTable(plain())},
                                   {1, std::vector<uint8_t>(40)}});
     },
     [](TFlacTag& t) { t.AddTextTag(u"ARTIST", u"A"); }, Path::Rebuilt,
     [](const TFlacTag&) {
         // The seek table moves ahead of the comments and one padding block collects the rest. The
         // old comments took 51 bytes, the new ones 63, so 51 + 30 + 4 + 40 - 63 = 62 remain. The
         // 4 is the header of the padding block that disappears.
         const size_t c = commentSize({"TITLE=t", "ARTIST=A"});
         return std::vector<std::string>{"3:18", "4:" + n(c),
                                         "1:" + n(commentSize({"TITLE=t"}) + 30 + 4 + 40 - c)};
     }},
    {"padding before the comments",
     [] {
         return flacWith(plain(),
                         {{1, std::vector<uint8_t>(200)}, {4, commentData(kVendor, {"TITLE=t"})}});
     },
     [](TFlacTag& t) { t.AddTextTag(u"ARTIST", u"A"); }, Path::Rebuilt,
     [](const TFlacTag&) {
         // The comments go in front of the padding, so both blocks are laid out again. The total
         // stays the same: 200 + 51 - 63 = 188.
         const size_t c = commentSize({"TITLE=t", "ARTIST=A"});
         return std::vector<std::string>{"4:" + n(c), "1:" + n(200 + commentSize({"TITLE=t"}) - c)};
     }},
    {"no comment block",
     [] {
         return flacWith(plain(), {{1, std::vector<uint8_t>(500)}});
     },
     [](TFlacTag& t) { t.AddTextTag(u"TITLE", u"New"); }, Path::Rewrite,
     [](const TFlacTag&) {
         // The new block would fit into the 500 bytes of padding, yet a file without a comment
         // block is expected to be rewritten. As the file has no vendor string to keep, the tag's
         // default one is written.
         return std::vector<std::string>{
             "4:" + n(commentData("reference libFLAC 1.1.0 20030126", {"TITLE=New"}).size()),
             "1:777"};
     }},
    {"only STREAMINFO", [] { return flacWith(plain(), {}); },
     [](TFlacTag& t) { t.AddTextTag(u"TITLE", u"New"); }, Path::Rewrite,
     [](const TFlacTag&) {
         // Here STREAMINFO had the last flag. It has to lose it now that two blocks follow, which
         // the test checks block by block.
         return std::vector<std::string>{
             "4:" + n(commentData("reference libFLAC 1.1.0 20030126", {"TITLE=New"}).size()),
             "1:777"};
     }},
    {"a picture is added into the padding", plain, addsPicture(10), Path::Rebuilt,
     [](const TFlacTag& t) {
         // The expected size is taken from the block the tag built, 51 bytes for a picture of 10.
         // With its header it costs 55, so the padding drops from 8192 to 8137. The picture is
         // placed ahead of the other blocks.
         const size_t picture = t.MetaBlocksCoverArts[0]->Data.Bytes().size();
         return std::vector<std::string>{"6:" + n(picture), "3:18", "4:40",
                                         "1:" + n(8192 - 4 - picture)};
     }},
    {"a picture larger than the padding", [] { return commentsAndPadding(100); }, addsPicture(100),
     Path::Rewrite,
     [](const TFlacTag& t) {
         // The picture block needs 141 bytes and a header of 4, while the padding has 100 to give.
         return std::vector<std::string>{"6:" + n(t.MetaBlocksCoverArts[0]->Data.Bytes().size()),
                                         "4:" + n(commentSize({"TITLE=t"})), "1:777"};
     }},
    {"a large picture taken out is not left as padding",
     [] {
         // kSmallPicture's fields with 2000 bytes of picture data.
         std::vector<uint8_t> large(kSmallPicture.begin(), kSmallPicture.end() - 8);
         // The picture length 2000 as a big-endian number, 0x07D0. It replaces the last 8 bytes of
         // kSmallPicture, which are its length of 4 and the four picture bytes.
         large.insert(large.end(), {0, 0, 0x07, 0xD0});
         large.insert(large.end(), 2000, 0x55);
         return flacWith(plain(), {{6, kSmallPicture},
                                   {6, large},
                                   {4, commentData(kVendor, {"TITLE=t"})},
                                   {1, std::vector<uint8_t>(10)}});
     },
     [](TFlacTag& t) { t.DeleteCoverArt(1); }, Path::Rewrite,
     [](const TFlacTag&) {
         // Taking the picture out frees 2041 bytes and a header. Kept in place they would all turn
         // into padding; the expected file has the 777 bytes asked for instead.
         return std::vector<std::string>{"6:" + n(kSmallPicture.size()),
                                         "4:" + n(commentSize({"TITLE=t"})), "1:777"};
     }},
    {"a picture is replaced by one of the same size",
     [] {
         return flacWith(plain(), {{4, commentData(kVendor, {"TITLE=t"})},
                                   {1, std::vector<uint8_t>(300)},
                                   {6, kSmallPicture}});
     },
     [](TFlacTag& t) {
         // Four bytes, like the "abcd" they replace. The block keeps its 45 bytes, so the room for
         // the metadata does not change.
         TMemoryStream s(bytesOf("wxyz"));
         TFlacTagCoverArtInfo info;
         info.PictureType = 3;
         info.MIMEType = u"image/png";
         ASSERT_TRUE(t.SetCoverArt(0, s, info));
     },
     Path::Rebuilt,
     [](const TFlacTag&) {
         // Nothing grows or shrinks, so the padding keeps its 300 bytes. The picture moves from
         // the end to the front, which is why the blocks count as rebuilt.
         return std::vector<std::string>{"6:" + n(kSmallPicture.size()),
                                         "4:" + n(commentSize({"TITLE=t"})), "1:300"};
     }},
    {"a block of an unknown type stays",
     [] {
         return flacWith(plain(), {{4, commentData(kVendor, {"TITLE=t"})},
                                   {1, std::vector<uint8_t>(300)},
                                   {100, bytesOf("opaque data")}});
     },
     [](TFlacTag& t) { t.AddTextTag(u"ARTIST", u"A"); }, Path::Quick,
     [](const TFlacTag&) {
         // The unknown block stands behind the padding. Comments and padding settle the 12 bytes
         // of the new field between them, so it does not have to be moved at all.
         const size_t c = commentSize({"TITLE=t", "ARTIST=A"});
         return std::vector<std::string>{"4:" + n(c), "1:" + n(300 + commentSize({"TITLE=t"}) - c),
                                         "100:11"};
     }},
    {"a block of an unknown type stays through a rewrite",
     [] {
         return flacWith(plain(),
                         {{100, bytesOf("opaque data")}, {4, commentData(kVendor, {"TITLE=t"})}});
     },
     [](TFlacTag& t) { t.AddTextTag(u"ARTIST", u"A"); }, Path::Rewrite,
     [](const TFlacTag&) {
         // There is no padding to grow into, so the file is written anew. The unknown block keeps
         // its 11 bytes and its place before the comments.
         return std::vector<std::string>{"100:11", "4:" + n(commentSize({"TITLE=t", "ARTIST=A"})),
                                         "1:777"};
     }},
    {"ForceReWrite", plain,
     [](TFlacTag& t) {
         // The short title would easily fit into 8192 bytes of padding, so it is the flag alone
         // that causes the rewrite here.
         t.ForceReWrite = true;
         t.AddTextTag(u"TITLE", u"x");
     },
     Path::Rewrite,
     [](const TFlacTag&) {
         return std::vector<std::string>{"3:18", "4:" + n(commentSize({"TITLE=x"})), "1:777"};
     }},
    {"ID3v2 in front, in place",
     [] {
         return flacWith(plain(), {{4, commentData(kVendor, {})}, {1, std::vector<uint8_t>(400)}},
                         id3Prefix());
     },
     [](TFlacTag& t) { t.AddTextTag(u"TITLE", u"After ID3"); }, Path::Quick,
     [](const TFlacTag&) {
         // The block offsets are shifted by the 127 bytes of the ID3v2 tag, but the sums are the
         // usual ones: 400 + 40 - 59 = 381 bytes of padding.
         const size_t c = commentSize({"TITLE=After ID3"});
         return std::vector<std::string>{"4:" + n(c), "1:" + n(400 + commentSize({}) - c)};
     }},
    {"ID3v2 in front, blocks rebuilt",
     [] {
         return flacWith(plain(),
                         {{1, std::vector<uint8_t>(400)},
                          {4, commentData(kVendor, {})},
                          {1, std::vector<uint8_t>(10)}},
                         id3Prefix());
     },
     [](TFlacTag& t) { t.AddTextTag(u"TITLE", u"After ID3"); }, Path::Rebuilt,
     [](const TFlacTag&) {
         // Both padding blocks and the header of one of them are pooled: 400 + 4 + 10 + 40 - 59 =
         // 395.
         const size_t c = commentSize({"TITLE=After ID3"});
         return std::vector<std::string>{"4:" + n(c), "1:" + n(400 + 4 + 10 + commentSize({}) - c)};
     }},
    {"ID3v2 in front, rewritten", [] { return flacWith(plain(), {}, id3Prefix()); },
     [](TFlacTag& t) { t.AddTextTag(u"TITLE", u"After ID3"); }, Path::Rewrite,
     [](const TFlacTag&) {
         return std::vector<std::string>{
             "4:" + n(commentData("reference libFLAC 1.1.0 20030126", {"TITLE=After ID3"}).size()),
             "1:777"};
     }},
};

// GoogleTest finds this overload by argument lookup and prints the case's name in messages.
// Without it a struct like this is shown as raw bytes.
void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.name;
}

class FlacSavePath : public ::testing::TestWithParam<SaveCase> {};

TEST_P(FlacSavePath, WritesTheMetadataTheWayItShouldAndLeavesTheAudio) {
    const SaveCase& c = GetParam();
    TempDir dir;
    // The starting bytes are kept for the whole test: the audio, the ID3v2 tag and the file size
    // are all compared with them.
    const std::vector<uint8_t> before = c.file();
    const std::string path = copyBytes(before, dir, "t.flac");
    ASSERT_TRUE(flacTestPasses(path)) << "the starting file is sound";
    const ino_t inode = inodeOf(path);

    TFlacTag t;
    ASSERT_EQ(t.LoadFromFile(utf16(path)), 0);
    // No starting file has padding of this size, so finding it afterwards proves that the save
    // chose the padding itself.
    t.PaddingSizeToWrite = 777;
    c.change(t);
    // Taken after the change and before the save. If the save altered the tag's own list, the
    // comparisons with metaflac and the fresh load would show it.
    const std::vector<std::string> expectedComments = commentsOf(t);
    ASSERT_EQ(t.SaveToFile(utf16(path)), 0);
    const std::vector<uint8_t> after = readFile(path);

    EXPECT_TRUE(flacTestPasses(path));
    EXPECT_EQ(audioOf(after), audioOf(before)) << "the audio frames are untouched";
    const size_t prefix = id3Size(before);
    EXPECT_TRUE(
        std::equal(before.begin(), before.begin() + static_cast<ptrdiff_t>(prefix), after.begin()))
        << "the ID3v2 tag in front is kept";
    // The expected list is worked out after the save, because some cases ask the tag for the size
    // of its picture block.
    EXPECT_EQ(blockList(after), c.blocks(t));
    const FlacLayout l = flacLayout(after);
    // The flag must be on the final block and on no other. On an earlier block it would make a
    // reader take the next header for audio; without one the reader would run on into the audio.
    for (size_t i = 0; i < l.blocks.size(); ++i)
        EXPECT_EQ(l.blocks[i].last, i + 1 == l.blocks.size()) << "last flag of block " << i;
    for (const BlockAt& b : l.blocks) {
        if (b.type != 1) continue;
        EXPECT_TRUE(std::all_of(after.begin() + static_cast<ptrdiff_t>(b.data),
                                after.begin() + static_cast<ptrdiff_t>(b.data + b.length),
                                [](uint8_t v) { return v == 0; }))
            << "padding holds zeros only";
    }

    switch (c.path) {
    case Path::Quick: {
        // Only the comment block and the padding header (and, when the
        // comments shrank, the bytes they left) changed.
        const FlacLayout old = flacLayout(before);
        // First and last offset at which the old and new file differ. Together they bound the
        // region the save touched.
        size_t firstChange = 0, lastChange = 0;
        bool changed = false;
        for (size_t i = 0; i < before.size() && i < after.size(); ++i)
            if (before[i] != after[i]) {
                if (!changed) firstChange = i;
                lastChange = i;
                changed = true;
            }
        size_t vc = 0, oldPaddingData = 0, newPaddingData = 0;
        for (const BlockAt& b : old.blocks) {
            // Points to the header of the comment block, not its data, because the length stored
            // there changes too.
            if (b.type == 4) vc = b.data - 4;
            if (b.type == 1) oldPaddingData = b.data;
        }
        for (const BlockAt& b : l.blocks)
            if (b.type == 1) newPaddingData = b.data;
        EXPECT_EQ(after.size(), before.size());
        EXPECT_EQ(inodeOf(path), inode);
        EXPECT_GE(firstChange, vc);
        // When comments grow, the last change is in the new padding header, before the new padding
        // data. When they shrink, the old comment bytes up to the old padding are zeroed, so the
        // old offset is the larger one. Beyond the larger of the two, zeros stayed zeros and the
        // following blocks and audio must be identical.
        EXPECT_LT(lastChange, std::max(oldPaddingData, newPaddingData));
        break;
    }
    case Path::Rebuilt:
        EXPECT_EQ(after.size(), before.size());
        EXPECT_EQ(inodeOf(path), inode) << "written in place";
        break;
    case Path::Rewrite:
        EXPECT_NE(inodeOf(path), inode) << "a new file took the old one's place";
        break;
    }

    // metaflac and a fresh load see the same comments.
    std::string expectedExport;
    // Comments with an empty value end in '=' and are not written, so they are not expected from
    // metaflac. None of the cases uses a value that itself ends in '='.
    for (const std::string& line : expectedComments)
        if (line.back() != '=') expectedExport += line + "\n";
    EXPECT_EQ(exportedTags(path), expectedExport);
    TFlacTag reread;
    ASSERT_EQ(reread.LoadFromFile(utf16(path)), 0);
    EXPECT_EQ(commentsOf(reread), expectedComments);
    // Has to stop the test on a mismatch, since the loop below uses the same index on both lists.
    ASSERT_EQ(reread.CoverArtCount(), t.CoverArtCount());
    for (int i = 0; i < t.CoverArtCount(); ++i)
        EXPECT_EQ(reread.MetaBlocksCoverArts[static_cast<size_t>(i)]->Data.Bytes(),
                  t.MetaBlocksCoverArts[static_cast<size_t>(i)]->Data.Bytes());

    // Saving again, by the same tag or by a fresh load, changes nothing.
    ASSERT_EQ(t.SaveToFile(utf16(path)), 0);
    // In the ForceReWrite case this second save is a rewrite as well, and it has to produce the
    // same bytes with 777 bytes of padding again. In the other cases the comments and pictures
    // already match the file.
    EXPECT_EQ(readFile(path), after);
    // The fresh tag was not told to use 777 bytes of padding. The file stays the same because an
    // unchanged save keeps the padding it finds.
    ASSERT_EQ(reread.SaveToFile(utf16(path)), 0);
    EXPECT_EQ(readFile(path), after);
}

INSTANTIATE_TEST_SUITE_P(Cases, FlacSavePath, ::testing::ValuesIn(kSaveCases), NameFromField());

TEST(FlacSave, AStreamIsWrittenLikeTheFile) {
    for (const bool rewrite : {false, true}) {
        SCOPED_TRACE(rewrite ? "rewrite" : "in place");
        TempDir dir;
        const std::string path = copyOf(metaflacTagged(), dir, "t.flac");
        TFlacTag t;
        ASSERT_EQ(t.LoadFromFile(utf16(path)), 0);
        t.SetTextFrameText(u"TITLE", u"Through a stream");
        t.ForceReWrite = rewrite;
        // The stream gets the file's bytes before the file is saved, so both saves start from the
        // same content.
        TMemoryStream stream(readFile(path));
        // A position in the middle shows that the save does not depend on where the stream stands,
        // and makes the rewinding visible.
        stream.SeekTo(100);
        ASSERT_EQ(t.SaveToStream(stream), 0);
        EXPECT_EQ(stream.Position(), 0) << "the stream is rewound";
        // The same tag is used a second time. Its save to the stream must not have left offsets or
        // sizes behind that change what is written to the file.
        ASSERT_EQ(t.SaveToFile(utf16(path)), 0);
        EXPECT_EQ(stream.Bytes(), readFile(path));
        TFlacTag reread;
        stream.SeekTo(0);
        ASSERT_EQ(reread.LoadFromStream(stream, true), 0);
        EXPECT_EQ(reread.ReadFrameByNameAsText(u"title"), u"Through a stream");
    }
}

TEST(FlacSave, BufferedAndPlainSavesWriteTheSameBytes) {
    for (const bool rewrite : {false, true}) {
        TempDir dir;
        const std::string a = copyOf(metaflacTagged(), dir, "a.flac");
        const std::string b = copyOf(metaflacTagged(), dir, "b.flac");
        // One tag, loaded from the first copy, is saved to both. The copies are equal at the
        // start, so a difference at the end can come just from the two ways of writing.
        TFlacTag t;
        ASSERT_EQ(t.LoadFromFile(utf16(a), false), 0);
        t.AddTextTag(u"GENRE", u"Test");
        t.ForceReWrite = rewrite;
        ASSERT_EQ(t.SaveToFile(utf16(a), false), 0);
        ASSERT_EQ(t.SaveToFile(utf16(b), true), 0);
        EXPECT_EQ(readFile(a), readFile(b));
    }
}

// =====================================================================
// Faults that stay mended

TEST(FlacSave, ATagFromElsewhereKeepsTheTargetsOwnBlocksAndPutsItsPictures) {
    // The tag never saw this file: its SEEKTABLE and unknown block describe
    // this file's audio and stay; its picture gives way to the tag's. A
    // picture of the old one's size is written in place, one larger than the
    // padding by a rewrite.
    TempDir dir;
    // A real table that belongs to this audio, so flac -t still accepts the file after the save.
    const std::vector<uint8_t> table = seekTable(plain());
    for (const bool samePictureSize : {true, false}) {
        SCOPED_TRACE(samePictureSize ? "in place" : "rewrite");
        const std::string path =
            copyBytes(flacWith(plain(), {{3, table},
                                         {100, bytesOf("opaque")},
                                         {6, kSmallPicture},
                                         {4, commentData(kVendor, {"TITLE=old"})},
                                         {1, std::vector<uint8_t>(200)}}),
                      dir, "t.flac");
        const ino_t inode = inodeOf(path);
        // Not loaded from anywhere: the save has to read the target's blocks itself to know what
        // to keep.
        TFlacTag t;
        t.AddTextTag(u"TITLE", u"new");
        // "wxyz" has the four bytes of kSmallPicture's picture, and with the same MIME type and no
        // description the block is again 45 bytes. The PNG needs more than the 200 bytes of
        // padding.
        const std::string picture =
            samePictureSize ? copyBytes(bytesOf("wxyz"), dir, "p.bin") : frontPng();
        addPicture(t, picture, 3, u"image/png", u"", 0, 0);
        ASSERT_EQ(t.SaveToFile(utf16(path)), 0);
        EXPECT_EQ(inodeOf(path) == inode, samePictureSize);
        const std::vector<uint8_t> after = readFile(path);
        const FlacLayout l = flacLayout(after);
        std::vector<std::string> types;
        for (size_t i = 1; i < l.blocks.size(); ++i)
            types.push_back(std::to_string(l.blocks[i].type));
        // The tag's picture comes first, then the target's own blocks in their old order, then
        // comments and padding. A single "6" shows that the old picture was replaced and not
        // joined.
        EXPECT_EQ(types, (std::vector<std::string>{"6", "3", "100", "4", "1"}));
        // Index 2 because STREAMINFO is block 0 and the picture block 1. The seek table must be
        // the target's, byte for byte.
        EXPECT_TRUE(std::equal(table.begin(), table.end(),
                               after.begin() + static_cast<ptrdiff_t>(l.blocks[2].data)));
        EXPECT_EQ(exportPicture(path, 1, dir), text(picture));
        EXPECT_EQ(exportedTags(path), "TITLE=new\n");
        EXPECT_TRUE(flacTestPasses(path));
    }
}

TEST(FlacSave, WithoutPaddingTheCommentBlockIsTheLast) {
    TempDir dir;
    const std::string native = copyOf(plainFlac(), dir, "t.flac");
    const std::string ogg = copyOf(oggFlac(), dir, "t.oga");
    for (const std::string& path : {native, ogg}) {
        TFlacTag t;
        ASSERT_EQ(t.LoadFromFile(utf16(path)), 0);
        // Without the flag the save would stay in place and keep the padding that is already
        // there, whatever PaddingSizeToWrite says.
        t.ForceReWrite = true;
        // Zero asks for no padding block at all, not for one of length 0.
        t.PaddingSizeToWrite = 0;
        ASSERT_EQ(t.SaveToFile(utf16(path)), 0);
        EXPECT_TRUE(flacTestPasses(path));
        TFlacTag reread;
        ASSERT_EQ(reread.LoadFromFile(utf16(path)), 0);
        // A tag loaded from a file without padding has 0 here.
        EXPECT_EQ(reread.FPaddingIndex, 0);
        EXPECT_EQ(commentsOf(reread), commentsOf(t));
    }
    const FlacLayout l = flacLayout(readFile(native));
    // STREAMINFO, the seek table and the comments. A padding block of length 0 would make it four.
    ASSERT_EQ(l.blocks.size(), 3u);
    EXPECT_EQ(l.blocks[2].type, 4);
    EXPECT_TRUE(l.blocks[2].last);
    EXPECT_EQ(ogginfoProblems(ogg), "");
}

TEST(FlacSave, APictureBlockLeftEmptyIsNotWritten) {
    TempDir dir;
    const std::string path = copyOf(plainFlac(), dir, "t.flac");
    TFlacTag t;
    ASSERT_EQ(t.LoadFromFile(utf16(path)), 0);
    t.AddMetaDataCoverArt(nullptr, 0);
    // The text is 19 bytes long while 100 are asked for. The block takes what the stream has, and
    // since that is no picture it is not written either.
    TMemoryStream junk(bytesOf("not a picture block"));
    t.AddMetaDataCoverArt(&junk, 100);
    EXPECT_EQ(t.CoverArtCount(), 2);
    EXPECT_EQ(t.MetaBlocksCoverArts[1]->Data.Bytes(), bytesOf("not a picture block"));
    // Both added blocks drop out of the save, so what is left equals the file and there is no
    // reason for a rewrite.
    const ino_t inode = inodeOf(path);
    ASSERT_EQ(t.SaveToFile(utf16(path)), 0);
    EXPECT_EQ(inodeOf(path), inode) << "nothing to rewrite for";
    EXPECT_EQ(metaflacList(path).find("PICTURE"), std::string::npos);
    EXPECT_TRUE(flacTestPasses(path));
}

TEST(FlacSave, ShrinkingCommentsLeaveNoOldBytesBehind) {
    TempDir dir;
    const std::string secret = "SECRET=do not leave me in the padding";
    const std::string path =
        copyBytes(flacWith(plain(), {{4, commentData(kVendor, {"TITLE=t", secret})},
                                     {1, std::vector<uint8_t>(64)}}),
                  dir, "t.flac");
    TFlacTag t;
    ASSERT_EQ(t.LoadFromFile(utf16(path)), 0);
    // Names are matched without regard to case here as well, so "secret" removes the SECRET
    // comment.
    ASSERT_TRUE(t.DeleteFrameByName(u"secret"));
    const ino_t inode = inodeOf(path);
    ASSERT_EQ(t.SaveToFile(utf16(path)), 0);
    EXPECT_EQ(inodeOf(path), inode);
    // The 4 + 37 bytes of the removed comment become part of the padding. flac -t does not look
    // into padding, so leftover text would go unnoticed without this search of the whole file.
    EXPECT_EQ(text(path).find("do not leave me"), std::string::npos);
    EXPECT_TRUE(flacTestPasses(path));
}

TEST(FlacSave, AnInvalidBlockTypeIsRefusedAndWhatWasReadBeforeItStays) {
    TempDir dir;
    // 127 is the one block type that the format declares invalid, so that a block header cannot be
    // taken for the sync code of an audio frame. It follows a good comment block here.
    const std::vector<uint8_t> bytes = flacWith(plain(), {{4, commentData(kVendor, {"TITLE=kept"})},
                                                          {127, bytesOf("????")},
                                                          {1, std::vector<uint8_t>(8)}});
    const std::string path = copyBytes(bytes, dir, "t.flac");
    TFlacTag t;
    EXPECT_EQ(t.LoadFromFile(utf16(path)), TFlacTag::kNotFlac);
    EXPECT_FALSE(t.Loaded);
    // A failed load does not clear what it had read up to the bad block. Callers must look at the
    // result or at Loaded, not at whether comments are present.
    EXPECT_EQ(commentsOf(t), std::vector<std::string>{"TITLE=kept"});
    t.AddTextTag(u"ARTIST", u"A");
    // The save reads the target again and meets the same bad block. It cannot tell where the audio
    // starts, so it leaves the file alone.
    EXPECT_EQ(t.SaveToFile(utf16(path)), TFlacTag::kNotFlac);
    EXPECT_EQ(readFile(path), bytes);
}

TEST(FlacSave, APictureTooLargeForItsBlockIsRefused) {
    TempDir dir;
    const std::string path = copyOf(plainFlac(), dir, "t.flac");
    const std::vector<uint8_t> before = readFile(path);
    TFlacTag t;
    ASSERT_EQ(t.LoadFromFile(utf16(path)), 0);
    // The picture alone has the largest length a block can state. The picture fields come on top,
    // and the sum no longer fits into 24 bits.
    TMemoryStream big(
        std::vector<uint8_t>(TFlacTag::kMaxBlockLength, 1)); // + the fields: too large
    TFlacTagCoverArtInfo info;
    info.PictureType = 3;
    info.MIMEType = u"image/png";
    // Building such a block in memory succeeds; it is the save that refuses it.
    ASSERT_TRUE(t.SetCoverArt(t.AddMetaDataCoverArt(nullptr, 0), big, info));
    for (const bool rewrite : {false, true}) {
        t.ForceReWrite = rewrite;
        // Both ways of saving have to notice this before they touch the file. A length cut to 24
        // bits would send readers into the middle of the picture for their next header.
        EXPECT_EQ(t.SaveToFile(utf16(path)), TFlacTag::kWriteFailed);
        EXPECT_EQ(readFile(path), before);
    }
    // One that fits exactly is written.
    const size_t fields = t.MetaBlocksCoverArts[0]->Data.Bytes().size() - TFlacTag::kMaxBlockLength;
    // `fields` is what the block holds besides the picture, 41 bytes for this MIME type and no
    // description. The largest picture is therefore 16777215 - 41 = 16777174 bytes.
    TMemoryStream fits(std::vector<uint8_t>(TFlacTag::kMaxBlockLength - fields, 2));
    ASSERT_TRUE(t.SetCoverArt(0, fits, info));
    ASSERT_EQ(t.SaveToFile(utf16(path)), 0);
    EXPECT_TRUE(flacTestPasses(path));
    EXPECT_NE(metaflacList(path).find("length: 16777215"), std::string::npos);
}

// =====================================================================
// The file around the save

TEST(FlacFile, MissingReadOnlyAndUnwritableFolderGiveTheirCodes) {
    TempDir dir;
    TFlacTag t;
    t.AddTextTag(u"TITLE", u"x");
    // A path that does not exist gives the same code for a load and a save, and a save must not
    // create the file.
    EXPECT_EQ(t.LoadFromFile(utf16(dir.file("missing.flac"))), TFlacTag::kCannotOpen);
    EXPECT_EQ(t.SaveToFile(utf16(dir.file("missing.flac"))), TFlacTag::kCannotOpen);
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.flac")));

    const std::string empty = copyBytes({}, dir, "empty.flac");
    EXPECT_EQ(t.LoadFromFile(utf16(empty)), TFlacTag::kCannotOpen);

    // A file we may read but not write: left as it is, in place or not.
    ::chmod(dir.path().c_str(), 0755);
    // The folder was opened to other users just before, because the child that asNobody() starts
    // could not reach the file otherwise.
    const std::string readOnly = copyOf(plainFlac(), dir, "ro.flac");
    ::chmod(readOnly.c_str(), 0444);
    for (const bool rewrite : {false, true}) {
        EXPECT_EQ(asNobody([&] {
                      // The tag is made inside the function because that may run in a child
                      // process. Just the returned code gets back to the test, so the file's
                      // contents are checked afterwards from outside.
                      TFlacTag u;
                      u.ForceReWrite = rewrite;
                      u.AddTextTag(u"TITLE", u"x");
                      return u.SaveToFile(utf16(readOnly));
                  }),
                  TFlacTag::kNoWriteAccess);
        EXPECT_EQ(readFile(readOnly), readFile(plainFlac()));
    }

    // A writable file in a folder that takes no new file: in place works, a
    // rewrite fails without harm.
    const std::string sub = dir.file("locked");
    // The folder loses its write permission after the file is in it and gets it back at the end,
    // since a folder without it cannot be emptied by an ordinary user.
    std::filesystem::create_directory(sub);
    const std::string locked = sub + "/t.flac";
    writeFile(locked, readFile(plainFlac()));
    ::chmod(locked.c_str(), 0666);
    ::chmod(sub.c_str(), 0555);
    // A rewrite needs a second file in the same folder, and creating it fails here. The original
    // must still be whole at that point.
    EXPECT_EQ(asNobody([&] {
                  TFlacTag u;
                  u.ForceReWrite = true;
                  u.AddTextTag(u"TITLE", u"x");
                  return u.SaveToFile(utf16(locked));
              }),
              TFlacTag::kWriteFailed);
    EXPECT_EQ(readFile(locked), readFile(plainFlac()));
    // Writing into an existing file needs no right to the folder, and the short title fits into
    // the padding, so this save succeeds.
    EXPECT_EQ(asNobody([&] {
                  TFlacTag u;
                  u.AddTextTag(u"TITLE", u"x");
                  return u.SaveToFile(utf16(locked));
              }),
              0);
    EXPECT_EQ(exportedTags(locked), "TITLE=x\n");
    // Counts the folder's entries: t.flac alone may be there after one failed and one successful
    // save.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sub), {}), 1)
        << "no temporary file left";
    ::chmod(sub.c_str(), 0755);
}

TEST(FlacFile, ASymlinkedFileIsRewrittenBehindTheLink) {
    TempDir dir;
    const std::string real = copyOf(plainFlac(), dir, "real.flac");
    ::chmod(real.c_str(), 0640);
    const std::string link = dir.file("link.flac");
    std::filesystem::create_symlink(real, link);
    TFlacTag t;
    ASSERT_EQ(t.LoadFromFile(utf16(link)), 0);
    t.ForceReWrite = true;
    t.AddTextTag(u"TITLE", u"via link");
    ASSERT_EQ(t.SaveToFile(utf16(link)), 0);
    // Putting a new file in place of the link's own name would turn the link into an ordinary file
    // and leave real.flac with its old contents.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(exportedTags(real), "TITLE=via link\n");
    EXPECT_TRUE(flacTestPasses(real));
    struct stat st {};
    ::stat(real.c_str(), &st);
    // The mask takes off the file type. 0640 differs from the usual mode of a new file, so a
    // rewrite that forgot to copy the mode would show.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "permission bits kept";
    // Just real.flac and the link: the file used for the rewrite is gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(FlacFile, PreserveFileDateTimeKeepsTheModificationTime) {
    for (const bool rewrite : {false, true})
        for (const bool preserve : {false, true}) {
            SCOPED_TRACE(std::string(rewrite ? "rewrite" : "in place") +
                         (preserve ? ", kept" : ""));
            TempDir dir;
            const std::string path = copyOf(plainFlac(), dir, "t.flac");
            // Access and modification time, both far in the past, so a save that does not restore
            // them is sure to show a different second.
            const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
            ::utimensat(AT_FDCWD, path.c_str(), old, 0);
            TFlacTag t;
            t.PreserveFileDateTime = preserve;
            t.ForceReWrite = rewrite;
            t.AddTextTag(u"TITLE", u"x");
            ASSERT_EQ(t.SaveToFile(utf16(path)), 0);
            struct stat st {};
            ::stat(path.c_str(), &st);
            // Checked both ways: with the option the old time is back, and without it the save
            // must have moved it.
            EXPECT_EQ(st.st_mtim.tv_sec == 1000000000, preserve);
        }
}

// =====================================================================
// Damaged input

struct DamagedCase {
    const char* name;
    std::function<std::vector<uint8_t>()> bytes;
    int load;         // the load's result
    int comments;     // comments read before the damage
    // True where the block structure itself cannot be followed, so the start of the audio is
    // unknown. False where the damage lies inside one block whose length is still right.
    bool saveRefused; // a save leaves the file as it is
};

// Overwrites bytes without changing the size. The replaced range has to lie within `f`.
std::vector<uint8_t> withBytesAt(std::vector<uint8_t> f, size_t at, std::vector<uint8_t> b) {
    std::copy(b.begin(), b.end(), f.begin() + static_cast<ptrdiff_t>(at));
    return f;
}

std::vector<uint8_t> taggedForDamage() {
    // The damage cases rely on exact offsets in this file. The comment data starts at 4 + 4 + 34 +
    // 4 = 46: vendor length at +0, "v" at +4, field count at +5, length of "A=1" at +9 and length
    // of "B=2" at +16. Another vendor or first field would shift them.
    return flacWith(plain(),
                    {{4, commentData("v", {"A=1", "B=2"})}, {1, std::vector<uint8_t>(16)}});
}

// Offset of the comment block's data in taggedForDamage().
constexpr size_t kDamageVc = 42 + 4;

const DamagedCase kDamagedCases[] = {
    {"not FLAC", [] { return bytesOf("RIFF....WAVEfmt this is no FLAC file at all"); }, 8, 0, true},
    {"marker only", [] { return bytesOf("fLaC"); }, 8, 0, true},
    {"STREAMINFO cut short",
     [] {
         // Leaves the marker, the header and 22 of the 34 bytes of STREAMINFO.
         auto f = plain();
         f.resize(30);
         return f;
     },
     8, 0, true},
    {"STREAMINFO of the wrong length", [] { return withBytesAt(plain(), 7, {33}); }, 8, 0, true},
    {"a block runs past the end",
     [] {
         auto f = taggedForDamage();
         // Cuts into the padding, the last block: its header promises 16 bytes and 11 are there.
         // Both comments were read before that.
         f.resize(flacLayout(f).audio - 5);
         return f;
     },
     8, 2, true},
    {"a block length of 16 MiB in a small file",
     [] {
         // Three bytes before the data is the length in the comment block's header, after the type
         // byte. The block claims 16777215 bytes, so not even its comments are read.
         return withBytesAt(taggedForDamage(), kDamageVc - 3, {0xFF, 0xFF, 0xFF});
     },
     8, 0, true},
    {"vendor length past the block",
     [] {
         // A little-endian 0x7FFFFFFF. No comment can be read, but the block's own length is
         // intact, so a save can replace the block and succeeds.
         return withBytesAt(taggedForDamage(), kDamageVc, {0xFF, 0xFF, 0xFF, 0x7F});
     },
     8, 0, false},
    {"field count beyond the fields",
     [] {
         // The count claims over four billion fields. Reading stops at the end of the block with
         // the two real ones, which stay in the tag.
         return withBytesAt(taggedForDamage(), kDamageVc + 5, {0xFF, 0xFF, 0xFF, 0xFF});
     },
     8, 2, false},
    {"field length past the block",
     [] {
         // The length of the second field becomes 0xFFFFFFF0. Added to an offset in 32 bits it
         // would wrap around and seem to fit, so the check has to hold without that sum. "A=1"
         // before it is kept.
         return withBytesAt(taggedForDamage(), kDamageVc + 9 + 7, {0xF0, 0xFF, 0xFF, 0xFF});
     },
     8, 1, false},
    {"picture lengths past the block",
     [] {
         // The MIME type claims 255 bytes in a block of 45. This is the one case here that loads
         // with 0: the block is carried along undecoded.
         auto p = kSmallPicture;
         p[7] = 0xFF; // MIME length
         return flacWith(plain(),
                         {{4, commentData("v", {"A=1"})}, {6, p}, {1, std::vector<uint8_t>(8)}});
     },
     0, 1, false},
    {"a second STREAMINFO",
     [] {
         // STREAMINFO may appear once, as the first block. A second one stops the load after the
         // comment has been read.
         return flacWith(plain(), {{4, commentData("v", {"A=1"})}, {0, std::vector<uint8_t>(34)}});
     },
     8, 1, true},
    {"thousands of empty blocks",
     [] {
         // Each block is a bare header of four bytes, so the file is well formed length by length.
         // The load gives up on their number.
         return flacWith(plain(), std::vector<RawBlock>(5000, RawBlock{2, {}}));
     },
     8, 0, true},
    {"ID3v2 size beyond the file",
     [] {
         auto f = flacWith(plain(), {}, id3Prefix());
         // The size's top seven bits are set, which claims more than 266 million bytes of tag. The
         // "fLaC" marker would lie far beyond the end of the file.
         f[6] = 0x7F;
         return f;
     },
     8, 0, true},
};

void PrintTo(const DamagedCase& c, std::ostream* os) {
    *os << c.name;
}

class FlacDamaged : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(FlacDamaged, GivesItsCodeAndKeepsTheFile) {
    const DamagedCase& c = GetParam();
    const std::vector<uint8_t> bytes = c.bytes();
    TFlacTag plainRead, bufferedRead;
    // Two streams over the same bytes, because each load moves its stream's position.
    TReadMemoryStream a(bytes.data(), bytes.size()), b(bytes.data(), bytes.size());
    EXPECT_EQ(plainRead.LoadFromStream(a, false), c.load);
    EXPECT_EQ(bufferedRead.LoadFromStream(b, true), c.load);
    EXPECT_EQ(plainRead.Count(), c.comments);
    // Buffered reading must not change how far a damaged file is read, so both loads have to end
    // with the same comments.
    EXPECT_EQ(commentsOf(plainRead), commentsOf(bufferedRead));
    EXPECT_EQ(plainRead.Loaded, c.load == 0);

    TempDir dir;
    const std::string path = copyBytes(bytes, dir, "t.flac");
    TFlacTag t;
    // The result is not looked at, as the stream loads above already checked it. What matters is
    // that a save after a failed load still judges the file on its own.
    t.LoadFromFile(utf16(path));
    t.AddTextTag(u"TITLE", u"x");
    const int saved = t.SaveToFile(utf16(path));
    if (c.saveRefused) {
        EXPECT_EQ(saved, TFlacTag::kNotFlac);
        EXPECT_EQ(readFile(path), bytes);
    } else {
        // The damage was inside a block the save replaces or keeps as it is.
        EXPECT_EQ(saved, 0);
        // Where the save goes ahead, it has to leave a file that loads without an error, so the
        // damaged comment block has been replaced by a good one.
        EXPECT_TRUE(flacTestPasses(path));
        TFlacTag reread;
        EXPECT_EQ(reread.LoadFromFile(utf16(path)), 0);
        EXPECT_EQ(reread.ReadFrameByNameAsText(u"TITLE"), u"x");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FlacDamaged, ::testing::ValuesIn(kDamagedCases), NameFromField());

TEST(FlacDamaged, APictureThatDoesNotDecodeIsKeptByteForByte) {
    // Offsets in kSmallPicture: MIME length 4-7, description length 17-20,
    // picture length 37-40, picture 41-44.
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
    } const cases[] = {
        {"MIME type runs past the block", [](std::vector<uint8_t>& p) { p[7] = 0xFF; }},
        {"description runs past the block", [](std::vector<uint8_t>& p) { p[20] = 0xFF; }},
        {"picture one byte longer than the block", [](std::vector<uint8_t>& p) { p[40] = 5; }},
        {"block ends among the numbers", [](std::vector<uint8_t>& p) { p.resize(30); }},
    };
    // The damaged lengths claim 255 bytes, or 5 where 4 are left, and the last case ends the block
    // at 30 of 45 bytes, within the four numbers that start at 21.
    for (const Case& c : cases)
        for (const bool rewrite : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (rewrite ? ", rewrite" : ", in place"));
            TempDir dir;
            auto p = kSmallPicture;
            c.damage(p);
            const std::string path = copyBytes(
                flacWith(plain(),
                         {{4, commentData("v", {"A=1"})}, {6, p}, {1, std::vector<uint8_t>(8)}}),
                dir, "t.flac");
            TFlacTag t;
            ASSERT_EQ(t.LoadFromFile(utf16(path)), 0);
            // A block that cannot be decoded is not offered as a cover. It is kept with the blocks
            // the tag does not interpret, so a save can write it back as it was.
            EXPECT_EQ(t.CoverArtCount(), 0);
            ASSERT_EQ(t.aMetaBlockOther.size(), 1u);
            t.ForceReWrite = rewrite;
            ASSERT_EQ(t.SaveToFile(utf16(path)), 0);
            const std::vector<uint8_t> after = readFile(path);
            const FlacLayout l = flacLayout(after);
            // Both ways of saving are expected to leave the block directly behind STREAMINFO, with
            // its damaged length fields and its size unchanged.
            ASSERT_EQ(l.blocks[1].type, 6);
            ASSERT_EQ(l.blocks[1].length, p.size());
            EXPECT_TRUE(std::equal(p.begin(), p.end(),
                                   after.begin() + static_cast<ptrdiff_t>(l.blocks[1].data)));
        }
}

// =====================================================================
// Pictures the save compares and the container hands over

// A PICTURE block's data: a front cover with these MIME type and
// description bytes, zero numbers, then the picture.
std::vector<uint8_t> pictureData(const std::string& mime, const std::string& description,
                                 const std::vector<uint8_t>& picture) {
    // The size is 32 bytes plus the three variable parts. "image/png", "Front" and 5000 bytes of
    // picture give 32 + 9 + 5 + 5000 = 5046.
    std::vector<uint8_t> out;
    auto u32 = [&](size_t v) {
        // High byte first, the reverse of commentData(): the PICTURE block follows FLAC's own byte
        // order.
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(v >> shift));
    };
    u32(3);
    u32(mime.size());
    out.insert(out.end(), mime.begin(), mime.end());
    u32(description.size());
    out.insert(out.end(), description.begin(), description.end());
    out.insert(out.end(), 16, 0);
    u32(picture.size());
    out.insert(out.end(), picture.begin(), picture.end());
    return out;
}

// Bytes that differ from one place to the next, so a piece compared at the
// wrong offset differs too.
std::vector<uint8_t> patterned(size_t n) {
    std::vector<uint8_t> v(n);
    // i * 7 alone repeats after 256 bytes. The second term breaks this: v[0] is 0, while v[256] is
    // 1792 + 1, which is 1 in a byte.
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return v;
}

// The data of every PICTURE block of a file, in order.
std::vector<std::vector<uint8_t>> picturesIn(const std::vector<uint8_t>& f) {
    std::vector<std::vector<uint8_t>> out;
    for (const BlockAt& b : flacLayout(f).blocks)
        if (b.type == 6)
            out.emplace_back(f.begin() + static_cast<ptrdiff_t>(b.data),
                             f.begin() + static_cast<ptrdiff_t>(b.data + b.length));
    return out;
}

TEST(FlacSave, APictureOfTheSameSizeWithOneByteChangedAnywhereIsWritten) {
    // Larger than the pieces the save compares in, so a change in each of
    // several pieces is seen; no change leaves the file as it was.
    const std::vector<uint8_t> picture = patterned(80000);
    // -1 stands for no change; the others are the first byte, one in the middle and the last of
    // the 80000.
    for (const long changed : {-1L, 0L, 40000L, 79999L}) {
        SCOPED_TRACE("byte changed: " + std::to_string(changed));
        TempDir dir;
        const std::vector<uint8_t> before =
            flacWith(plain(), {{4, commentData(kVendor, {"TITLE=t"})},
                               {1, std::vector<uint8_t>(300)},
                               {6, pictureData("image/png", "", picture)}});
        const std::string path = copyBytes(before, dir, "t.flac");
        TFlacTag t;
        ASSERT_EQ(t.LoadFromFile(utf16(path)), 0);
        std::vector<uint8_t> now = picture;
        if (changed >= 0) {
            // The value is not zero, so the XOR is sure to change the byte while the picture keeps
            // its size. Just a comparison of the contents can find the difference.
            now[static_cast<size_t>(changed)] ^= 0x5A;
            TFlacTagCoverArtInfo info;
            // The existing info is read and handed back, so type, MIME type, description and
            // numbers stay the same and one byte of the picture is the whole change.
            ASSERT_TRUE(t.GetCoverArtInfo(0, info));
            TMemoryStream s(now);
            ASSERT_TRUE(t.SetCoverArt(0, s, info));
        }
        ASSERT_EQ(t.SaveToFile(utf16(path)), 0);
        const std::vector<uint8_t> after = readFile(path);
        EXPECT_EQ(picturesIn(after),
                  std::vector<std::vector<uint8_t>>{pictureData("image/png", "", now)});
        if (changed < 0) {
            // The whole file has to be the same, not just the picture. A save that rebuilt the
            // blocks would have moved the picture ahead of the comments.
            EXPECT_EQ(after, before);
        }
        EXPECT_TRUE(flacTestPasses(path));
    }
}

TEST(FlacContainer, APictureIsSavedAsItsFieldsBuildIt) {
    const std::vector<uint8_t> picture = patterned(5000);
    const std::vector<uint8_t> front = pictureData("image/png", "Front", picture);
    // Two extra bytes inside the block, behind the end that the picture's length gives. The block
    // is still readable.
    std::vector<uint8_t> withTail = front;
    withTail.insert(withTail.end(), {1, 2});
    std::vector<uint8_t> changedPicture = picture;
    changedPicture[4321] ^= 1;
    // `inFile` is the data of the one picture block at the start and `saved` the blocks expected
    // afterwards. The container keeps pictures as separate fields, so a save builds each block
    // anew. The repaired description has the same length as the broken one, three bytes for three,
    // so comparing sizes would miss it.
    struct Case {
        const char* name;
        std::vector<uint8_t> inFile;
        std::function<void(TTags&)> change;
        std::vector<std::vector<uint8_t>> saved;
    } const cases[] = {
        {"unchanged", front, [](TTags&) {}, {front}},
        {"bytes after the picture are left out", withTail, [](TTags&) {}, {front}},
        // An overlong form of the same size as the U+FFFD that replaces it.
        {"a broken UTF-8 description goes out repaired",
         pictureData("image/png", "Fr\xE0\x80\x80nt", picture),
         [](TTags&) {},
         {pictureData("image/png", "Fr\xEF\xBF\xBDnt", picture)}},
        {"a changed byte of the picture",
         front,
         [](TTags& t) { t.CoverArts[0]->Stream.Bytes()[4321] ^= 1; },
         {pictureData("image/png", "Front", changedPicture)}},
        {"a changed description",
         front,
         [](TTags& t) { t.CoverArts[0]->Description = u"Back"; },
         {pictureData("image/png", "Back", picture)}},
        {"the same picture twice",
         front,
         [](TTags& t) { ASSERT_TRUE(t.AddCoverArt(u"Copy")->Assign(*t.CoverArts[0])); },
         {front, front}},
        {"removed", front, [](TTags& t) { ASSERT_TRUE(t.DeleteCoverArt(0)); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path =
            copyBytes(flacWith(plain(), {{4, commentData(kVendor, {"TITLE=t"})},
                                         {1, std::vector<uint8_t>(400)},
                                         {6, c.inFile}}),
                      dir, "t.flac");
        TTags t;
        ASSERT_EQ(t.LoadFromFile(utf16(path)), 0);
        ASSERT_EQ(t.CoverArtCount(), 1);
        c.change(t);
        // A changed comment goes along with each case, so the save has something to write even
        // where the picture is untouched.
        t.SetTag(u"ALBUM", u"Changed");
        ASSERT_EQ(t.SaveToFile(utf16(path), ttAutomatic), 0);
        const std::vector<uint8_t> after = readFile(path);
        EXPECT_EQ(picturesIn(after), c.saved);
        EXPECT_TRUE(flacTestPasses(path));
        // A second save of a fresh load finds nothing to change.
        TTags again;
        // After one save the picture blocks are in the form that the fields build. Loading and
        // saving once more must therefore reproduce the file, even where the first save repaired
        // or shortened a block.
        ASSERT_EQ(again.LoadFromFile(utf16(path)), 0);
        ASSERT_EQ(again.SaveToFile(utf16(path), ttAutomatic), 0);
        EXPECT_EQ(readFile(path), after);
    }
}

// =====================================================================
// Comments

TEST(FlacComments, ControlBytesReadAsSpacesButLineBreaksStay) {
    TempDir dir;
    const std::string path =
        copyBytes(flacWith(plain(), {{4, commentData("v", {"TITLE=a\x01"
                                                           "b\tc\r\nd\x1F"})}}),
                  dir, "t.flac");
    TFlacTag t;
    ASSERT_EQ(t.LoadFromFile(utf16(path)), 0);
    // The bytes 0x01, tab and 0x1F each turn into one space, so the text keeps its length. CR and
    // LF pass through.
    EXPECT_EQ(t.ReadFrameByNameAsText(u"TITLE"), u"a b c\r\nd ");
}

TEST(FlacComments, VendorStringOfTheFileOrTheDefault) {
    TempDir dir;
    // A file without comments gets the default vendor; one with comments keeps its own.
    const std::string bare = copyBytes(flacWith(plain(), {}), dir, "bare.flac");
    const std::string own = copyOf(plainFlac(), dir, "own.flac");
    for (const std::string& path : {bare, own}) {
        TFlacTag t;
        // An empty vendor in the tag leaves the choice to the save. Neither tag was loaded, so the
        // second file's vendor string has to come from the file itself.
        t.VendorString.clear();
        t.AddTextTag(u"TITLE", u"x");
        ASSERT_EQ(t.SaveToFile(utf16(path)), 0);
    }
    EXPECT_NE(metaflacList(bare).find("vendor string: reference libFLAC 1.1.0 20030126"),
              std::string::npos);
    EXPECT_NE(metaflacList(own).find(std::string("vendor string: ") + kVendor), std::string::npos);
}

TEST(FlacComments, NamesKeepTheirCaseWhenAskedAndBadNamesAreLeftOut) {
    TempDir dir;
    const std::string path = copyOf(plainFlac(), dir, "t.flac");
    TFlacTag t;
    t.UpperCaseFieldNamesToWrite = false;
    // Of the four names just this one can be stored. An '=' would end the name early, an empty
    // name has nothing to look up, and field names are limited to ASCII.
    t.AddTextTag(u"Artist", u"Mixed");
    t.AddTextTag(u"A=B", u"would read back as A");
    t.AddTextTag(u"", u"no name");
    t.AddTextTag(u"NÄME", u"not ASCII");
    ASSERT_EQ(t.SaveToFile(utf16(path)), 0);
    EXPECT_EQ(exportedTags(path), "Artist=Mixed\n");
    // The count in the block must match what was written. The three comments left out may not be
    // counted, or readers would look for them past the end.
    EXPECT_NE(metaflacList(path).find("comments: 1"), std::string::npos);
}

TEST(FlacComments, ListOperations) {
    TFlacTag t;
    t.AddTextTag(u"Title", u"one");
    t.AddTextTag(u"ARTIST", u"A");
    t.AddTextTag(u"artist", u"B");
    // FrameExists() returns an index or -1 and compares names exactly, while the read functions
    // ignore case. A result of -1 therefore does not mean that a read would find nothing.
    EXPECT_EQ(t.FrameExists(u"Title"), 0);
    EXPECT_EQ(t.FrameExists(u"TITLE"), -1) << "exact names only";
    EXPECT_EQ(t.ReadFrameByNameAsText(u"TITLE"), u"one");

    t.SetTextFrameText(u"title", u"two"); // updates the first match
    // The comment found under "title" keeps its own spelling "Title" and its place; just the value
    // is replaced.
    EXPECT_EQ(commentsOf(t), (std::vector<std::string>{"Title=two", "ARTIST=A", "artist=B"}));
    t.SetTextFrameText(u"TITLE", u""); // an empty value deletes
    t.SetTextFrameText(u"ALBUM", u""); // and adds nothing
    t.SetTextFrameText(u"GENRE", u"Rock");
    EXPECT_EQ(commentsOf(t), (std::vector<std::string>{"ARTIST=A", "artist=B", "GENRE=Rock"}));

    t.SetMultipleValues(u"Artist", {u"X", u"Y", u"Z"});
    std::vector<std::u16string> values;
    EXPECT_TRUE(t.GetMultipleValues(u"ARTIST", values));
    EXPECT_EQ(values, (std::vector<std::u16string>{u"X", u"Y", u"Z"}));
    // Removes the first match alone. SetMultipleValues() had dropped A and B and appended X, Y and
    // Z after GENRE, so X goes and Y and Z stay.
    EXPECT_TRUE(t.DeleteFrameByName(u"artist"));
    EXPECT_EQ(commentsOf(t), (std::vector<std::string>{"GENRE=Rock", "Artist=Y", "Artist=Z"}));
    // Three comments are left, with indexes 0 to 2, so 3 is out of range and is refused.
    EXPECT_FALSE(t.DeleteFrame(3));
    // An entry can take itself out of the list. "Artist=Z" then moves up to index 1, and
    // GetIndex() has to report the new place.
    EXPECT_TRUE(t.Tags[1]->Delete());
    EXPECT_EQ(t.Tags[1]->GetIndex(), 1);
    EXPECT_EQ(commentsOf(t), (std::vector<std::string>{"GENRE=Rock", "Artist=Z"}));
    EXPECT_FALSE(t.GetMultipleValues(u"COMPOSER", values));
    // The vector still held X, Y and Z from the call above. A lookup without a match empties it
    // instead of leaving old values behind.
    EXPECT_TRUE(values.empty());
}

TEST(FlacComments, ListValuesGoOutAsLinePairsAndComeBackAsEntries) {
    TempDir dir;
    const std::string path = copyOf(plainFlac(), dir, "t.flac");
    TFlacTag t;
    // The last entry has no '='. It is written with an empty value and so comes back as "mixer=".
    t.SetListFrameText(u"TIPL", {u"producer=P. Roducer", u"engineer=E. Ngineer", u"mixer"});
    ASSERT_EQ(t.SaveToFile(utf16(path)), 0);
    const std::string exported = exportedTags(path);
    // Name and value of each entry take a line of their own, ended by CR LF. "mixer" is followed
    // by an empty line for its missing value, and the final \n is the one metaflac prints after
    // the comment.
    EXPECT_EQ(exported, "TIPL=producer\r\nP. Roducer\r\nengineer\r\nE. Ngineer\r\nmixer\r\n\r\n\n");
    TFlacTag reread;
    ASSERT_EQ(reread.LoadFromFile(utf16(path)), 0);
    std::vector<std::u16string> list;
    ASSERT_TRUE(reread.ReadFrameByNameAsList(u"tipl", list));
    EXPECT_EQ(list, (std::vector<std::u16string>{u"producer=P. Roducer", u"engineer=E. Ngineer",
                                                 u"mixer="}));
    // An empty list removes the comment, as an empty text does in SetTextFrameText().
    reread.SetListFrameText(u"TIPL", {});
    EXPECT_EQ(reread.Count(), 0);
}

TEST(FlacComments, SizesMatchWhatASaveWrites) {
    TempDir dir;
    const std::string path = copyOf(metaflacTagged(), dir, "t.flac");
    TFlacTag t;
    ASSERT_EQ(t.LoadFromFile(utf16(path)), 0);
    // Held by the tag but not written, so the calculated size must leave it out too.
    t.AddTextTag(u"EMPTY", u"");
    t.ForceReWrite = true;
    t.PaddingSizeToWrite = 100;
    ASSERT_EQ(t.SaveToFile(utf16(path)), 0);
    const FlacLayout l = flacLayout(readFile(path));
    size_t comments = 0, metadata = 0;
    for (size_t i = 1; i < l.blocks.size(); ++i) {
        if (l.blocks[i].type == 4) comments = l.blocks[i].length;
        // Block headers count towards the size. The loop starts behind STREAMINFO, so neither that
        // block nor the "fLaC" marker is part of the sum.
        metadata += 4 + l.blocks[i].length;
    }
    EXPECT_EQ(t.CalculateVorbisCommentsSize(), static_cast<int64_t>(comments));
    TFlacTag reread;
    ASSERT_EQ(reread.LoadFromFile(utf16(path)), 0);
    EXPECT_EQ(reread.CalculateTagSize(true), static_cast<int64_t>(metadata));
    // Without padding the size is smaller by the 100 bytes asked for and the 4 of the padding
    // block's header.
    EXPECT_EQ(reread.CalculateTagSize(false), static_cast<int64_t>(metadata - 104));
}

TEST(FlacTag, AssignCopiesCommentsAndPictures) {
    TFlacTag source;
    ASSERT_EQ(source.LoadFromFile(utf16(metaflacTagged())), 0);
    TFlacTag copy;
    // Assign() replaces the contents. This comment must be gone afterwards, not joined by the
    // copied ones.
    copy.AddTextTag(u"OLD", u"gone");
    copy.Assign(source);
    EXPECT_EQ(commentsOf(copy), commentsOf(source));
    ASSERT_EQ(copy.CoverArtCount(), 2);
    // The source is emptied before the copy's picture is read. A copy that shared the data would
    // lose it here.
    source.Clear();
    EXPECT_EQ(source.Count(), 0);
    EXPECT_FALSE(source.Loaded);
    TMemoryStream picture;
    TFlacTagCoverArtInfo info;
    ASSERT_TRUE(copy.GetCoverArt(1, picture, info)); // its own bytes, not the cleared source's
    EXPECT_EQ(picture.Bytes(), readFile(backJpg()));
}

// =====================================================================
// Ogg FLAC

// Pages of a file: number, flags and lacing values, from the bytes.
struct Page {
    // Sequence number of the page within its stream. A gap tells a reader that a page was lost.
    uint32_t number;
    uint8_t flags;
    // Sizes of the page's segments. A packet runs on while the value is 255 and ends with the
    // first smaller one, so a packet can be followed from these values alone.
    std::vector<uint8_t> lacing;
    // Offset of the page's "OggS" in the bytes that were searched.
    size_t start;
};

std::vector<Page> pagesOf(const std::vector<uint8_t>& f) {
    std::vector<Page> pages;
    size_t p = 0;
    // A page header has 27 fixed bytes. The walk stops at the first place that does not start with
    // "OggS", so bytes with an ID3v2 tag in front give no pages.
    while (p + 27 <= f.size() && std::memcmp(f.data() + p, "OggS", 4) == 0) {
        Page page;
        page.start = p;
        page.flags = f[p + 5];
        // The sequence number is at bytes 18 to 21, low byte first.
        page.number = uint32_t{f[p + 18]} | uint32_t{f[p + 19]} << 8 | uint32_t{f[p + 20]} << 16 |
                      uint32_t{f[p + 21]} << 24;
        // Byte 26 holds the number of lacing values, which follow the fixed header.
        page.lacing.assign(f.begin() + static_cast<ptrdiff_t>(p + 27),
                           f.begin() + static_cast<ptrdiff_t>(p + 27 + f[p + 26]));
        size_t payload = 0;
        for (uint8_t v : page.lacing)
            payload += v;
        pages.push_back(page);
        // Header, lacing values and payload make up the page. The payload's size is stored nowhere
        // else; it is the sum of the lacing values.
        p += 27 + page.lacing.size() + payload;
    }
    return pages;
}

TEST(OggFlac, LoadsFactsAndComments) {
    TFlacTag t;
    ASSERT_EQ(t.LoadFromFile(utf16(oggFlac())), 0);
    EXPECT_EQ(t.StreamType, fstOggFlac);
    EXPECT_TRUE(t.Valid());
    EXPECT_EQ(t.FOggFlacHeader.MajorVersion, 1);
    EXPECT_EQ(t.FChannels, 2);
    EXPECT_EQ(t.FSampleRate, 44100);
    EXPECT_EQ(t.FBitsPerSample, 16);
    EXPECT_EQ(t.FSamples, 44100);
    // The encoder's default padding, the same as in the native file.
    EXPECT_EQ(t.FPadding, 8192);
    EXPECT_EQ(toUtf8(t.VendorString), kVendor);
    EXPECT_EQ(commentsOf(t),
              (std::vector<std::string>{"TITLE=Ünïcødé ✓ 日本", "ARTIST=Alpha", "ARTIST=Beta"}));
    // The first audio page follows the header pages.
    const std::vector<uint8_t> bytes = readFile(oggFlac());
    // Stops the test before the offset is used to read from the bytes.
    ASSERT_LT(static_cast<size_t>(t.FAudioOffset), bytes.size());
    EXPECT_EQ(std::memcmp(bytes.data() + t.FAudioOffset, "OggS", 4), 0);
    // The payload starts after the 27 header bytes and the lacing values, whose number is at byte
    // 26. An audio frame begins with a sync code whose first eight bits are ones.
    EXPECT_EQ(bytes[static_cast<size_t>(t.FAudioOffset) + 27 +
                    bytes[static_cast<size_t>(t.FAudioOffset) + 26]],
              0xFF)
        << "a FLAC frame starts there";
}

struct OggCase {
    const char* name;
    std::function<void(TFlacTag&)> change;
    // Whether the file should keep its inode and size. If false, the padding is expected to be the
    // 1000 bytes the test asks for.
    bool inPlace;
};

const OggCase kOggCases[] = {
    {"comments grow within the padding",
     [](TFlacTag& t) {
         // The two comments add 17 and 18 bytes, which the 8192 bytes of padding easily cover.
         t.AddTextTag(u"TRACKNUMBER", u"3");
         t.AddTextTag(u"TOTALTRACKS", u"12");
     },
     true},
    {"comments shrink", [](TFlacTag& t) { t.DeleteAllFrames(); }, true},
    {"a picture larger than the padding",
     [](TFlacTag& t) { addPicture(t, backJpg(), 4, u"image/jpeg", u"Back", 320, 240); }, false},
    {"ForceReWrite",
     [](TFlacTag& t) {
         t.ForceReWrite = true;
         t.AddTextTag(u"GENRE", u"Test");
     },
     false},
    {"a comment packet of 3 x 255 bytes",
     [](TFlacTag& t) {
         t.ForceReWrite = true;
         // The other comments go, so that the packet's length depends on this one field.
         t.DeleteAllFrames();
         // Packet: 4 header bytes + vendor (4 + 32) + count (4) + field (4 + 2 + n).
         t.AddTextTag(u"X", std::u16string(765 - 4 - 36 - 4 - 6, u'x'));
     },
     false},
};

void PrintTo(const OggCase& c, std::ostream* os) {
    *os << c.name;
}

class OggFlacSave : public ::testing::TestWithParam<OggCase> {};

TEST_P(OggFlacSave, KeepsTheStreamSound) {
    const OggCase& c = GetParam();
    TempDir dir;
    const std::string path = copyOf(oggFlac(), dir, "t.oga");
    const std::vector<uint8_t> before = readFile(path);
    const ino_t inode = inodeOf(path);
    TFlacTag t;
    ASSERT_EQ(t.LoadFromFile(utf16(path)), 0);
    // An in-place save must not move the audio, so the one offset is used to cut both the old and
    // the new file.
    const int64_t audioBefore = t.FAudioOffset;
    t.PaddingSizeToWrite = 1000;
    c.change(t);
    ASSERT_EQ(t.SaveToFile(utf16(path)), 0);
    const std::vector<uint8_t> after = readFile(path);

    EXPECT_TRUE(flacTestPasses(path));
    EXPECT_EQ(ogginfoProblems(path), "");
    EXPECT_EQ(inodeOf(path) == inode, c.inPlace);
    if (c.inPlace) {
        EXPECT_EQ(after.size(), before.size());
        // The audio pages keep their bytes; only their sequence numbers and
        // CRCs may move, when the header takes a different number of pages.
        std::vector<uint8_t> a(before.begin() + audioBefore, before.end());
        std::vector<uint8_t> b(after.begin() + audioBefore, after.end());
        // Clears bytes 18 to 25 of each page, the sequence number and the checksum, in both
        // copies. The pages' lacing values and payloads are left to be compared.
        for (auto* bytes : {&a, &b})
            for (const Page& page : pagesOf(*bytes))
                std::fill_n(bytes->begin() + static_cast<ptrdiff_t>(page.start + 18), 8, 0);
        EXPECT_EQ(a, b) << "the audio pages are untouched";
    }
    // Pages are numbered without a gap and the header pages are whole.
    const std::vector<Page> pages = pagesOf(after);
    ASSERT_FALSE(pages.empty());
    // The file holds a single stream, so the number of a page equals its place in the file.
    for (size_t i = 0; i < pages.size(); ++i)
        EXPECT_EQ(pages[i].number, i);
    // The first packet sits alone on its page and has a fixed size: 0x7F and "FLAC" are 5 bytes,
    // version 2, header count 2, "fLaC" 4, STREAMINFO with its header 38. Together that is 51.
    EXPECT_EQ(pages[0].lacing, std::vector<uint8_t>{51});

    TFlacTag reread;
    ASSERT_EQ(reread.LoadFromFile(utf16(path)), 0);
    EXPECT_EQ(commentsOf(reread), commentsOf(t));
    EXPECT_EQ(reread.CoverArtCount(), t.CoverArtCount());
    std::string expected = "2 44100\n";
    for (const std::string& line : commentsOf(t))
        expected += line + "\n";
    EXPECT_EQ(mutagenOggView(path), expected);
    if (!c.inPlace) {
        EXPECT_EQ(reread.FPadding, 1000);
    }

    // Saving again changes nothing.
    t.ForceReWrite = false;
    ASSERT_EQ(t.SaveToFile(utf16(path)), 0);
    EXPECT_EQ(readFile(path), after);
}

INSTANTIATE_TEST_SUITE_P(Cases, OggFlacSave, ::testing::ValuesIn(kOggCases), NameFromField());

TEST(OggFlac, APacketOfWholeSegmentsEndsWithAZeroLacingValue) {
    TempDir dir;
    const std::string path = copyOf(oggFlac(), dir, "t.oga");
    TFlacTag t;
    ASSERT_EQ(t.LoadFromFile(utf16(path)), 0);
    t.ForceReWrite = true;
    t.DeleteAllFrames();
    // 765 - 4 - 36 - 4 - 6 = 715 characters bring the packet to exactly 765 bytes, three full
    // segments of 255.
    t.AddTextTag(u"X", std::u16string(765 - 4 - 36 - 4 - 6, u'x'));
    ASSERT_EQ(t.SaveToFile(utf16(path)), 0);
    const std::vector<Page> pages = pagesOf(readFile(path));
    ASSERT_GE(pages.size(), 2u);
    // After three values of 255 the packet would still be open and would swallow the next one; the
    // 0 closes it. The list also shows that the comment packet has this page to itself.
    EXPECT_EQ(pages[1].lacing, (std::vector<uint8_t>{255, 255, 255, 0}));
    EXPECT_TRUE(flacTestPasses(path));
}

TEST(FlacSave, BehindAnID3v2TagTheSameSaveWritesTheSameBytes) {
    // Native and Ogg FLAC, in place and rewritten: the file with a tag in
    // front becomes the tag plus what the file without it becomes.
    const std::vector<uint8_t> prefix = id3Prefix();
    for (const std::string& source : {plainFlac(), oggFlac()})
        for (const bool rewrite : {false, true}) {
            SCOPED_TRACE(source + (rewrite ? " rewritten" : " in place"));
            TempDir dir;
            // The copies have no file extension, so the format has to be recognised from the
            // contents.
            const std::string bare = copyOf(source, dir, "bare");
            std::vector<uint8_t> prefixed = prefix;
            const std::vector<uint8_t> original = readFile(source);
            prefixed.insert(prefixed.end(), original.begin(), original.end());
            const std::string behind = copyBytes(prefixed, dir, "behind");
            for (const std::string& path : {bare, behind}) {
                TFlacTag t;
                ASSERT_EQ(t.LoadFromFile(utf16(path)), 0);
                t.ForceReWrite = rewrite;
                t.AddTextTag(u"TITLE", u"behind a tag");
                ASSERT_EQ(t.SaveToFile(utf16(path)), 0);
            }
            // The prefix must come back unchanged and the rest must equal the bare file's bytes.
            // For Ogg this includes page numbers and checksums, so neither may depend on the
            // offset in the file.
            std::vector<uint8_t> expected = prefix;
            const std::vector<uint8_t> saved = readFile(bare);
            expected.insert(expected.end(), saved.begin(), saved.end());
            EXPECT_EQ(readFile(behind), expected);
        }
}

TEST(OggFlac, PagesOfAnotherStreamAmongTheHeaderPagesAreNotLost) {
    // A page of another stream between the header pages: readable, but a
    // save would have to drop or move it, so the file is left alone.
    std::vector<uint8_t> bytes = readFile(oggFlac());
    const std::vector<Page> pages = pagesOf(bytes);
    // The second page is cut out as the range between two page starts, so a third page has to
    // exist.
    ASSERT_GE(pages.size(), 3u);
    std::vector<uint8_t> foreign(bytes.begin() + static_cast<ptrdiff_t>(pages[1].start),
                                 bytes.begin() + static_cast<ptrdiff_t>(pages[2].start));
    // Bytes 14 to 17 of a page header are the stream's serial number. Changing one of them makes
    // the copied page belong to another stream.
    foreign[14] ^= 0xFF; // another serial number
    bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(pages[1].start), foreign.begin(),
                 foreign.end());
    TempDir dir;
    const std::string path = copyBytes(bytes, dir, "t.oga");
    TFlacTag t;
    // The load skips the other stream's page and still reads the comments. It gives no sign that a
    // later save will be refused.
    ASSERT_EQ(t.LoadFromFile(utf16(path)), 0);
    EXPECT_EQ(t.ReadFrameByNameAsText(u"ARTIST"), u"Alpha");
    for (const bool rewrite : {false, true}) {
        t.ForceReWrite = rewrite;
        // Both ways of saving refuse, so ForceReWrite does not get round the check.
        EXPECT_EQ(t.SaveToFile(utf16(path)), TFlacTag::kNotFlac);
        EXPECT_EQ(readFile(path), bytes);
    }
}

TEST(OggFlac, OtherMajorVersionsAndOtherCodecsAreRefused) {
    std::vector<uint8_t> bytes = readFile(oggFlac());
    const auto version = [&](uint8_t major) {
        std::vector<uint8_t> f = bytes;
        // The first page has a single lacing value, so its payload starts at 28. After 0x7F and
        // "FLAC" the major version is at 28 + 5.
        f[28 + 5] = major;
        return f;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int code;
    } const cases[] = {
        {"major version 2", version(2), TFlacTag::kOggVersion},
        {"another codec",
         [&] {
             auto f = bytes;
             // Overwrites the "FLAC" behind the 0x7F byte. The page itself stays in shape, so it
             // is the codec's name that leads to the refusal.
             std::memcpy(f.data() + 29, "Opus", 4);
             return f;
         }(),
         TFlacTag::kNotFlac},
        {"first page cut",
         [&] {
             auto f = bytes;
             // The first page is 27 + 1 + 51 = 79 bytes long, so this cuts into its payload.
             f.resize(60);
             return f;
         }(),
         TFlacTag::kNotFlac},
        {"header pages cut",
         [&] {
             auto f = bytes;
             // The first page is whole here, but the header packets behind it, which include 8192
             // bytes of padding, are not.
             f.resize(200);
             return f;
         }(),
         TFlacTag::kNotFlac},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFlacTag t;
        TReadMemoryStream s(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(t.LoadFromStream(s), c.code);
        TempDir dir;
        const std::string path = copyBytes(c.bytes, dir, "t.oga");
        t.AddTextTag(u"TITLE", u"x");
        // The save examines the file anew and gives the same code as the load, whatever was added
        // to the tag in between.
        EXPECT_EQ(t.SaveToFile(utf16(path)), c.code);
        EXPECT_EQ(readFile(path), c.bytes);
    }
}

} // namespace
