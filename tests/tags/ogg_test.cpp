// Ogg Opus and Vorbis comment headers: reading what other tools write,
// writing what other readers read, the in-place and rewrite paths, and bad
// files.
#include "container/tags.hpp"
#include "ogg/ogg_stream.hpp"
#include "ogg/opus_tag.hpp"
#include "streams/byte_io.hpp"
#include "streams/text_codec.hpp"

#include "tag_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

using namespace tags;
using namespace tag_testing;

namespace {

// Two seconds of stereo at 48000 Hz, a different tone in each channel. Tests below rely on those
// numbers: PlayTime near 2.0, two channels and a sample rate of 48000. The -R switch keeps sox's
// random numbers repeatable between runs.
std::string wav() {
    return fixture("ogg_source.wav",
                   "sox -R -n -r 48000 -c 2 -b 16 \"$OUT\" synth 2 sine 440 sine 660");
}

// A real picture each: a small front cover and a larger noisy back cover,
// large enough that the comment packet spans several pages.
std::string frontPng() {
    return fixture("front.png", "ffmpeg -v error -f lavfi -i testsrc=s=32x24 -frames:v 1 \"$OUT\"");
}
std::string backJpg() {
    return fixture("back.jpg",
                   "ffmpeg -v error -f lavfi -i 'nullsrc=s=320x240,geq=random(1)*255:128:128' "
                   "-frames:v 1 -q:v 1 \"$OUT\"");
}

// The picture argument has the form type|MIME|description|dimensions|file. MIME and dimensions are
// left empty for opusenc to work out, so the "image/png" that the load test expects comes from the
// tool and not from this command.
std::string opusByTool() {
    return fixture("tool.opus", "opusenc --quiet --title 'Ünïcødé ✓ 日本' --artist Alpha --artist "
                                "Beta --comment TRACKNUMBER=3/12 --picture '3||Front||" +
                                    frontPng() + "' " + quote(wav()) + " \"$OUT\"");
}
// Here -N 3 gives a plain TRACKNUMBER=3 and the total goes in a comment of its own, while the Opus
// fixture carries both in "3/12". Both spellings have to load.
std::string vorbisByTool() {
    return fixture(
        "tool.ogg",
        "oggenc -Q -t 'Ünïcødé ✓ 日本' -a Alpha -c ARTIST=Beta -N 3 -c TOTALTRACKS=12 -o "
        "\"$OUT\" " +
            quote(wav()));
}
std::string opusByFfmpeg() {
    return fixture("ffmpeg.opus", "ffmpeg -v error -i " + quote(wav()) +
                                      " -c:a libopus -metadata title='Ünïcødé ✓ 日本' -metadata "
                                      "artist=Alpha -metadata track=3/12 \"$OUT\"");
}
// Encodes without comments first, then lets vorbiscomment -w replace the comment header, so the
// header being read was written by an editor and not by the encoder.
std::string vorbisByVorbiscomment() {
    return fixture("vorbiscomment.ogg",
                   "oggenc -Q -o \"$OUT\" " + quote(wav()) +
                       " && vorbiscomment -w -t 'TITLE=Ünïcødé ✓ 日本' -t "
                       "ARTIST=Alpha -t ARTIST=Beta -t TRACKNUMBER=3/12 \"$OUT\"");
}

// What an independent reader sees: every comment as NAME=value (sorted),
// and each picture as "PIC type mime desc size".
std::vector<std::string> mutagenView(const std::string& path) {
    // Names are upper-cased because comment names ignore case, and the output is sorted so that
    // comparisons don't depend on the order in the file. The picture line gives the length of the
    // decoded data, not of its Base64 text.
    const std::string script = R"PY(
import sys, base64, mutagen
from mutagen.flac import Picture
f = mutagen.File(sys.argv[1])
out = []
for k, v in f.tags:
    if k.upper() == 'METADATA_BLOCK_PICTURE':
        p = Picture(base64.b64decode(v))
        out.append('PIC %d %s %s %d' % (p.type, p.mime, p.desc, len(p.data)))
    else:
        out.append('%s=%s' % (k.upper(), v))
for l in sorted(out):
    print(l)
)PY";
    // Python's error output is merged into the text, so a file that mutagen can't read shows up as
    // traceback lines in the failed comparison and not as an empty list.
    const std::string text =
        capture("/usr/bin/python3 -c " + quote(script) + " " + quote(path) + " 2>&1");
    std::vector<std::string> lines;
    // Splits at newlines without adding an empty last line: "a\nb\n" gives "a" and "b". If the
    // last line has no newline, end is npos, substr stops at the end of the text and the loop
    // breaks.
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// A digest of every packet after the header packets of each logical stream,
// and whether every page's CRC and sequence number are right: what must not
// change when only the comments do.
std::string audioDigest(const std::string& path) {
    // Scanning starts at the first "OggS", so a prefix such as an ID3v2 tag is passed over. The
    // checksum is taken with its own four bytes set to zero, as Ogg requires. Packets are put
    // together per serial number across pages, a lacing value below 255 ending each one. Two
    // header packets are skipped for Opus and three for Vorbis, and each length is hashed before
    // its bytes so that a shifted packet boundary changes the digest.
    const std::string script = R"PY(
import sys, struct, hashlib, zlib
d = open(sys.argv[1], 'rb').read()
start = d.find(b'OggS')
table = []
for i in range(256):
    r = i << 24
    for _ in range(8):
        r = ((r << 1) ^ 0x04C11DB7) if r & 0x80000000 else (r << 1)
    table.append(r & 0xFFFFFFFF)
def crc(b):
    c = 0
    for x in b:
        c = ((c << 8) ^ table[((c >> 24) ^ x) & 0xFF]) & 0xFFFFFFFF
    return c
streams = {}
p = start
problems = []
while p + 27 <= len(d) and d[p:p+4] == b'OggS':
    n = d[p+26]
    lac = d[p+27:p+27+n]
    size = 27 + n + sum(lac)
    page = d[p:p+size]
    serial, seq, stored = struct.unpack('<III', page[14:26])
    if crc(page[:22] + b'\0\0\0\0' + page[26:]) != stored:
        problems.append('crc')
    s = streams.setdefault(serial, {'next': seq, 'packets': [], 'cur': b''})
    if seq != s['next']:
        problems.append('seq %d expected %d' % (seq, s['next']))
    s['next'] = seq + 1
    off = 27 + n
    for l in lac:
        s['cur'] += page[off:off+l]
        off += l
        if l < 255:
            s['packets'].append(s['cur'])
            s['cur'] = b''
    p += size
h = hashlib.md5()
for serial in sorted(streams):
    pk = streams[serial]['packets']
    skip = 2 if pk and pk[0].startswith(b'OpusHead') else 3
    for x in pk[skip:]:
        h.update(struct.pack('<I', len(x)) + x)
print(h.hexdigest(), ' '.join(problems) or 'ok')
)PY";
    // The result is the digest followed by "ok" or a list of page problems. Comparing the whole
    // string before and after a save therefore checks the audio and the page structure at once.
    return capture("/usr/bin/python3 -c " + quote(script) + " " + quote(path));
}

