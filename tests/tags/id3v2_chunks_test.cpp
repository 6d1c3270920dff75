// ID3v2 tags inside the chunks of WAV, RF64, AIFF, DSDIFF and DSF files.
#include "container/tags.hpp"
#include "id3v2/chunk_files.hpp"
#include "streams/byte_io.hpp"

#include "tag_test_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace tags;
using namespace tag_testing;

namespace {

// Appends the characters without the terminating zero, so a four-letter id takes four bytes. Ids
// shorter than that carry their own blanks, as in "DSD " and "FS  ".
void put(std::vector<uint8_t>& out, const char* text) {
    out.insert(out.end(), text, text + std::strlen(text));
}
// Shifts the wanted byte down for each position: 28 in 8 bytes becomes 1C 00 00 ... little-endian,
// while 0x01050000 in 4 bytes becomes 01 05 00 00 big-endian. The count must not exceed 8, since a
// wider shift of a 64-bit value is undefined.
void putNumber(std::vector<uint8_t>& out, uint64_t v, int bytes, bool bigEndian) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * (bigEndian ? bytes - 1 - i : i))));
}

// A small stereo DSF file: header, format chunk, one block of sound per channel.
std::vector<uint8_t> dsfFile() {
    const uint64_t block = 4096, sound = 2 * block;
    std::vector<uint8_t> f;
    put(f, "DSD ");
    putNumber(f, 28, 8, false);
    // The whole file's size: header 28, format chunk 52, data chunk header 12 and 8192 bytes of
    // sound make 8284. It sits at offset 12, with the metadata offset behind it at 20; later tests
    // read or patch both by position.
    putNumber(f, 28 + 52 + 12 + sound, 8, false);
    putNumber(f, 0, 8, false); // no metadata yet
    put(f, "fmt ");
    putNumber(f, 52, 8, false);
    for (uint32_t v : {1u, 0u, 2u, 2u, 2822400u, 1u})
        putNumber(f, v, 4, false);
    // Samples per channel, not bytes: at one bit per sample a 4096-byte block holds 32768.
    putNumber(f, block * 8, 8, false);
    putNumber(f, block, 4, false);
    putNumber(f, 0, 4, false);
    put(f, "data");
    // A DSF chunk size counts its own 12-byte header, so this is 8204. The DSDIFF sizes below
    // leave the header out.
    putNumber(f, 12 + sound, 8, false);
    // The bytes cycle through three values, so sound that was shifted by a byte would no longer
    // compare equal, as constant silence would.
    for (uint64_t i = 0; i < sound; ++i)
        f.push_back(static_cast<uint8_t>(0x69 + i % 3));
    return f;
}

// A small stereo DSDIFF file.
std::vector<uint8_t> dffFile() {
    // The contents are built before the header because the FRM8 size, which leaves out the 12
    // bytes of id and size, is known only once they are complete. PROP gets the same treatment.
    std::vector<uint8_t> body;
    put(body, "DSD ");
    put(body, "FVER");
    putNumber(body, 4, 8, true);
    putNumber(body, 0x01050000, 4, true);
    std::vector<uint8_t> prop;
    put(prop, "SND ");
    put(prop, "FS  ");
    putNumber(prop, 4, 8, true);
    putNumber(prop, 2822400, 4, true);
    put(prop, "CHNL");
    putNumber(prop, 10, 8, true);
    putNumber(prop, 2, 2, true);
    put(prop, "SLFTSRGT");
    put(prop, "CMPR");
    // 4 bytes of compression id, 1 length byte, 14 characters and 1 zero that keeps the chunk
    // even: 20.
    putNumber(prop, 20, 8, true);
    put(prop, "DSD ");
    prop.push_back(14);
    put(prop, "not compressed");
    prop.push_back(0);
    put(body, "PROP");
    putNumber(body, prop.size(), 8, true);
    body.insert(body.end(), prop.begin(), prop.end());
    put(body, "DSD ");
    // Both channels share these 8192 bytes, which gives 8192 * 8 / 2 = 32768 samples per channel,
    // as many as in the DSF file.
    putNumber(body, 8192, 8, true);
    for (int i = 0; i < 8192; ++i)
        body.push_back(static_cast<uint8_t>(0x55 + i % 5));
    std::vector<uint8_t> f;
    put(f, "FRM8");
    putNumber(f, body.size(), 8, true);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// Title and artist as mutagen reads them from any of these files.
std::string mutagenTitle(const std::string& path, bool readable = true) {
    // A fixed answer lets the caller keep its comparisons in place for a format mutagen can't
    // open; it then has to expect this same text.
    if (!readable) return "unread\n";
    const std::string script = R"PY(
import sys, mutagen
f = mutagen.File(sys.argv[1])
print(f.tags.getall('TIT2')[0].text[0] if f is not None and f.tags is not None else 'no tags')
)PY";
    // Error output is merged in, so a Python traceback shows up in the failed comparison instead
    // of an empty string.
    return capture("/usr/bin/python3 -c " + quote(script) + " " + quote(path) + " 2>&1");
}

