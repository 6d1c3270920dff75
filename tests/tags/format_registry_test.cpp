// The table of tag formats, one fixture per row: a row added without a
// fixture here fails, and so does a row that no longer loads what it wrote
// or that does not save a loaded file back byte for byte. A row that reads
// but does not write yet loads what another tool wrote and refuses saves.
#include "tag_test_support.hpp"

#include "container/format_registry.hpp"
#include "container/tags.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tags;
using namespace tag_testing;

namespace {

// How far the module of a row has come.
enum class Support {
    None,      // loads nothing, refuses every save
    ReadOnly,  // loads, refuses every save
    ReadWrite, // loads and saves
};

struct RowCase {
    TTagType type;
    const char* name; // the fixture's file name
    // The untagged file a save writes into; for a row that only reads, a
    // file another tool tagged with the title, artist and picture below.
    std::string (*source)();
    Support support;
    bool pictures; // the format carries pictures
};

constexpr const char16_t* kTitle = u"Row title";
constexpr const char16_t* kArtist = u"Row artist";

std::string mp3() {
    return plainMp3();
}

std::string flac() {
    return fixture("row.flac", "sox -R -n -r 44100 -c 1 -b 16 \"$OUT\" synth 0.5 sine 440");
}

std::string opus() {
    return fixture("row.opus", "sox -R -n -r 48000 -c 1 -b 16 \"$OUT.wav\" synth 0.5 sine 440 && "
                               "opusenc --quiet \"$OUT.wav\" \"$OUT\"");
}

std::string wavPack() {
    return fixture("row.wv", "ffmpeg -v error -f lavfi -i sine=440:d=0.5 -c:a wavpack \"$OUT\"");
}

std::string png() {
    return fixture("row.png", "ffmpeg -v error -f lavfi -i testsrc=s=16x12 -frames:v 1 \"$OUT\"");
}

std::string m4a() {
    return fixture("row.m4a", "ffmpeg -v error -f lavfi -i sine=440:d=0.5 -i " + quote(png()) +
                                  " -map 0 -map 1 -c:a aac -c:v copy -disposition:v attached_pic "
                                  "-metadata title='Row title' -metadata artist='Row artist' "
                                  "\"$OUT\"");
}

std::string wav() {
    return fixture("row.wav",
                   "ffmpeg -v error -f lavfi -i sine=440:d=0.5 -metadata title='Row title' "
                   "-metadata artist='Row artist' \"$OUT\"");
}

std::string wma() {
    const std::string picture =
        "import sys\n"
        "from mutagen.asf import ASF, ASFByteArrayAttribute\n"
        "import struct\n"
        "data = open(sys.argv[2], 'rb').read()\n"
        "mime = 'image/png'.encode('utf-16-le') + b'\\0\\0'\n"
        "value = struct.pack('<bi', 3, len(data)) + mime + b'\\0\\0' + data\n"
        "f = ASF(sys.argv[1])\n"
        "f['WM/Picture'] = [ASFByteArrayAttribute(value)]\n"
        "f.save()\n";
    return fixture("row.wma",
                   "ffmpeg -v error -f lavfi -i sine=440:d=0.5 -c:a wmav2 "
                   "-metadata title='Row title' -metadata artist='Row artist' \"$OUT\" && "
                   "/usr/bin/python3 -c " +
                       quote(picture) + " \"$OUT\" " + quote(png()));
}

const RowCase kCases[] = {
    {ttAPEv2, "apev2.wv", wavPack, Support::ReadWrite, true},
    {ttFlac, "flac.flac", flac, Support::ReadWrite, true},
    {ttID3v1, "id3v1.mp3", mp3, Support::ReadWrite, false},
    {ttID3v2, "id3v2.mp3", mp3, Support::ReadWrite, true},
    {ttMP4, "mp4.m4a", m4a, Support::ReadWrite, true},
    {ttOpusVorbis, "ogg.opus", opus, Support::ReadWrite, true},
    {ttWAV, "wav.wav", wav, Support::ReadWrite, false},
    {ttWMA, "wma.wma", wma, Support::ReadWrite, true},
};

const RowCase* caseFor(TTagType type) {
    const auto it = std::find_if(std::begin(kCases), std::end(kCases),
                                 [&](const RowCase& c) { return c.type == type; });
    return it == std::end(kCases) ? nullptr : &*it;
}

} // namespace

TEST(FormatRegistry, EveryRowHasAFixtureAndEveryFixtureARow) {
    for (const TTagFormat* format : TagFormats())
        EXPECT_NE(caseFor(format->type), nullptr) << format->name << " has no fixture";
    for (const RowCase& c : kCases) {
        const TTagFormat* format = TagFormatOf(c.type);
        ASSERT_NE(format, nullptr) << c.name;
        EXPECT_EQ(format->type, c.type);
    }
}

TEST(FormatRegistry, EachRowLoadsWhatItWroteAndSavesItBackUnchanged) {
    TempDir dir;
    for (const TTagFormat* format : TagFormats()) {
        const RowCase* c = caseFor(format->type);
        if (!c) continue; // reported above
        SCOPED_TRACE(format->name);
        const std::string path = copyOf(c->source(), dir, c->name);
        const std::vector<uint8_t> plain = readFile(path);

        TTags writer;
        writer.SetTag(u"TITLE", kTitle);
        writer.SetTag(u"ARTIST", kArtist);
        writer.AddCoverArt(u"Cover", u(png()))->CoverType = 3;
        const int written = writer.SaveToFile(u(path), format->type);
        if (c->support != Support::ReadWrite) {
            EXPECT_EQ(written, result::kNothingSaved);
            EXPECT_EQ(readFile(path), plain) << "a refused save leaves the file alone";
        }
        if (c->support == Support::None) {
            TTags reader;
            ASSERT_EQ(reader.LoadFromFile(u(path)), result::kOk);
            EXPECT_FALSE(format->loaded(reader));
            continue;
        }
        if (c->support == Support::ReadWrite) {
            ASSERT_EQ(written, result::kOk);
        }

        TTags reader;
        ASSERT_EQ(reader.LoadFromFile(u(path)), result::kOk);
        EXPECT_TRUE(format->loaded(reader));
        EXPECT_EQ(reader.GetTag(u"TITLE"), kTitle);
        EXPECT_EQ(reader.GetTag(u"ARTIST"), kArtist);
        EXPECT_EQ(reader.CoverArtCount(), c->pictures ? 1 : 0);
        EXPECT_GT(reader.Size(), 0);
        // The row hands its pictures to another container, or has none to give.
        TTags pictures;
        EXPECT_EQ(format->loadPictures && format->loadPictures(pictures, reader), c->pictures);
        EXPECT_EQ(pictures.CoverArtCount(), c->pictures ? 1 : 0);

        const std::vector<uint8_t> tagged = readFile(path);
        const int saved = reader.SaveToFile(u(path), format->type);
        EXPECT_EQ(readFile(path), tagged) << "saving what was loaded changes nothing";
        EXPECT_EQ(saved, c->support == Support::ReadWrite ? result::kOk : result::kNothingSaved);
    }
}
