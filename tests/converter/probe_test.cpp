// Sources as the window describes them before converting.
#include "probe/source_probe.hpp"

#include "bass.h"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace klangor;
using namespace testing_support;

namespace {

// Makes short files in several formats with sox and the command-line encoders, asks
// SourceAttributesText about each path and compares the answer with a table. The audio layer is
// initialised before the first path is probed. The table also holds a folder, a text file and a
// path that doesn't exist, so refusals are tried next to the formats. The FLAC, text and folder
// paths then go to ValidAudioFile, and the second test tries the number-to-text helpers without
// files.
TEST(SourceProbe, SummariesOfFilesFoldersAndStrangers) {
    initAudioLayer();
    TempDir dir;
    const std::string wav = dir.file("six.wav");
    ASSERT_EQ(run("sox -R -n -r 44100 -c 6 -b 16 " + quote(wav) + " synth 2 sine 440"), 0);
    const std::string flac = dir.file("mono.flac");
    ASSERT_EQ(run("sox -R -n -r 96000 -c 1 -b 24 " + quote(flac) + " synth 1.5 sine 440"), 0);
    // The s.wav made here is read again by the AAC, M4A and Musepack commands below, so this
    // command has to run before them.
    const std::string mp3 = dir.file("song.mp3");
    ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + quote(dir.file("s.wav")) +
                  " synth 2 sine 440 && lame --quiet -b 128 " + quote(dir.file("s.wav")) + " " +
                  quote(mp3)),
              0);
    const std::string aac = dir.file("song.aac"), m4a = dir.file("song.m4a");
    ASSERT_EQ(run("ffmpeg -v error -i " + quote(dir.file("s.wav")) + " " + quote(aac) +
                  " && ffmpeg -v error -i " + quote(dir.file("s.wav")) + " " + quote(m4a)),
              0);
    const std::string wv = dir.file("six.wv"), hybrid = dir.file("hybrid.wv"),
                      mpc = dir.file("song.mpc");
    ASSERT_EQ(run("sox -R -n -r 48000 -c 6 -b 24 " + quote(dir.file("w.wav")) +
                  " synth 1 sine 440 && wavpack -q -y " + quote(dir.file("w.wav")) + " -o " +
                  quote(wv) + " && sox -R -n -r 44100 -c 1 -b 16 " + quote(dir.file("m.wav")) +
                  " synth 1.25 sine 440 && wavpack -q -y -b128 " + quote(dir.file("m.wav")) +
                  " -o " + quote(hybrid) + " && mpcenc --silent " + quote(dir.file("s.wav")) + " " +
                  quote(mpc) + " 2>/dev/null"),
              0);
    const std::string text = dir.file("notes.txt");
    writeFile(text, std::vector<uint8_t>(2000, 'x'));

    struct Case {
        std::string path;
        std::string expected; // the whole text, or its start when the play time may vary
        // With whole false only the start is compared: "00:00:0" leaves the last digit of the
        // seconds and the hundredths open.
        bool valid, whole;
    } cases[] = {
        {wav, "44100 Hz, 6 channels, 16 bits, Wave PCM, 00:00:02.00", true, true},
        {flac, "96000 Hz, 1 channels, 24 bits, FLAC, 00:00:01.50", true, true},
        {mp3, "44100 Hz, 2 channels, 32 bits, MP3, 00:00:0", true, false},
        {aac, "44100 Hz, 2 channels, 32 bits, AAC, 00:00:0", true, false},
        {m4a, "44100 Hz, 2 channels, 32 bits, MP4 AAC, 00:00:0", true, false},
        {dir.path().string(), "Convert all audio files in folder and sub-folders mode.", true,
         true},
        {wv, "48000 Hz, 6 channels, 24 bits, WavPack, 00:00:01.00", true, true},
        {hybrid, "44100 Hz, 1 channels, 16 bits, WavPack, 00:00:01.25", true, true},
        // The stream header's sample count, not the decoder's whole last frame.
        {mpc, "44100 Hz, 2 channels, 32 bits, MusePack, 00:00:02.00", true, true},
        {text, "Unknown file format.", false, true},
        {dir.file("missing.flac"), "Unknown file format.", false, true},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of what is expected, so a call that leaves valid untouched fails
        // the row.
        bool valid = !c.valid;
        const std::string summary = SourceAttributesText(c.path, valid);
        EXPECT_EQ(valid, c.valid) << c.path;
        if (c.whole)
            EXPECT_EQ(summary, c.expected) << c.path;
        else
            EXPECT_EQ(summary.substr(0, c.expected.size()), c.expected) << summary;
    }

    // The -1 shows that the call writes the value: 144000 samples at 96000 Hz are exactly 1.5 s.
    double playTime = -1;
    EXPECT_TRUE(ValidAudioFile(flac, playTime));
    EXPECT_DOUBLE_EQ(playTime, 1.5);
    EXPECT_FALSE(ValidAudioFile(text, playTime));
    // A folder is valid for SourceAttributesText above, but it is no audio file itself.
    EXPECT_FALSE(ValidAudioFile(dir.path().string(), playTime));
}

TEST(SourceProbe, PlayTimesAndTypeNames) {
    // Hundredths are cut, not rounded: 205.129 s is 3 min 25.129 s and shows .12.
    EXPECT_EQ(PlayTimeText(205.129), "00:03:25.12");
    EXPECT_EQ(PlayTimeText(0), "00:00:00.00");
    // Hours don't roll over into days: 360000.5 s is 100 h and half a second.
    EXPECT_EQ(PlayTimeText(360000.5), "100:00:00.50");
    EXPECT_EQ(ChannelTypeName(0x11200), "Opus Audio Codec");
    EXPECT_EQ(ChannelTypeName(0x12345), "Unknown format");
}

} // namespace