// The sound of a chunk file as the audio layer's reference reader decodes it,
// or the sound chunk itself where ffmpeg has no reader.
std::vector<uint8_t> soundOf(const std::string& path, bool decode) {
    if (decode) return ffmpegDecode(path, "s16le");
    std::vector<uint8_t> bytes = readFile(path);
    // Offsets up to 12 are skipped because "DSD " also opens a DSF file at 0 and is the form type
    // of a DSDIFF file at 12. In the DSF file the match is the data chunk at 28 + 52 = 80. The
    // slice is a fixed 8000 bytes, so the file must hold that many from the match on; the 8192
    // bytes of sound ensure it. Without a match the result is empty, which the caller asserts
    // against.
    for (size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, "data", 4) == 0 ||
            std::memcmp(bytes.data() + i, "DSD ", 4) == 0)
            if (i > 12)
                return std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(i),
                                            bytes.begin() + static_cast<ptrdiff_t>(i) + 8000);
    return {};
}

// One container format under test. The maker is a plain function pointer, so the lambdas in the
// table can't capture anything and get the directory as an argument.
struct Kind {
    const char* name;
    std::string (*make)(const TempDir&);
    bool decodable;      // ffmpeg decodes it
    bool mutagen = true; // mutagen reads it (it has no RF64)
};

// Makes one second of a stereo 440 Hz tone. The extra arguments stand right before the output
// path, so ffmpeg applies them to the output. A failed run is recorded but the path is still
// returned, because a fatal assertion can't be used in a function that returns a value.
std::string fromFfmpeg(const TempDir& dir, const char* name, const char* args) {
    const std::string path = dir.file(name);
    // Bit-exact: no INFO chunk with the encoder's name, which ffmpeg would
    // prefer over the ID3v2 tag when reading.
    EXPECT_EQ(run("ffmpeg -v error -y -f lavfi -i sine=440:d=1 -ac 2 -fflags +bitexact "
                  "-flags:a +bitexact " +
                  std::string(args) + " " + quote(path)),
              0);
    return path;
}

// The RF64 row forces that layout on a small file, so its code path runs without gigabytes of
// sound. The two DSD formats are built by hand and have their sound compared as raw bytes.
const Kind kKinds[] = {
    {"wav", [](const TempDir& d) { return fromFfmpeg(d, "a.wav", ""); }, true},
    {"rf64", [](const TempDir& d) { return fromFfmpeg(d, "a.wav", "-rf64 always"); }, true, false},
    {"aiff", [](const TempDir& d) { return fromFfmpeg(d, "a.aiff", ""); }, true},
    {"dsf",
     [](const TempDir& d) {
         writeFile(d.file("a.dsf"), dsfFile());
         return d.file("a.dsf");
     },
     false},
    {"dff",
     [](const TempDir& d) {
         writeFile(d.file("a.dff"), dffFile());
         return d.file("a.dff");
     },
     false},
};

// The instantiation's prefix makes this suite "Kinds/ChunkFiles" at run time, which is why the
// plain tests below can use the name ChunkFiles as well.
class ChunkFiles : public ::testing::TestWithParam<Kind> {};