// ogginfo's complaints (it prints nothing of the sort for a sound file).
std::string ogginfoProblems(const std::string& path) {
    // An empty string means no complaint, since grep prints nothing when no line matches. Remarks
    // about parsing the picture are filtered out and don't count as a problem with the stream.
    return capture("ogginfo " + quote(path) +
                   " 2>&1 | grep -E '^(WARNING|Warning|ERROR|Error)' | "
                   "grep -v 'Could not parse image'");
}

std::vector<uint8_t> fileBytes(const std::string& path) {
    return readFile(path);
}

// Tells the two ways of saving apart: writing in place keeps the inode, while putting a new file
// under the same name changes it.
ino_t inodeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

TMemoryStream streamOf(const std::string& path) {
    return TMemoryStream(readFile(path));
}

// Must stay in step with expectedView(), which spells out the result of these calls. The ASSERTs
// need a void function and, on failure, leave only this helper; the calling test goes on.
void setFields(TOpusTag& tag) {
    tag.DeleteAllFrames();
    tag.AddTextFrame(u"TITLE", u"Ünïcødé ✓ 日本");
    tag.AddTextFrame(u"ARTIST", u"Alpha");
    tag.AddTextFrame(u"ARTIST", u"Beta");
    tag.AddTextFrame(u"ALBUM", u"The Album");
    tag.AddTextFrame(u"TRACKNUMBER", u"3");
    tag.AddTextFrame(u"TOTALTRACKS", u"12");
    TMemoryStream front = streamOf(frontPng()), back = streamOf(backJpg());
    TOpusVorbisCoverArtInfo info;
    // The record is reused for both pictures, so each field that differs is set again before the
    // second AddCoverArtFrame; ColorDepth stays 24 for both.
    info.PictureType = 3;
    info.MIMEType = u"IMAGE/PNG"; // written lower-cased
    info.Description = u"Front ✓";
    info.Width = 32;
    info.Height = 24;
    info.ColorDepth = 24;
    ASSERT_GE(tag.AddCoverArtFrame(front, info), 0);
    info.PictureType = 4;
    info.MIMEType = u"image/jpeg";
    info.Description = u"Back";
    info.Width = 320;
    info.Height = 240;
    ASSERT_GE(tag.AddCoverArtFrame(back, info), 0);
}

// The lines have to be in the byte order that mutagenView() sorts them into, for example TITLE,
// TOTALTRACKS, TRACKNUMBER. Picture sizes come from the fixture files because the encoders' output
// isn't a fixed length.
std::vector<std::string> expectedView() {
    return {"ALBUM=The Album",
            "ARTIST=Alpha",
            "ARTIST=Beta",
            "PIC 3 image/png Front ✓ " + std::to_string(readFile(frontPng()).size()),
            "PIC 4 image/jpeg Back " + std::to_string(readFile(backJpg()).size()),
            "TITLE=Ünïcødé ✓ 日本",
            "TOTALTRACKS=12",
            "TRACKNUMBER=3"};
}

