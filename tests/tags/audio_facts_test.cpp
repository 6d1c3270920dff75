// The audio facts an ID3v2 load collects, against what ffprobe and ffmpeg
// see in the same files.
#include "container/tags.hpp"

#include "tag_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>

using namespace tags;
using namespace tag_testing;

namespace {

// With csv=p=0, ffprobe prints the bare number without a section name, so std::stod can take it
// directly. Output that starts with no number makes std::stod throw, which fails the calling test
// rather than passing as a duration of 0.
double ffprobeDuration(const std::string& path) {
    return std::stod(
        capture("ffprobe -v error -show_entries format=duration -of csv=p=0 " + quote(path)));
}

// One generated file and the answers expected for it. The name is also the fixture's file name, so
// its extension has to fit the format that the command writes.
struct FactsCase {
    const char* name;
    const char* command; // makes $OUT
    // A bits value of 0 is itself an expected answer: the MP3 rows have no fixed sample width to
    // report.
    uint32_t channels, rate, bits;
    // False for the row encoded with lame -t, which writes no LAME header. Nothing then tells how
    // much delay and padding to take off, so just the play time is compared, within a tolerance.
    bool exactSamples; // our sample count equals ffmpeg's decoded count
    // For PCM this is rate * channels * bits / 1000, rounded to the nearest integer: 48000 * 2 *
    // 24 gives 2304, 44100 * 2 * 16 gives 1411.2 and so 1411, and 44100 * 1 * 16 gives 705.6 and
    // so 706.
    int bitRate;       // kbit/s; -1: from the file size and play time
};

// The order matters: the test of zero and huge rates takes the command for s16.aiff from
// kFacts[4], so new rows belong at the end.
const FactsCase kFacts[] = {
    {"vbr_joint_stereo.mp3",
     "sox -R -n -r 44100 -c 2 -b 16 \"$OUT.wav\" synth 3 pinknoise vol 0.3 && "
     "lame --quiet -m j -V 2 \"$OUT.wav\" \"$OUT\"",
     2, 44100, 0, true, -1},
    {"cbr_mono.mp3",
     "sox -R -n -r 22050 -c 1 -b 16 \"$OUT.wav\" synth 3 sine 440 && "
     "lame --quiet -t -b 64 \"$OUT.wav\" \"$OUT\"",
     1, 22050, 0, false, 64},
    {"s24.wav", "sox -R -n -r 48000 -c 2 -b 24 \"$OUT\" synth 2.5 sine 440", 2, 48000, 24, true,
     2304},
    {"rf64.wav",
     "ffmpeg -v error -f lavfi -i sine=440:d=2 -ac 2 -rf64 always -fflags +bitexact \"$OUT\"", 2,
     44100, 16, true, 1411},
    {"s16.aiff", "sox -R -n -r 44100 -c 1 -b 16 \"$OUT\" synth 2 sine 440", 1, 44100, 16, true,
     706},
};

class AudioFacts : public ::testing::TestWithParam<FactsCase> {};

TEST_P(AudioFacts, AgreeWithFfprobe) {
    const FactsCase& c = GetParam();
    const std::string path = fixture(c.name, c.command);
    TTags t;
    ASSERT_EQ(t.LoadFromFile(u(path)), 0);
    const TSourceAudioAttributes& a = *t.SourceAudioAttributes;
    EXPECT_EQ(a.Channels(), c.channels);
    EXPECT_EQ(a.SamplesPerSec(), c.rate);
    EXPECT_EQ(a.BitsPerSample(), c.bits);
    const int64_t decoded = ffmpegSampleCount(path);
    if (c.exactSamples) {
        EXPECT_EQ(a.SampleCount(), decoded) << "LAME's delay and padding taken off";
    }
    // The tolerance is a little over two MPEG frames of the 22050 Hz row, at 576 samples or about
    // 26 ms each. That leaves room for encoder delay and padding that cannot be taken off.
    EXPECT_NEAR(a.PlayTime(), double(decoded) / c.rate, 0.06);
    EXPECT_NEAR(a.PlayTime(), ffprobeDuration(path), 0.06);
    const std::string ext = std::string(c.name).substr(std::string(c.name).rfind('.'));
    if (c.bitRate < 0) {
        // From the audio bytes and the play time.
        const double bytes = double(readFile(path).size() - size_t(t.ID3v2Tag->MPEGInfo.Position));
        // Bytes * 8 / 1000 / seconds is the same as bytes / (seconds * 125). 60000 bytes over 3 s
        // would give 60000 / 375 = 160 kbit/s. Adding 0.5 before floor rounds to the nearest
        // integer.
        EXPECT_EQ(a.BitRate(),
                  static_cast<uint32_t>(std::floor(bytes / (a.PlayTime() * 125) + 0.5)));
        // The exact sample count of this row depends on the LAME header, so the header must have
        // been found and must hold a delay that is not zero.
        EXPECT_TRUE(t.ID3v2Tag->MPEGInfo.LAMEHeader);
        EXPECT_GT(t.ID3v2Tag->MPEGInfo.EncoderDelay, 0u);
    } else {
        EXPECT_EQ(a.BitRate(), static_cast<uint32_t>(c.bitRate));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, AudioFacts, ::testing::ValuesIn(kFacts), NameFromField());

TEST(AudioFacts, AiffPlayTimesRoundHalvesToEvenAndZeroRatesGiveZero) {
    // Both inputs end in .5, which tells the rounding rules apart: rounding halves up would turn
    // 10.5 into 11, and cutting off would turn 11.5 into 11. Only halves to even gives 10 and 12.
    for (const auto& [seconds, expected] : {std::pair{"10.5", 10.0}, std::pair{"11.5", 12.0}}) {
        const std::string path = fixture(
            std::string("t") + seconds + ".aiff",
            std::string("sox -R -n -r 8000 -c 1 -b 8 \"$OUT\" synth ") + seconds + " sine 440");
        TTags t;
        ASSERT_EQ(t.LoadFromFile(u(path)), 0);
        EXPECT_EQ(t.SourceAudioAttributes->PlayTime(), expected) << seconds;
    }

    // Nothing loaded, nothing known; no division by a zero rate either.
    TTags empty;
    EXPECT_EQ(empty.SourceAudioAttributes->Channels(), 0u);
    EXPECT_EQ(empty.SourceAudioAttributes->PlayTime(), 0);
    // A rate of 0, and one far beyond what any 32-bit field holds (an
    // exponent near the top of the 80-bit range), give no rate and no
    // play time.
    const std::vector<uint8_t> aiff = readFile(fixture("s16.aiff", kFacts[4].command));
    const auto comm =
        std::search(aiff.begin(), aiff.end(), std::begin("COMM"), std::end("COMM") - 1);
    ASSERT_NE(comm, aiff.end());
    // The sample rate lies 16 bytes after the start of the chunk ID: 4 for the ID, 4 for the chunk
    // size, 2 for the channels, 4 for the frame count and 2 for the sample size.
    const size_t rateAt = static_cast<size_t>(comm - aiff.begin()) + 16;
    // The value fills all ten bytes of the rate. 0x00 makes the number zero. 0x7F makes the
    // exponent field 0x7F7F, or 32639, and less the bias of 16383 that is a rate of about 2^16256.
    for (const uint8_t exponentHigh : {uint8_t{0x00}, uint8_t{0x7F}}) {
        SCOPED_TRACE(int(exponentHigh));
        std::vector<uint8_t> bytes = aiff;
        std::fill(bytes.begin() + static_cast<ptrdiff_t>(rateAt),
                  bytes.begin() + static_cast<ptrdiff_t>(rateAt) + 10, exponentHigh);
        TMemoryStream s(bytes);
        TTags z;
        ASSERT_EQ(z.LoadFromStream(s, true), 0);
        EXPECT_EQ(z.SourceAudioAttributes->PlayTime(), 0);
        EXPECT_EQ(z.SourceAudioAttributes->SamplesPerSec(), 0u);
        EXPECT_EQ(z.SourceAudioAttributes->BitRate(), 0u);
        // Only the rate was overwritten, so the load still succeeds and the channel count beside
        // it must still be read.
        EXPECT_EQ(z.SourceAudioAttributes->Channels(), 1u);
    }
}

TEST(AudioFacts, MpegFrameHeadersThatAreNoFrames) {
    struct Row {
        uint8_t b[4];
        bool frame;
    } rows[] = {
        {{0xFF, 0xFB, 0x90, 0x44}, true},  // MPEG-1 layer III 128 kbit/s 44.1 kHz
        {{0xFF, 0xFB, 0x00, 0x44}, false}, // bit-rate index 0 (free format)
        {{0xFF, 0xFB, 0xF0, 0x44}, false}, // bit-rate index 15
        {{0xFF, 0xFB, 0x9C, 0x44}, false}, // reserved sample-rate index
        {{0xFF, 0xEB, 0x90, 0x44}, false}, // reserved version
        {{0xFF, 0xF9, 0x90, 0x44}, false}, // reserved layer
    };
    // A header that is no frame gives an empty optional. Each rejected row differs from the valid
    // first row in a single byte, so one field alone causes the rejection.
    for (const Row& r : rows)
        EXPECT_EQ(ParseMPEGFrameHeader(r.b).has_value(), r.frame);
    // 144 * 128000 / 44100 is 417.96, cut down to 417. The padding bit in 0x90 is clear, so no
    // byte is added.
    EXPECT_EQ(ParseMPEGFrameHeader(rows[0].b)->FrameLength, 417u);
}

} // namespace

TEST(AudioFacts, WaveAndRf64FilesAnswerThroughTheWavModuleAlone) {
    for (const FactsCase& c : kFacts) {
        if (!std::string(c.name).ends_with(".wav")) continue;
        SCOPED_TRACE(c.name);
        const std::string path = fixture(c.name, c.command);
        TTags t;
        // With ttNone in the other slots no second format can supply an answer, so whatever is
        // checked below has to come from ttWAV.
        t.TagLoadPriority = {ttWAV, ttNone, ttNone, ttNone, ttNone, ttNone, ttNone, ttNone, ttNone};
        ASSERT_EQ(t.LoadFromFile(u(path)), 0);
        const TSourceAudioAttributes& a = *t.SourceAudioAttributes;
        EXPECT_EQ(a.Channels(), c.channels);
        EXPECT_EQ(a.SamplesPerSec(), c.rate);
        EXPECT_EQ(a.BitsPerSample(), c.bits);
        EXPECT_EQ(a.SampleCount(), ffmpegSampleCount(path));
        EXPECT_EQ(a.BitRate(), static_cast<uint32_t>(c.bitRate));
    }
}

TEST(AudioFacts, ThePlayTimeAsksEveryFormatWhateverThePriority) {
    // 1.5 s at 44100 Hz is exactly 66150 samples, so the play time can be compared without a wide
    // tolerance.
    const std::string path =
        fixture("priority.flac", "sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" synth 1.5 sine 440");
    TTags t;
    t.TagLoadPriority = {ttID3v2, ttNone, ttNone, ttNone, ttNone, ttNone, ttNone, ttNone, ttNone};
    ASSERT_EQ(t.LoadFromFile(u(path)), 0);
    // The other answers follow the priority, which leaves FLAC out ...
    EXPECT_EQ(t.SourceAudioAttributes->Channels(), 0u);
    EXPECT_EQ(t.SourceAudioAttributes->SamplesPerSec(), 0u);
    // ... the play time does not.
    EXPECT_DOUBLE_EQ(t.SourceAudioAttributes->PlayTime(), 1.5);
}