// Takes one file through four saves: a new tag, the same tag again, a shorter title and a long
// comment. The sound is captured before the first save and compared after the last, so damage done
// by one of them shows at the end.
TEST_P(ChunkFiles, TagsGoIntoTheirChunkAndTheSoundStays) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    const std::vector<uint8_t> sound = soundOf(path, GetParam().decodable);
    ASSERT_FALSE(sound.empty());
    const bool m = GetParam().mutagen;

    TTags t;
    ASSERT_EQ(t.LoadFromFile(u(path)), 0);
    t.SetTag(u"TITLE", u"First title");
    t.SetTag(u"ARTIST", u"Someone");
    ASSERT_EQ(t.SaveToFile(u(path), ttID3v2), 0);
    EXPECT_EQ(mutagenTitle(path, m), m ? "First title\n" : "unread\n");
    const std::vector<uint8_t> once = readFile(path);
    ASSERT_EQ(t.SaveToFile(u(path), ttID3v2), 0);
    EXPECT_EQ(readFile(path), once) << "saving twice gives the same bytes";

    // A small change fits in place; a large one moves what follows.
    struct stat before {};
    ::stat(path.c_str(), &before);
    // A second object loaded from disk carries on, so the later saves depend on what was really
    // written and not on fields still held in the first object.
    TTags again;
    ASSERT_EQ(again.LoadFromFile(u(path)), 0);
    EXPECT_EQ(again.GetTag(u"ARTIST"), u"Someone");
    again.SetTag(u"TITLE", u"Second");
    ASSERT_EQ(again.SaveToFile(u(path), ttID3v2), 0);
    EXPECT_EQ(mutagenTitle(path, m), m ? "Second\n" : "unread\n");
    // 6000 characters need at least 6000 bytes in UTF-8 and twice that in UTF-16, far more than
    // the short tag before it, so the chunk has to grow.
    again.SetTag(u"COMMENT", std::u16string(6000, u'c'));
    ASSERT_EQ(again.SaveToFile(u(path), ttID3v2), 0);
    EXPECT_EQ(mutagenTitle(path, m), m ? "Second\n" : "unread\n");
    TTags last;
    ASSERT_EQ(last.LoadFromFile(u(path)), 0);
    EXPECT_EQ(last.GetTag(u"COMMENT").size(), 6000u);
    EXPECT_EQ(soundOf(path, GetParam().decodable), sound) << "the sound never changes";

    // The container's size field covers the file.
    const ChunkLayout layout = [&] {
        // The stream lives only inside the lambda, so it is gone before ffprobe opens the file.
        auto f = TFileStream::Open(path, TFileStream::Mode::Read);
        return ReadChunkLayout(*f);
    }();
    EXPECT_FALSE(layout.damaged);
    EXPECT_EQ(layout.containerEnd, layout.fileSize);
    if (GetParam().decodable) {
        EXPECT_EQ(
            capture("ffprobe -v error -show_entries format_tags=title -of csv=p=0 " + quote(path)),
            "Second\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ChunkFiles, ::testing::ValuesIn(kKinds), NameFromField());

TEST(ChunkFiles, AMissingPadByteIsToleratedAndWrittenBeforeTheNewChunk) {
    TempDir dir;
    const std::string path = fromFfmpeg(dir, "odd.wav", "");
    // An odd-sized chunk last, without its pad byte.
    std::vector<uint8_t> bytes = readFile(path);
    // The size field says 3, little-endian. RIFF pads odd chunks to an even length, so a complete
    // one would have a twelfth byte here.
    const std::vector<uint8_t> extra = {'j', 'u', 'n', 'k', 3, 0, 0, 0, 'a', 'b', 'c'};
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    // The RIFF size leaves out the first 8 bytes, the id and the size itself. The copy below
    // writes it in the machine's byte order, which has to be little-endian for the file to be
    // valid.
    const uint32_t riff = static_cast<uint32_t>(bytes.size() - 8);
    std::memcpy(bytes.data() + 4, &riff, 4);
    writeFile(path, bytes);
    const std::vector<uint8_t> sound = ffmpegDecode(path, "s16le");

    TTags t;
    t.SetTag(u"TITLE", u"Odd");
    ASSERT_EQ(t.SaveToFile(u(path), ttID3v2), 0);
    const std::vector<uint8_t> after = readFile(path);
    // The old end of the file is where the missing pad byte belongs. Without it the new chunk
    // would start at an odd offset, and a reader that skips the padding would look for its id one
    // byte too late.
    EXPECT_EQ(after[bytes.size()], 0) << "the pad byte";
    EXPECT_EQ(std::memcmp(after.data() + bytes.size() + 1, "id3 ", 4), 0);
    EXPECT_EQ(mutagenTitle(path), "Odd\n");
    EXPECT_EQ(ffmpegDecode(path, "s16le"), sound);

    // A chunk that runs past the end is refused and the file left alone.
    std::vector<uint8_t> broken = readFile(fromFfmpeg(dir, "broken.wav", ""));
    // The sound chunk still declares its full length, so it now claims 100 bytes more than the
    // file has.
    broken.resize(broken.size() - 100);
    writeFile(path, broken);
    TID3v2Tag tag;
    tag.SetUnicodeText(MakeFrameID("TIT2"), u"x");
    EXPECT_EQ(tag.SaveToFile(u(path), false), TID3v2Tag::kBadChunks);
    EXPECT_EQ(readFile(path), broken);
}

TEST(ChunkFiles, ASizeFieldEndingInsideTheLastChunkNeverSplitsIt) {
    // The container's size stops 8 bytes into its sound chunk, and bytes
    // that belong to no chunk follow the file.
    TempDir dir;
    std::vector<uint8_t> bytes = dffFile();
    // The correct value would be 8322 - 12 = 8310. This one is 8210, which puts the declared end
    // 100 bytes before the end of the sound chunk.
    const uint64_t declared = bytes.size() - 12 - 100;
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(declared >> (8 * (7 - i)));
    const std::vector<uint8_t> trailing(40, 0xEE);
    // Where the chunks really end, and so where the new one has to start, whatever the size field
    // claims.
    const size_t original = bytes.size();
    bytes.insert(bytes.end(), trailing.begin(), trailing.end());
    const std::string path = dir.file("short.dff");
    writeFile(path, bytes);

    TTags t;
    t.SetTag(u"TITLE", u"Whole");
    ASSERT_EQ(t.SaveToFile(u(path), ttID3v2), 0);
    const std::vector<uint8_t> after = readFile(path);
    // The comparison starts at 12 because the id and the size field come before that, and the save
    // has to correct the size.
    EXPECT_TRUE(std::equal(bytes.begin() + 12, bytes.begin() + static_cast<ptrdiff_t>(original),
                           after.begin() + 12))
        << "every chunk stays whole in front of the tag";
    ASSERT_EQ(std::memcmp(after.data() + original, "ID3 ", 4), 0);
    uint64_t chunk = 0, container = 0;
    for (int i = 0; i < 8; ++i) {
        chunk = chunk << 8 | after[original + 4 + static_cast<size_t>(i)];
        container = container << 8 | after[4 + static_cast<size_t>(i)];
    }
    // The chunk's own size leaves out the pad byte, but the container's size has to include it: a
    // size of 101 takes up 102 bytes.
    const uint64_t padded = chunk + (chunk & 1);
    EXPECT_EQ(container, original + 12 + padded - 12) << "the container ends with the new chunk";
    EXPECT_EQ(after.size(), original + 12 + padded + trailing.size());
    // Comparing from the back lines up the two ends, so the 40 foreign bytes must be the very last
    // of the file.
    EXPECT_TRUE(std::equal(trailing.rbegin(), trailing.rend(), after.rbegin()));
    TID3v2Tag reread;
    ASSERT_EQ(reread.LoadFromFile(u(path), false), TID3v2Tag::kOk);
    EXPECT_EQ(reread.GetUnicodeText(MakeFrameID("TIT2")), u"Whole");
}

TEST(ChunkFiles, BytesTooFewForAChunkStayBehindTheNewOne) {
    // Four stray bytes after the last chunk, inside the container.
    TempDir dir;
    std::vector<uint8_t> bytes = dffFile();
    const size_t chunks = bytes.size();
    // Four bytes can't hold the 12-byte header of a DSDIFF chunk, so they can't be parsed as one.
    // The size written below does count them: 8326 - 12 = 8314.
    bytes.insert(bytes.end(), {0, 0, 0, 0});
    const uint64_t declared = bytes.size() - 12;
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(declared >> (8 * (7 - i)));
    const std::string path = dir.file("stray.dff");
    writeFile(path, bytes);

    TTags t;
    t.SetTag(u"TITLE", u"After the last chunk");
    ASSERT_EQ(t.SaveToFile(u(path), ttID3v2), 0);
    const std::vector<uint8_t> after = readFile(path);
    ASSERT_EQ(std::memcmp(after.data() + chunks, "ID3 ", 4), 0);
    TID3v2Tag reread;
    ASSERT_EQ(reread.LoadFromFile(u(path), false), TID3v2Tag::kOk);
    EXPECT_EQ(reread.GetUnicodeText(MakeFrameID("TIT2")), u"After the last chunk");
}

TEST(ChunkFiles, AnRF64FileBeyondFourGigabytesKeepsItsSizesAndSound) {
    TempDir dir;
    const std::string path = dir.file("big.wav");
    // A sparse RF64 file of 4.5 GiB of 16-bit stereo silence at 48 kHz.
    const uint64_t data = 4608ull << 20;
    std::vector<uint8_t> head;
    put(head, "RF64");
    // All ones in a 32-bit size tells an RF64 reader to take the real value from the ds64 chunk.
    // The data chunk below does the same.
    putNumber(head, 0xFFFFFFFF, 4, false);
    put(head, "WAVE");
    put(head, "ds64");
    putNumber(head, 28, 4, false);
    // "WAVE" 4, the ds64 chunk 8 + 28, the format chunk 8 + 16, the data header 8, then the sound.
    putNumber(head, 4 + 36 + 24 + 8 + data, 8, false); // RIFF size
    putNumber(head, data, 8, false);
    putNumber(head, data / 4, 8, false);
    putNumber(head, 0, 4, false);
    put(head, "fmt ");
    putNumber(head, 16, 4, false);
    // Each value packs two 16-bit fields or holds one 32-bit field: format 1 with 2 channels, the
    // sample rate, 48000 * 4 bytes per second, then 4 bytes per frame with 16 bits per sample.
    for (uint32_t v : {1u | 2u << 16, 48000u, 192000u, 4u | 16u << 16})
        putNumber(head, v, 4, false);
    put(head, "data");
    putNumber(head, 0xFFFFFFFF, 4, false);
    writeFile(path, head);
    // Extending the file this way leaves a hole that reads as zeros, so the silence takes no real
    // disk space where the file system supports it. The length needs a 64-bit off_t.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(head.size() + data)), 0);
    const std::string duration =
        "ffprobe -v error -show_entries format=duration -of csv=p=0 " + quote(path);
    const std::string before = capture(duration);

    TTags t;
    t.SetTag(u"TITLE", u"Big");
    ASSERT_EQ(t.SaveToFile(u(path), ttID3v2), 0);
    EXPECT_EQ(capture(duration), before);
    EXPECT_EQ(
        capture("ffprobe -v error -show_entries format_tags=title -of csv=p=0 " + quote(path)),
        "Big\n");
    auto f = TFileStream::Open(path, TFileStream::Mode::Read);
    const ChunkLayout layout = ReadChunkLayout(*f);
    EXPECT_EQ(layout.kind, ChunkFileKind::RF64);
    EXPECT_EQ(layout.containerEnd, layout.fileSize) << "ds64 holds the new RIFF size";
    ASSERT_NE(FindTagChunk(layout), nullptr);
    // The data size is even, so no pad byte is due and the tag chunk starts exactly at the old
    // end.
    EXPECT_EQ(FindTagChunk(layout)->header, static_cast<int64_t>(head.size() + data));
    uint8_t riff32[4];
    f->SeekTo(4);
    f->ReadExact(riff32, 4);
    // The AND of the four bytes is 0xFF only if each of them is.
    EXPECT_EQ(riff32[0] & riff32[1] & riff32[2] & riff32[3], 0xFF) << "the 32-bit size stays";
}

} // namespace

namespace {

TEST(ChunkFiles, DsdHeadersGiveTheirAudioFacts) {
    TempDir dir;
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        // Both files come to 32768 samples per channel: DSF has one 4096-byte block for each
        // channel, DSDIFF has 8192 bytes shared by two.
        int64_t samples;
    } rows[] = {{"a.dsf", dsfFile(), 4096 * 8}, {"a.dff", dffFile(), 8192 * 8 / 2}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = dir.file(r.name);
        writeFile(path, r.bytes);
        TTags t;
        ASSERT_EQ(t.LoadFromFile(u(path)), 0);
        const TSourceAudioAttributes& a = *t.SourceAudioAttributes;
        EXPECT_EQ(a.Channels(), 2u);
        EXPECT_EQ(a.SamplesPerSec(), 2822400u);
        EXPECT_EQ(a.BitsPerSample(), 1u);
        EXPECT_EQ(a.SampleCount(), r.samples);
        EXPECT_DOUBLE_EQ(a.PlayTime(), double(r.samples) / 2822400);
        // 2822400 samples * 2 channels * 1 bit is 5644800 bits per second, cut to whole kilobits.
        EXPECT_EQ(a.BitRate(), 5644u);
    }
}

} // namespace