// Pictures and other frames that aren't text are left out. Sorting makes two tags comparable
// whatever their frame order, and repeated names such as ARTIST stay as separate lines.
std::vector<std::string> textFrames(TOpusTag& tag) {
    std::vector<std::string> lines;
    for (const auto& f : tag.Frames)
        if (f->Format == otffText) lines.push_back(toUtf8(f->Name + u"=" + f->GetAsText()));
    std::sort(lines.begin(), lines.end());
    return lines;
}

// --- reading what other tools wrote

struct ToolCase {
    std::string name;
    // A function and not a path, so the external tool runs when the test asks for the file and not
    // while the parameter list is being built.
    std::string (*file)();
    TOggFormat format;
    std::vector<std::string> fields; // must all be there
    // An exact count, unlike fields. When it isn't zero, the first picture is compared with
    // frontPng() and with the type and description that opusByTool() passes.
    int pictures;
};

class OggToolFiles : public ::testing::TestWithParam<ToolCase> {};

TEST_P(OggToolFiles, LoadWithTheirValues) {
    const ToolCase& c = GetParam();
    TOpusTag tag;
    ASSERT_EQ(tag.LoadFromFile(u(c.file())), 0);
    EXPECT_TRUE(tag.Loaded);
    EXPECT_EQ(tag.Format, c.format);
    EXPECT_FALSE(tag.VendorString.empty());
    const std::vector<std::string> got = textFrames(tag);
    // Looks for each expected field instead of comparing whole lists, because the tools may add
    // comments of their own, such as the encoder's name.
    for (const std::string& f : c.fields)
        EXPECT_NE(std::find(got.begin(), got.end(), f), got.end()) << f;
    ASSERT_EQ(tag.CoverArtCount(), c.pictures);
    if (c.pictures) {
        TMemoryStream picture;
        TOpusVorbisCoverArtInfo info;
        // Pictures share the Frames list with the text fields, so the picture's number has to be
        // turned into a frame index first.
        ASSERT_TRUE(tag.GetCoverArtFromFrame(tag.GetFrameIndexOfCoverArtIndex(0), picture, info));
        EXPECT_EQ(picture.Bytes(), readFile(frontPng()));
        EXPECT_EQ(info.PictureType, 3u);
        EXPECT_EQ(info.MIMEType, u"image/png");
        EXPECT_EQ(info.Description, u"Front");
    }
    if (c.format == ofOpus) {
        EXPECT_EQ(tag.Info.OpusParameters.ChannelCount, 2);
        EXPECT_EQ(tag.Info.OpusParameters.SampleRate, 48000u);
    } else {
        EXPECT_EQ(tag.Info.VorbisParameters.ChannelMode, 2);
        EXPECT_EQ(tag.Info.VorbisParameters.SampleRate, 48000u);
    }
}

// At this level "3/12" is expected to stay one value. Splitting it into track and total happens in
// the container, which TrackNumbersSplitAndFieldsTravelBothWays covers.
INSTANTIATE_TEST_SUITE_P(
    Tools, OggToolFiles,
    ::testing::Values(
        ToolCase{"opusenc",
                 opusByTool,
                 ofOpus,
                 {"TITLE=Ünïcødé ✓ 日本", "ARTIST=Alpha", "ARTIST=Beta", "TRACKNUMBER=3/12"},
                 1},
        ToolCase{"oggenc",
                 vorbisByTool,
                 ofVorbis,
                 {"TITLE=Ünïcødé ✓ 日本", "ARTIST=Alpha", "ARTIST=Beta", "TRACKNUMBER=3",
                  "TOTALTRACKS=12"},
                 0},
        ToolCase{"ffmpeg",
                 opusByFfmpeg,
                 ofOpus,
                 {"TITLE=Ünïcødé ✓ 日本", "ARTIST=Alpha", "TRACKNUMBER=3/12"},
                 0},
        ToolCase{"vorbiscomment",
                 vorbisByVorbiscomment,
                 ofVorbis,
                 {"TITLE=Ünïcødé ✓ 日本", "ARTIST=Alpha", "ARTIST=Beta", "TRACKNUMBER=3/12"},
                 0}),
    NameFromField());

// --- writing what other readers read

struct WriteCase {
    std::string name;
    std::string (*file)();
    const char* extension;
};

class OggWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(OggWrite, IndependentReadersAgreeAndTheAudioStays) {
    const WriteCase& c = GetParam();
    TempDir dir;
    const std::string path = copyOf(c.file(), dir, std::string("song.") + c.extension);
    const std::string audioBefore = audioDigest(path);
    // Makes sure the fixture itself has right checksums and page numbers. Since "ok" is part of
    // the string, the later equality check then proves the same for the saved file.
    ASSERT_NE(audioBefore.find(" ok"), std::string::npos) << audioBefore;

    TOpusTag tag;
    ASSERT_EQ(tag.LoadFromFile(u(path)), 0);
    // The large back cover makes the comment packet span several pages, so the audio pages after
    // it have to be renumbered and their checksums redone, while the audio packets keep their
    // bytes.
    setFields(tag);
    ASSERT_EQ(tag.SaveToFile(u(path)), 0);

