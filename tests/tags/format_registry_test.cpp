// The table of tag formats, one fixture per row: a row added without a
// fixture here fails, and so does a row that no longer loads what it wrote
// or that does not save a loaded file back byte for byte.
#include "tag_test_support.hpp"

#include "container/format_registry.hpp"
#include "container/tags.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tags;
using namespace tag_testing;

namespace {

struct RowCase {
    TTagType type;
    const char* name; // the fixture's file name
    std::string (*source)();
    bool reads;    // the module reads and writes this format
    bool pictures; // the format carries pictures
};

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

std::string m4a() {
    return fixture("row.m4a", "ffmpeg -v error -f lavfi -i sine=440:d=0.5 -c:a aac \"$OUT\"");
}

std::string wav() {
    return fixture("row.wav", "sox -R -n -r 44100 -c 1 -b 16 \"$OUT\" synth 0.5 sine 440");
}

std::string wma() {
    return fixture("row.wma", "ffmpeg -v error -f lavfi -i sine=440:d=0.5 -c:a wmav2 \"$OUT\"");
}

std::string png() {
    return fixture("row.png", "ffmpeg -v error -f lavfi -i testsrc=s=16x12 -frames:v 1 \"$OUT\"");
}

// Rows whose module does not read its format yet load nothing from a file
// of that format and refuse to save into it.
const RowCase kCases[] = {
    {ttAPEv2, "apev2.wv", wavPack, true, true}, {ttFlac, "flac.flac", flac, true, true},
    {ttID3v1, "id3v1.mp3", mp3, true, false},     {ttID3v2, "id3v2.mp3", mp3, true, true},
    {ttMP4, "mp4.m4a", m4a, false, false},        {ttOpusVorbis, "ogg.opus", opus, true, true},
    {ttWAV, "wav.wav", wav, false, false},        {ttWMA, "wma.wma", wma, false, false},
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
        writer.SetTag(u"TITLE", u"Row title");
        writer.SetTag(u"ARTIST", u"Row artist");
        writer.AddCoverArt(u"Cover", u(png()))->CoverType = 3;
        const int written = writer.SaveToFile(u(path), format->type);
        if (!c->reads) {
            EXPECT_EQ(written, result::kNothingSaved);
            EXPECT_EQ(readFile(path), plain) << "a refused save leaves the file alone";
            TTags reader;
            ASSERT_EQ(reader.LoadFromFile(u(path)), result::kOk);
            EXPECT_FALSE(format->loaded(reader));
            continue;
        }
        ASSERT_EQ(written, result::kOk);

        TTags reader;
        ASSERT_EQ(reader.LoadFromFile(u(path)), result::kOk);
        EXPECT_TRUE(format->loaded(reader));
        EXPECT_EQ(reader.GetTag(u"TITLE"), u"Row title");
        EXPECT_EQ(reader.GetTag(u"ARTIST"), u"Row artist");
        EXPECT_EQ(reader.CoverArtCount(), c->pictures ? 1 : 0);
        EXPECT_GT(reader.Size(), 0);
        // The row hands its pictures to another container, or has none to give.
        TTags pictures;
        EXPECT_EQ(format->loadPictures && format->loadPictures(pictures, reader), c->pictures);
        EXPECT_EQ(pictures.CoverArtCount(), c->pictures ? 1 : 0);

        const std::vector<uint8_t> tagged = readFile(path);
        ASSERT_EQ(reader.SaveToFile(u(path), format->type), result::kOk);
        EXPECT_EQ(readFile(path), tagged) << "saving what was loaded changes nothing";
    }
}