namespace {

TEST(ChunkFiles, ADsfMetadataOffsetPastTheEndIsReplacedByAGoodOne) {
    std::vector<uint8_t> bytes = dsfFile();
    std::fill(bytes.begin() + 20, bytes.begin() + 28, 0xFF); // an offset no file has
    TMemoryStream s(bytes);
    TID3v2Tag tag;
    tag.SetUnicodeText(MakeFrameID("TIT2"), u"Found again");
    ASSERT_EQ(tag.SaveToStream(s, false), 0);
    // Only the id and the header's own size are compared, because the file size at 12 and the
    // metadata offset at 20 both have to change.
    EXPECT_EQ(std::vector<uint8_t>(s.Bytes().begin(), s.Bytes().begin() + 12),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12));
    TID3v2Tag back;
    s.SeekTo(0);
    ASSERT_EQ(back.LoadFromStream(s, false), 0);
    EXPECT_EQ(back.GetUnicodeText(MakeFrameID("TIT2")), u"Found again");
    EXPECT_EQ(back.Position, static_cast<int64_t>(bytes.size())) << "appended after the sound";
}

} // namespace

namespace {

TEST(ChunkFiles, DataAfterADsfTagStaysBehindTheNewOne) {
    TempDir dir;
    const std::string path = dir.file("trailing.dsf");
    writeFile(path, dsfFile());
    TID3v2Tag first;
    first.SetUnicodeText(MakeFrameID("TIT2"), u"Short");
    ASSERT_EQ(first.SaveToFile(u(path), false), 0);
    std::vector<uint8_t> bytes = readFile(path);
    const std::vector<uint8_t> trailing = {'t', 'a', 'i', 'l'};
    // The four bytes are appended without touching the size field at offset 12, so they lie beyond
    // the end the header declares.
    bytes.insert(bytes.end(), trailing.begin(), trailing.end());
    writeFile(path, bytes);

    TID3v2Tag longer;
    longer.SetUnicodeText(MakeFrameID("TIT2"), std::u16string(500, u'L'));
    ASSERT_EQ(longer.SaveToFile(u(path), false), 0);
    const std::vector<uint8_t> after = readFile(path);
    EXPECT_TRUE(std::equal(trailing.begin(), trailing.end(), after.end() - 4));
    uint64_t total = 0;
    // Runs from byte 19 down to 12, so the most significant byte of the little-endian size goes in
    // first. The new size has to cover the tail as well.
    for (int i = 7; i >= 0; --i)
        total = total << 8 | after[12 + static_cast<size_t>(i)];
    EXPECT_EQ(total, after.size());
    TID3v2Tag back;
    ASSERT_EQ(back.LoadFromFile(u(path), false), 0);
    EXPECT_EQ(back.GetUnicodeText(MakeFrameID("TIT2")), std::u16string(500, u'L'));
}

} // namespace