    EXPECT_EQ(mutagenView(path), expectedView());
    EXPECT_EQ(audioDigest(path), audioBefore) << "audio packets, CRCs or page numbers changed";
    EXPECT_EQ(ogginfoProblems(path), "");
    // opusinfo understands only Opus, so the Vorbis case skips it.
    if (std::string(c.extension) == "opus") {
        EXPECT_EQ(capture("opusinfo " + quote(path) + " 2>&1 | grep -E '^(WARNING|ERROR)'"), "");
    }
    // In Ogg the comments belong to the stream and not to the container, hence stream_tags. With
    // csv=p=0 the value is printed alone on its line.
    EXPECT_EQ(capture("ffprobe -v error -select_streams a:0 -show_entries stream_tags=title -of "
                      "csv=p=0 " +
                      quote(path)),
              "Ünïcødé ✓ 日本\n");
    // Decodes the whole file and throws the sound away. At this log level any output is an error,
    // so an empty string means that the audio after the new header still decodes.
    EXPECT_EQ(capture("ffmpeg -v error -i " + quote(path) + " -f null - 2>&1"), "");

    // Loading again gives the same fields, and saving them again the same bytes.
    const std::vector<uint8_t> once = fileBytes(path);
    TOpusTag again;
    ASSERT_EQ(again.LoadFromFile(u(path)), 0);
    EXPECT_EQ(again.CoverArtCount(), 2);
    EXPECT_EQ(textFrames(again), textFrames(tag));
    ASSERT_EQ(again.SaveToFile(u(path)), 0);
    EXPECT_EQ(fileBytes(path), once);
}

INSTANTIATE_TEST_SUITE_P(Formats, OggWrite,
                         ::testing::Values(WriteCase{"opus", opusByTool, "opus"},
                                           WriteCase{"vorbis", vorbisByTool, "ogg"}),
                         NameFromField());

// --- in place or rewritten

TEST(OggSave, SameSizePagesGoInPlaceLargerOnesRewriteAndRenumber) {
    TempDir dir;
    const std::string path = copyOf(vorbisByTool(), dir, "song.ogg");
    const std::string audio = audioDigest(path);
    const ino_t inode = inodeOf(path);
    const auto size = std::filesystem::file_size(path);

    TOpusTag tag;
    ASSERT_EQ(tag.LoadFromFile(u(path)), 0);
    // The oggenc fixture has no ALBUM, so this adds a field and the comment packet grows.
    tag.SetTextFrameText(u"ALBUM", u"abc");
    ASSERT_EQ(tag.SaveToFile(u(path)), 0);
    const auto grown = std::filesystem::file_size(path);
    EXPECT_GT(grown, size);
    EXPECT_NE(inodeOf(path), inode) << "a larger header is written to a new file";

    // The first save replaced the file, so this new inode is the one that the in-place save has to
    // keep.
    const ino_t rewritten = inodeOf(path);
    tag.SetTextFrameText(u"ALBUM", u"xyz"); // same size
    ASSERT_EQ(tag.SaveToFile(u(path)), 0);
    EXPECT_EQ(std::filesystem::file_size(path), grown);
    EXPECT_EQ(inodeOf(path), rewritten) << "same-size pages are written in place";
    EXPECT_EQ(audioDigest(path), audio);
    // ALBUM sorts before ARTIST and the other names, so it is the first line of the view.
    EXPECT_EQ(mutagenView(path)[0], "ALBUM=xyz");

    // A picture of 100 KB needs more pages than before: the audio pages'
    // numbers move, and every reader still follows them.
    TMemoryStream back = streamOf(backJpg());
    TOpusVorbisCoverArtInfo info;
    info.PictureType = 4;
    info.MIMEType = u"image/jpeg";
    ASSERT_GE(tag.AddCoverArtFrame(back, info), 0);
    ASSERT_EQ(tag.SaveToFile(u(path)), 0);
    EXPECT_EQ(audioDigest(path), audio);
    EXPECT_EQ(ogginfoProblems(path), "");
}

TEST(OggSave, OpusPaddingFieldLetsLaterEditsGoInPlace) {
    TempDir dir;
    const std::string path = copyOf(opusByTool(), dir, "song.opus");
    const std::string audio = audioDigest(path);
    TOpusTag tag;
    // Set before loading, and the saves below depend on LoadFromFile leaving both settings as they
    // are.
    tag.WritePadding = true;
    tag.PaddingSizeToWrite = 1024;
    ASSERT_EQ(tag.LoadFromFile(u(path)), 0);
    tag.SetTextFrameText(u"ALBUM", u"short");
    ASSERT_EQ(tag.SaveToFile(u(path)), 0);
    const auto size = std::filesystem::file_size(path);
    const ino_t inode = inodeOf(path);

    // 38 characters in place of 5, so the packet needs 33 bytes more. The 1024 bytes reserved by
    // the first save can take that up, which is why size and inode are expected to stay the same.
    tag.SetTextFrameText(u"ALBUM", u"a good deal longer than before, by far");
    ASSERT_EQ(tag.SaveToFile(u(path)), 0);
    EXPECT_EQ(std::filesystem::file_size(path), size);
    EXPECT_EQ(inodeOf(path), inode);
    EXPECT_EQ(audioDigest(path), audio);
    EXPECT_EQ(ogginfoProblems(path), "");
    const std::vector<std::string> view = mutagenView(path);
    EXPECT_EQ(view[0], "ALBUM=a good deal longer than before, by far");
}

