// Tags taken from an audio-layer channel's tag blocks.
#include "container/tags.hpp"

#include "bass.h"

#include "tag_test_support.hpp"

#include <gtest/gtest.h>

using namespace tags;
using namespace tag_testing;

namespace {

// Tools outside the library write the tags, or for the DSDIFF file the test helper does. The layer
// opens each file as a decoding stream, LoadFromBASS reads the tags through the channel handle
// alone, and the channel is freed after the checks.
TEST(TagsFromChannel, TheLayersBlocksLoadIntoTheContainer) {
    initAudioLayer();
    TempDir dir;
    const std::string mp3 = copyOf(plainMp3(), dir, "t.mp3");
    // Both tag versions go into one file with different titles. The row expects "From v2" as the
    // title and "Jazz" as the genre, so ID3v2 wins where both have a field and ID3v1 fills in what
    // ID3v2 lacks.
    ASSERT_EQ(run("mid3v2 -t 'From v2' -a Artist " + quote(mp3) +
                  " && eyeD3 -Q -1 -t 'From v1' -G Jazz " + quote(mp3) + " >/dev/null 2>&1"),
              0);
    // ARTIST is written twice, A then B, and GetTag must return the first.
    const std::string flac =
        fixture("tagged.flac", "sox -R -n -r 44100 -c 1 -b 16 \"$OUT.wav\" synth 1 sine "
                               "440 && flac -s -f --tag=TITLE=Flac --tag=ARTIST=A "
                               "--tag=ARTIST=B -o \"$OUT\" \"$OUT.wav\"");
    // The tool writes the name as Title while the loop asks for TITLE, so the lookup has to bridge
    // the case.
    const std::string wv = fixture(
        "tagged.wv", "sox -R -n -r 44100 -c 1 -b 16 \"$OUT.wav\" synth 1 sine 440 && wavpack -q -y "
                     "\"$OUT.wav\" -o \"$OUT\" && wvtag -q -y -w 'Title=From APE' -w "
                     "'Artist=Ape artist' \"$OUT\" >/dev/null");
    struct Row {
        std::string path;
        const char16_t* title;
        const char16_t* otherName;
        const char16_t* otherValue;
    } rows[] = {{mp3, u"From v2", u"GENRE", u"Jazz"},
                {flac, u"Flac", u"ARTIST", u"A"},
                {wv, u"From APE", u"Artist", u"Ape artist"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        const DWORD ch = BASS_StreamCreateFile(FALSE, r.path.c_str(), 0, 0, BASS_STREAM_DECODE);
        ASSERT_NE(ch, 0u);
        TTags t;
        ASSERT_EQ(t.LoadFromBASS(ch), 0);
        EXPECT_TRUE(t.Loaded);
        EXPECT_EQ(t.GetTag(u"TITLE"), r.title);
        EXPECT_EQ(t.GetTag(r.otherName), r.otherValue);
        BASS_StreamFree(ch);
    }
    TempDir more;
    const std::string bwf = fixture(
        "bwf.wav", "sox -R -n -r 44100 -c 1 -b 16 \"$OUT.wav\" synth 1 sine 440 && ffmpeg -v error "
                   "-i \"$OUT.wav\" -metadata title=Broadcast -metadata artist=Recorder "
                   "-write_bext 1 -metadata description=Take -f wav \"$OUT\"");
    const std::string dff = more.file("t.dff");
    // The artist holds the single byte FC, which must come back as U+00FC. The expected date is
    // not among these arguments: dsdiffFile puts it in, and it loads without zero padding.
    writeFile(dff, dsdiffFile("K\xFCnstler", "Dsd", "Take one"));
    struct Fields {
        std::string path;
        std::vector<std::pair<const char16_t*, const char16_t*>> expected;
    } withChunks[] = {
        {bwf, {{u"TITLE", u"Broadcast"}, {u"ARTIST", u"Recorder"}, {u"BEXT Description", u"Take"}}},
        {dff,
         {{u"TITLE", u"Dsd"},
          {u"ARTIST", u"K\u00FCnstler"},
          {u"COMMENT", u"Take one"},
          {u"RECORDINGDATE", u"2024-3-5 7:4"}}},
    };
    for (const Fields& f : withChunks) {
        SCOPED_TRACE(f.path);
        const DWORD ch = BASS_StreamCreateFile(FALSE, f.path.c_str(), 0, 0, BASS_STREAM_DECODE);
        ASSERT_NE(ch, 0u);
        TTags t;
        ASSERT_EQ(t.LoadFromBASS(ch), 0);
        EXPECT_TRUE(t.Loaded);
        for (const auto& [name, value] : f.expected)
            EXPECT_EQ(t.GetTag(name), value);
        BASS_StreamFree(ch);
    }
    TTags none;
    // The result is the same 0 as after a load that found tags, so only the count shows that
    // nothing came in.
    EXPECT_EQ(none.LoadFromBASS(0xDEAD), 0) << "a channel without tags: nothing, no failure";
    EXPECT_EQ(none.Count(), 0);
}

} // namespace