TEST(OggSave, PacketOfAMultipleOf255BytesEndsWithAZeroLacingValue) {
    TempDir dir;
    const std::string path = copyOf(opusByTool(), dir, "song.opus");
    TOpusTag tag;
    ASSERT_EQ(tag.LoadFromFile(u(path)), 0);
    tag.DeleteAllFrames();
    tag.AddTextFrame(u"TITLE", u"x");
    // Measured with a title of one character. If the packet came to 60 bytes, the new title would
    // have 510 - 60 + 1 = 451 characters, and 60 - 1 + 451 = 510. The length field in front of a
    // comment is always four bytes, so a longer title adds nothing else.
    const int64_t size = tag.CalculateTagSize(true);
    // Grow the title until the whole packet is 2 × 255 bytes.
    tag.SetTextFrameText(u"TITLE", std::u16string(static_cast<size_t>(510 - size + 1), u'x'));
    ASSERT_EQ(tag.CalculateTagSize(true), 510);
    ASSERT_EQ(tag.SaveToFile(u(path)), 0);

    const std::vector<uint8_t> bytes = fileBytes(path);
    // Reads the saved pages with the Ogg layer directly, since the lacing values can't be seen
    // through TOpusTag. The first page holds the identification packet, the second the comments.
    TMemoryStream s{std::vector<uint8_t>(bytes)};
    TOGGStream pages(s);
    TOggHeader first, second;
    ASSERT_TRUE(pages.GetNextPageHeader(first, nullptr));
    ASSERT_TRUE(pages.GetNextPageHeader(second, nullptr));
    // A packet ends at the first lacing value below 255. 510 bytes fill two values of 255 exactly,
    // so a third value of 0 has to follow; without it the packet would seem to continue on the
    // next page.
    ASSERT_EQ(second.Segments, 3);
    EXPECT_EQ(second.LacingValues[0], 255);
    EXPECT_EQ(second.LacingValues[1], 255);
    EXPECT_EQ(second.LacingValues[2], 0);
    // Header pages carry position 0 because no audio has been completed yet.
    EXPECT_EQ(second.AbsolutePosition, 0);
    EXPECT_EQ(ogginfoProblems(path), "");
    EXPECT_EQ(mutagenView(path).back(),
              "TITLE=" + std::string(static_cast<size_t>(510 - size + 1), 'x'));
}

TEST(OggSave, ID3v2InFrontIsSkippedOnLoadAndKeptOnSave) {
    TempDir dir;
    // ID3v2 stores its size with seven bits per byte, so the last two bytes, 1 and 0, mean 1 × 128
    // + 0 = 128. That excludes the ten header bytes, which is why ID3v2Size is expected to be 138.
    std::vector<uint8_t> id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 1, 0}; // 128 bytes of tag
    id3.resize(10 + 128, 0);
    std::vector<uint8_t> file = id3;
    const std::vector<uint8_t> ogg = readFile(opusByTool());
    file.insert(file.end(), ogg.begin(), ogg.end());
    const std::string path = dir.file("prefixed.opus");
    writeFile(path, file);

    TOpusTag tag;
    ASSERT_EQ(tag.LoadFromFile(u(path)), 0);
    EXPECT_EQ(tag.Info.ID3v2Size, 138);
    // The file has two ARTIST fields, and reading by name gives the first.
    EXPECT_EQ(tag.ReadFrameByNameAsText(u"ARTIST"), u"Alpha");
    tag.SetTextFrameText(u"ALBUM", u"Added");
    ASSERT_EQ(tag.SaveToFile(u(path)), 0);
    const std::vector<uint8_t> saved = fileBytes(path);
    ASSERT_GT(saved.size(), id3.size());
    // The prefix must come back byte for byte, although the added ALBUM changes the Ogg data right
    // behind it.
    EXPECT_TRUE(std::equal(id3.begin(), id3.end(), saved.begin()));
    TOpusTag again;
    ASSERT_EQ(again.LoadFromFile(u(path)), 0);
    EXPECT_EQ(again.ReadFrameByNameAsText(u"ALBUM"), u"Added");
    // The Ogg pages after the prefix are a sound stream.
    writeFile(dir.file("plain.opus"), std::vector<uint8_t>(saved.begin() + 138, saved.end()));
    EXPECT_EQ(ogginfoProblems(dir.file("plain.opus")), "");
}

TEST(OggSave, ChainedStreamKeepsItsOwnPageNumbers) {
    TempDir dir;
    // Two complete Opus files one after the other form a chained stream. The second has its own
    // headers and page numbering, so the shift that the added picture causes must stop where the
    // first stream ends.
    std::vector<uint8_t> chained = readFile(opusByTool());
    const std::vector<uint8_t> second = readFile(opusByFfmpeg());
    chained.insert(chained.end(), second.begin(), second.end());
    const std::string path = dir.file("chained.opus");
    writeFile(path, chained);
    const std::string audio = audioDigest(path);

    TOpusTag tag;
    ASSERT_EQ(tag.LoadFromFile(u(path)), 0);
    TMemoryStream back = streamOf(backJpg());
    TOpusVorbisCoverArtInfo info;
    info.PictureType = 4;
    info.MIMEType = u"image/jpeg";
    ASSERT_GE(tag.AddCoverArtFrame(back, info), 0);
    ASSERT_EQ(tag.SaveToFile(u(path)), 0);
    EXPECT_EQ(audioDigest(path), audio);
    const std::vector<uint8_t> saved = fileBytes(path);
    // Compared from the back because the first stream has grown and the second no longer starts at
    // its old offset.
    EXPECT_TRUE(std::equal(second.rbegin(), second.rend(), saved.rbegin()))
        << "the second stream is copied as it was";
}

// --- failures

TEST(OggSave, RefusalsLeaveTheFileAsItWas) {
    TempDir dir;
    // Never loaded from a file, so each refusal comes from what SaveToFile finds at the target.
    TOpusTag tag;
    tag.AddTextFrame(u"TITLE", u"x");
    EXPECT_EQ(tag.SaveToFile(u(dir.file("missing.opus"))), TOpusTag::kCannotOpen);
    // Saving edits an existing file; it must not create one that holds nothing but comments.
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.opus")));

    const std::string mp3 = copyOf(plainMp3(), dir, "song.mp3");
    EXPECT_EQ(tag.SaveToFile(u(mp3)), TOpusTag::kNotOgg);
    EXPECT_EQ(fileBytes(mp3), readFile(plainMp3()));

    const std::string readOnly = copyOf(opusByTool(), dir, "readonly.opus");
    ::chmod(readOnly.c_str(), 0444);
    // The read-only check makes sense only if the permission bits bind the current user, so it is
    // skipped when write access is still granted.
    if (::access(readOnly.c_str(), W_OK) != 0) { // root writes anyway
        EXPECT_EQ(tag.SaveToFile(u(readOnly)), TOpusTag::kCannotWrite);
        EXPECT_EQ(fileBytes(readOnly), readFile(opusByTool()));
    }
}

TEST(OggSave, RewriteKeepsTheLinkAndThePermissionBits) {
    TempDir dir;
    const std::string real = copyOf(vorbisByTool(), dir, "real.ogg");
    ::chmod(real.c_str(), 0640);
    const std::string link = dir.file("link.ogg");
    std::filesystem::create_symlink(real, link);
    TOpusTag tag;
    ASSERT_EQ(tag.LoadFromFile(u(link)), 0);
    // 3000 bytes more than the fixture's header holds, which forces the path that writes a new
    // file. Writing in place would keep link and permissions without any effort and prove nothing.
    tag.SetTextFrameText(u"COMMENT", std::u16string(3000, u'c'));
    ASSERT_EQ(tag.SaveToFile(u(link)), 0);
    // Replacing the name that was passed in would leave an ordinary file where the link was, so
    // the save has to act on the link's target.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    struct stat st {};
    ::stat(real.c_str(), &st);
    // A newly made file doesn't take over the old one's mode by itself; the save has to carry 0640
    // across.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    TOpusTag again;
    ASSERT_EQ(again.LoadFromFile(u(real)), 0);
    EXPECT_EQ(again.ReadFrameByNameAsText(u"COMMENT").size(), 3000u);
    // Exactly two entries are expected, real.ogg and link.ogg.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              2)
        << "no temporary file left behind";
}

// A minimal Opus file: identification page, a comment page with the given
// packet, one audio page.
std::vector<uint8_t> opusWith(const std::vector<uint8_t>& comment) {
    // One header serves all three calls, so the pages share a serial number and form one logical
    // stream. The numbers 0, 1 and 2 passed below follow on from each other because each packet
    // used here fits on one page.
    TOggHeader h;
    h.Serial = 77;
    // These 19 bytes fix the offsets used by BadFilesGiveTheirCodes: 27 bytes of page header, one
    // lacing value and the packet make a first page of 47 bytes.
    std::vector<uint8_t> ident = {'O',  'p', 'u',  's',  'H', 'e', 'a', 'd', 1, 2,
                                  0x38, 1,   0x80, 0xBB, 0,   0,   0,   0,   0};
    h.TypeFlag = kOggFirstPage;
    std::vector<uint8_t> file = OggPagesForPackets(h, {ident}, 0, OggLayout::PagePerPacket);
    file[5] = kOggFirstPage; // the writer clears the flag on header pages it lays out
    // The checksum covers the flag byte just changed, so it has to be computed again. At this
    // point the vector holds exactly one page; after the appends below, the span would cover more
    // than that.
    SetOggPageCrc({file.data(), file.size()});
    const std::vector<uint8_t> tags = OggPagesForPackets(h, {comment}, 1, OggLayout::PagePerPacket);
    file.insert(file.end(), tags.begin(), tags.end());
    const std::vector<uint8_t> audio =
        OggPagesForPackets(h, {{0xFC, 1, 2, 3}}, 2, OggLayout::PagePerPacket);
    file.insert(file.end(), audio.begin(), audio.end());
    return file;
}

// Builds an Opus comment packet whose lengths can be false. At most six vendor bytes are written,
// so a vendorLength above 6 claims more than is there. A lastLength other than zero adds one
// counted field that claims this length but has only the nine bytes of "ALBUM=cut".
std::vector<uint8_t> commentPacket(uint32_t vendorLength, std::vector<std::string> fields,
                                   uint32_t lastLength = 0) {
    ByteWriter w;
    w.text("OpusTags")
        .u32le(vendorLength)
        .text(std::string(std::min<uint32_t>(vendorLength, 6), 'v'));
    w.u32le(static_cast<uint32_t>(fields.size() + (lastLength ? 1 : 0)));
    for (const std::string& f : fields)
        w.u32le(static_cast<uint32_t>(f.size())).text(f);
    if (lastLength) w.u32le(lastLength).text("ALBUM=cut");
    return w.take();
}

TEST(OggLoad, BadFilesGiveTheirCodes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int code;
        // Fields read before a fault stay in the tag: the case with the overlong last field
        // returns 7 and still has its first two.
        int fields; // read before the fault
    };
    std::vector<uint8_t> truncated = opusWith(commentPacket(6, {"TITLE=a"}));
    // The second page starts at byte 47, so a cut at 60 falls inside its 27-byte header.
    truncated.resize(60);
    std::vector<uint8_t> oggFlac = opusWith(commentPacket(6, {}));
    // The packet starts at byte 28, after 27 bytes of header and one lacing value. Overwriting its
    // first five bytes hides the Opus signature while the page layout stays as it was.
    std::copy_n("\x7F"
                "FLAC",
                5, oggFlac.begin() + 28);
    std::vector<uint8_t> badSegments = opusWith(commentPacket(6, {}));
    // Byte 26 counts the lacing values. With 200 of them the first page would need at least 227
    // bytes, but the whole file has 129: pages of 47, 50 and 32.
    badSegments[26] = 200; // lacing values run past the file
    // As used here, 0xFFFF means that the needed pages can't be read, 9 that the pages are
    // readable but the codec isn't known, and 7 that a length inside the comment packet runs past
    // its end. A field without "=" is no failure: it is skipped and the ones after it are still
    // read.
    const Case cases[] = {
        {"not Ogg", std::vector<uint8_t>(100, 'x'), 0xFFFF, 0},
        {"empty", {}, 0xFFFF, 0},
        {"field runs past the end", opusWith(commentPacket(6, {"TITLE=a", "ARTIST=b"}, 1u << 30)),
         7, 2},
        {"vendor runs past the end", opusWith(commentPacket(0xFFFFFFF0u, {})), 7, 0},
        {"field without =", opusWith(commentPacket(6, {"TITLE=a", "JUNK", "ARTIST=b"})), 0, 2},
        {"file ends in the comment page", truncated, 0xFFFF, 0},
        {"unknown codec", oggFlac, 9, 0},
        {"page past the end", badSegments, 0xFFFF, 0},
    };
    for (const Case& c : cases) {
        TMemoryStream s{std::vector<uint8_t>(c.bytes)};
        TOpusTag tag;
        EXPECT_EQ(tag.LoadFromStream(s), c.code) << c.name;
        EXPECT_EQ(tag.Count(), c.fields) << c.name;
        // Loaded tells whether the load succeeded, not whether there are fields: after code 7 it
        // is false even with two fields present.
        EXPECT_EQ(tag.Loaded, c.code == 0) << c.name;
        // Saving into such bytes changes nothing unless they were loadable.
        if (c.code != 0 && c.code != 7) {
            // A fresh copy and a tag that has loaded nothing, so the refusal has to come from
            // SaveToStream reading the target itself, before it writes a byte.
            TMemoryStream target{std::vector<uint8_t>(c.bytes)};
            TOpusTag writer;
            writer.AddTextFrame(u"TITLE", u"t");
            EXPECT_NE(writer.SaveToStream(target), 0) << c.name;
            EXPECT_EQ(target.Bytes(), c.bytes) << c.name;
        }
    }
}

TEST(OggLoad, PlayTimeAndBitRateWhenAsked) {
    for (const std::string& path : {opusByTool(), vorbisByTool()}) {
        TOpusTag tag;
        tag.ParsePlayTime = true;
        ASSERT_EQ(tag.LoadFromFile(u(path)), 0);
        // The fixture is two seconds long. The bit rate gets wide bounds because the encoders
        // choose it themselves.
        EXPECT_NEAR(tag.Info.PlayTime, 2.0, 0.001) << path;
        EXPECT_GT(tag.Info.BitRate, 32) << path;
        EXPECT_LT(tag.Info.BitRate, 400) << path;
        TOpusTag quick;
        ASSERT_EQ(quick.LoadFromFile(u(path)), 0);
        EXPECT_EQ(quick.Info.PlayTime, 0) << "not computed unless asked";
    }
}

TEST(OggFrames, TextBinaryListAndSizeTexts) {
    TOpusTag tag;
    TMemoryStream binary(std::vector<uint8_t>(1536, 0xAB));
    const int b = tag.AddBinaryFrame(u"BLOB", binary);
    // The frame keeps its data as Base64, four characters for every three bytes: 1536 / 3 × 4 =
    // 2048, shown as 2.00 KB.
    EXPECT_EQ(tag.Frames[static_cast<size_t>(b)]->GetAsText(), u"BINARY 2.00 KB")
        << "Base64 of 1536 bytes";
    TMemoryStream back;
    // Added as "BLOB" and read as "blob": names are matched without regard to case, and the bytes
    // come back decoded.
    ASSERT_TRUE(tag.ReadBinaryFrame(u"blob", back));
    EXPECT_EQ(back.Bytes(), binary.Bytes());

    tag.SetListFrameText(u"TIPL", {u"producer=Ann", u"mix=Bob"});
    std::vector<std::u16string> list;
    ASSERT_TRUE(tag.ReadFrameByNameAsList(u"tipl", list));
    EXPECT_EQ(list, (std::vector<std::u16string>{u"producer=Ann", u"mix=Bob"}));
    // Setting an empty text removes the field instead of keeping an empty one, so FrameExists then
    // gives -1, its answer for a missing name.
    tag.SetTextFrameText(u"TIPL", u"");
    EXPECT_EQ(tag.FrameExists(u"TIPL"), -1);
    // The two indexes just outside the valid range, below the first frame and past the last, must
    // give false.
    EXPECT_FALSE(tag.DeleteFrame(-1));
    EXPECT_FALSE(tag.DeleteFrame(tag.Count()));
}

// --- through the container

TEST(OggContainer, TrackNumbersSplitAndFieldsTravelBothWays) {
    TempDir dir;
    const std::string path = copyOf(opusByTool(), dir, "song.opus");
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(u(path)), 0);
    // The file holds a single TRACKNUMBER=3/12; the container offers the two halves as separate
    // tags.
    EXPECT_EQ(tags.GetTag(u"TRACKNUMBER"), u"3");
    EXPECT_EQ(tags.GetTag(u"TOTALTRACKS"), u"12");
    EXPECT_EQ(tags.TypeCount(u"ARTIST"), 2);
    ASSERT_EQ(tags.CoverArtCount(), 1);
    EXPECT_EQ(tags.CoverArts[0]->PictureFormat, tpfPNG);
    EXPECT_EQ(tags.CoverArts[0]->CoverType, 3u);

    tags.SetTag(u"ALBUM", u"Через контейнер");
    // Exists gives the index of the first match and Delete takes an index, so one of the two
    // artists goes and "Beta" must still be there after saving.
    tags.Delete(tags.Exists(u"ARTIST")); // takes "Alpha" out of the Ogg tag too
    ASSERT_EQ(tags.SaveToFile(u(path), ttAutomatic), 0);
    const std::vector<std::string> view = mutagenView(path);
    EXPECT_NE(std::find(view.begin(), view.end(), "ALBUM=Через контейнер"), view.end());
    EXPECT_EQ(std::count_if(view.begin(), view.end(),
                            [](const std::string& l) { return l.rfind("ARTIST=", 0) == 0; }),
              1);
    EXPECT_NE(std::find(view.begin(), view.end(), "ARTIST=Beta"), view.end());
    EXPECT_EQ(ogginfoProblems(path), "");
}

TEST(OggContainer, PictureFieldsFromTheAudioLayerBecomePictures) {
    TOpusTag source;
    TMemoryStream png = streamOf(frontPng());
    TOpusVorbisCoverArtInfo info;
    info.PictureType = 3;
    info.MIMEType = u"image/png";
    ASSERT_EQ(source.AddCoverArtFrame(png, info), 0);
    // The frame's stream holds the Base64 text and not the picture's own bytes, so it can serve
    // directly as the value of a comment.
    const std::string base64(source.Frames[0]->Stream.Bytes().begin(),
                             source.Frames[0]->Stream.Bytes().end());
    TTags tags;
    // The last entry has a picture field's name but no valid Base64. It must neither fail the load
    // nor count as a picture, which leaves one cover.
    tags.LoadNullTerminatedStrings(u"OGG TAG", {u"TITLE=t", u"METADATA_BLOCK_PICTURE=" + u(base64),
                                                u"metadata_block_picture=not base64!"});
    EXPECT_EQ(tags.GetTag(u"TITLE"), u"t");
    ASSERT_EQ(tags.CoverArtCount(), 1);
    // The picture was added without a description, so the container is expected to supply a
    // numbered name.
    EXPECT_EQ(tags.CoverArts[0]->Name, u"Cover art 1");
    // By now the Base64 has been undone: the cover's stream equals the PNG file itself.
    EXPECT_EQ(tags.CoverArts[0]->Stream.Bytes(), readFile(frontPng()));
    EXPECT_EQ(tags.CoverArts[0]->PictureFormat, tpfPNG);
}

} // namespace
