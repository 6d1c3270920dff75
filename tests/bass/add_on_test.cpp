// The encoder add-ons: round trips through the reference decoders, and the
// option texts each one accepts.
#include "bass.h"
#include "bassenc_aac.h"
#include "bassenc_flac.h"
#include "bassenc_mp3.h"
#include "bassenc_ogg.h"
#include "bassenc_opus.h"

#include "test_support.hpp"
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// One FLAC case. The name becomes part of the source fixture's file name, the flags join
// BASS_ENCODE_AUTOFREE when the encoder starts, and bits is text because it is compared with
// ffprobe's output as printed.
struct RoundTrip {
    const char* name;
    const char* command; // the source
    // When true the channel is opened with BASS_SAMPLE_FLOAT, so the encoder receives floats and
    // has to get back to the source's exact integers. When false it receives 16-bit samples.
    bool floatChannel;
    // The 24-bit rows need this flag and a float channel together: a channel opened without
    // BASS_SAMPLE_FLOAT delivers 16 bits, and the lower 8 would be lost before the encoder sees
    // them.
    DWORD flags;
    const char* bits; // what ffprobe reports as bits_per_raw_sample
};

// FlacOptions takes the command of row 0 by index and spells out the fixture name that goes with
// it, so the 16-bit stereo source has to stay first.
const RoundTrip kFlacTrips[] = {
    {"s16 stereo.flac", "sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" synth 2 sine 440 sine 660", false,
     0, "16"},
    {"s16 from float.flac", "sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" synth 2 sine 440 sine 660",
     true, 0, "16"},
    {"s24 stereo.flac", "sox -R -n -r 96000 -c 2 -b 24 \"$OUT\" synth 2 sine 440 sine 660", true,
     BASS_ENCODE_FP_24BIT, "24"},
    {"mono.flac", "sox -R -n -r 22050 -c 1 -b 16 \"$OUT\" synth 2 sine 440", true, 0, "16"},
    {"mono from shorts.flac", "sox -R -n -r 22050 -c 1 -b 16 \"$OUT\" synth 2 sine 440", false, 0,
     "16"},
    {"six.flac",
     "sox -R -n -r 48000 -c 6 -b 16 \"$OUT\" synth 2 sine 100 sine 200 sine 300 sine 400 sine 500 "
     "sine 600",
     true, 0, "16"},
    // Long enough for several segments encoded side by side, and ending
    // inside a block.
    {"s16 segments.flac",
     "sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" synth 1000123s pinknoise vol 0.3 synth sine mix 440",
     false, 0, "16"},
    {"s24 segments.flac", "sox -R -n -r 96000 -c 2 -b 24 \"$OUT\" synth 800001s pinknoise vol 0.3",
     true, BASS_ENCODE_FP_24BIT, "24"},
};

class FlacAddOn : public ::testing::TestWithParam<RoundTrip> {
protected:
    void SetUp() override { initAudioLayer(); }
};

// The samples are pulled through a decoding channel with the encoder attached, and the finished
// file is then judged by other programs: flac checks the signature, FFmpeg the samples, metaflac
// and flac's analysis the header and frames.
TEST_P(FlacAddOn, RoundTripsBitExactWithItsTotalsAndSignature) {
    const RoundTrip& c = GetParam();
    // The prefix keeps these sources apart from fixtures with the same bare name: six.flac here
    // lasts 2 s, while the six.flac of decode_test.cpp lasts 2.5 s.
    const std::string source = fixture(std::string("src-") + c.name, c.command);
    TempDir dir;
    const std::string out = dir.file("out.flac");
    // A decoding channel doesn't play by itself. Its samples move when they are read, so the test
    // sets the pace of the encoding.
    const DWORD ch = BASS_StreamCreateFile(FALSE, source.c_str(), 0, 0,
                                           BASS_STREAM_DECODE | BASS_STREAM_PRESCAN |
                                               (c.floatChannel ? BASS_SAMPLE_FLOAT : 0));
    ASSERT_NE(ch, 0u);
    // The encoder has to be in place before the first read, since it is given what passes through
    // the channel from then on. A read made earlier would be missing from the output.
    ASSERT_NE(BASS_Encode_FLAC_StartFile(ch, "--best", BASS_ENCODE_AUTOFREE | c.flags, out.c_str()),
              0u);
    // The data returned is not needed. Reading to the end is what feeds the encoder; the second
    // argument is the size of a read, not a limit on the total.
    readAll(ch, 102400);
    // BASS_ENCODE_AUTOFREE ends the encoder together with its channel, so the file has to be
    // looked at after this call. Before it, the last block and the totals in the header may still
    // be outstanding.
    ASSERT_TRUE(BASS_StreamFree(ch));
    EXPECT_EQ(run("flac -s -t " + quote(out)), 0) << "the MD5 signature and frames check out";
    EXPECT_EQ(capture("ffprobe -v error -show_entries stream=bits_per_raw_sample -of csv=p=0 " +
                      quote(out)),
              std::string(c.bits) + "\n");
    // Every sample as the source has it, each channel in its place; the
    // total in STREAMINFO is the decoded length.
    EXPECT_TRUE(ffmpegDecode(out, "s32le") == ffmpegDecode(source, "s32le"));
    // The output is a number and a newline. std::stoll stops at the newline, so the text needs no
    // trimming.
    const std::string total = capture("metaflac --show-total-samples " + quote(out));
    EXPECT_EQ(std::stoll(total), ffmpegSampleCount(source));
    // The frames, joined from encoders that each began at 0, are numbered
    // 0, 1, 2, ... and STREAMINFO's smallest and largest frame are theirs.
    ASSERT_EQ(run("flac -s -a -o " + quote(dir.file("out.ana")) + " " + quote(out)), 0);
    // The script reads the analysis lines that start with "frame=", whose tab-separated fields
    // hold the number first and the size in bits third. An unset n counts as 0, so the first frame
    // must be 0, the next 1 and so on. It prints the frame count, the misnumbered frames, and the
    // smallest and largest size in bytes; "bad + 0" prints 0 when nothing was counted.
    const std::string analysis =
        capture("awk -F'\\t' '/^frame=/ { split($1, f, \"=\"); split($3, b, \"=\"); "
                "if (f[2] != n) bad++; n++; bytes = b[2] / 8; "
                "if (min == \"\" || bytes < min) min = bytes; if (bytes > max) max = bytes } "
                "END { print n, bad + 0, min, max }' " +
                quote(dir.file("out.ana")));
    // Conversion stops at the first space, which leaves the frame count out of the four numbers
    // printed.
    const int64_t frames = std::stoll(analysis);
    // metaflac prints the two sizes on two lines. Below, the first newline is replaced by a space
    // and the second stays, to match the newline that ends awk's line.
    const std::string sizes =
        capture("metaflac --show-min-framesize --show-max-framesize " + quote(out));
    // The frame count stands on both sides and so proves nothing here. What is tested is the 0 for
    // misnumbered frames and the two sizes; the count has its own check below.
    EXPECT_EQ(analysis, std::to_string(frames) + " 0 " + sizes.substr(0, sizes.find('\n')) + " " +
                            sizes.substr(sizes.find('\n') + 1))
        << "frames out of order, or sizes not the frames'";
    // Division rounded up, for blocks of 4096 samples. 88200 samples make 22 frames, and 1000123
    // make 245, the last one holding 699. A short block where two segments meet would raise the
    // count.
    EXPECT_EQ(frames, (std::stoll(total) + 4095) / 4096);
}

// The row names contain dots and spaces, which GoogleTest doesn't take in test names, so a name
// generator is passed along.
INSTANTIATE_TEST_SUITE_P(Sources, FlacAddOn, ::testing::ValuesIn(kFlacTrips), NameFromField());

// The table judges the start call alone, without encoding anything. The later parts encode the
// source to compare sizes and to look at the padding, and the last one asks for a file that can't
// be created.
TEST(FlacOptions, TheFlacToolsLevelsAreAcceptedAndAnythingElseRefused) {
    initAudioLayer();
    const std::string source = fixture("src-s16 stereo.flac", kFlacTrips[0].command);
    TempDir dir;
    // 16777215 is the largest length the 24-bit field of a FLAC metadata block can hold, so it is
    // accepted and 16777216, one more, is refused.
    struct Row {
        const char* options;
        // In "-P -8" the -8 is a valid level by itself, but it stands where the padding's size
        // belongs, so the text as a whole is refused.
        bool accepted;
    } rows[] = {{"", true},
                {"--best", true},
                {"--fast", true},
                {"-0", true},
                {"-8", true},
                {"--compression-level-3", true},
                {"-5 --best", true},
                {"--padding=8192", true},
                {"-P 0 --best", true},
                {"--padding=16777215", true},
                {"--padding=16777216", false},
                {"--padding=", false},
                {"-P -8", false},
                {"-P", false},
                {"-9", false},
                {"--compression-level-9", false},
                {"-V", false},
                {"--best --lax", false},
                {"--ogg", false}};
    for (const Row& r : rows) {
        // A new channel for each row, so that an encoder accepted in one row is not still attached
        // when the next one starts.
        const DWORD ch = BASS_StreamCreateFile(FALSE, source.c_str(), 0, 0, BASS_STREAM_DECODE);
        const HENCODE enc = BASS_Encode_FLAC_StartFile(ch, r.options, BASS_ENCODE_AUTOFREE,
                                                       dir.file("o.flac").c_str());
        EXPECT_EQ(enc != 0, r.accepted) << "'" << r.options << "'";
        if (!r.accepted) {
            // The code belongs to the latest BASS call, so it is read before BASS_StreamFree can
            // replace it.
            EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
        }
        BASS_StreamFree(ch);
    }
    // Higher levels compress more.
    auto sizeAt = [&](const char* options) {
        // Encodes the whole source and returns the size of s.flac. The file stays in the folder,
        // and the padding checks below read the one left by the last call.
        const DWORD ch = BASS_StreamCreateFile(FALSE, source.c_str(), 0, 0, BASS_STREAM_DECODE);
        BASS_Encode_FLAC_StartFile(ch, options, BASS_ENCODE_AUTOFREE, dir.file("s.flac").c_str());
        readAll(ch);
        // The size is taken after the channel is freed, because that is what completes the file.
        BASS_StreamFree(ch);
        return readFile(dir.file("s.flac")).size();
    };
    // Both calls write the same s.flac, but each has measured its file before the other starts, so
    // the order in which they run makes no difference.
    EXPECT_LT(sizeAt("--best"), sizeAt("--fast"));
    // Padding after the comment block, as the flac tool lays it out, so that
    // tags fit in place later.
    sizeAt("--best -P 5000");
    const std::string list = "metaflac --list " + quote(dir.file("s.flac"));
    // The lines begin with two spaces and paste joins them with one more, hence the three spaces
    // between the blocks in the expected text.
    EXPECT_EQ(capture(list + " | grep '^  type:' | paste -sd' '"),
              "  type: 0 (STREAMINFO)   type: 4 (VORBIS_COMMENT)   type: 1 (PADDING)\n");
    EXPECT_EQ(capture(list + " --block-type=PADDING | grep '^  length:'"), "  length: 5000\n");
    EXPECT_EQ(run("flac -s -t " + quote(dir.file("s.flac"))), 0);
    // An output that can't be created.
    const DWORD ch = BASS_StreamCreateFile(FALSE, source.c_str(), 0, 0, BASS_STREAM_DECODE);
    // The channel is usable and the empty option text was accepted above, so the missing folder is
    // the reason left for the failure. The code must say so, and not report a bad parameter.
    EXPECT_EQ(
        BASS_Encode_FLAC_StartFile(ch, "", BASS_ENCODE_AUTOFREE, "/nonexistent-folder/x.flac"), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_CREATE);
    BASS_StreamFree(ch);
}

// Bit rate of a file in kbit/s: its size over its duration.
double kbps(const std::string& path) {
    // The duration is the container's, in seconds. Headers and tags count in the file's size too,
    // so the result lies slightly above the audio's own rate and callers compare it with a margin.
    const double seconds = std::stod(
        capture("ffprobe -v error -show_entries format=duration -of csv=p=0 " + quote(path)));
    // 400000 bytes over 10 s give 320. The factor 8.0 makes the calculation floating point from
    // the start.
    return readFile(path).size() * 8.0 / seconds / 1000.0;
}

// Returns the path of the finished file. The name is fixed, so a second call with the same folder
// overwrites the first result.
std::string encodeMp3(const std::string& source, const char* options, bool floatChannel,
                      const TempDir& dir) {
    const std::string out = dir.file("out.mp3");
    const DWORD ch = BASS_StreamCreateFile(FALSE, source.c_str(), 0, 0,
                                           BASS_STREAM_DECODE | BASS_STREAM_PRESCAN |
                                               (floatChannel ? BASS_SAMPLE_FLOAT : 0));
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and can't
    // be used in a function that returns a string.
    EXPECT_NE(ch, 0u);
    const HENCODE enc = BASS_Encode_MP3_StartFile(ch, options, BASS_ENCODE_AUTOFREE, out.c_str());
    EXPECT_NE(enc, 0u) << options;
    readAll(ch, 102400);
    EXPECT_TRUE(BASS_StreamFree(ch));
    return out;
}

// Codec, channel count and length are checked for each row, the bit rate just for the constant
// ones. The length may be off by 1152 samples, one MPEG-1 Layer III frame.
TEST(Mp3AddOn, RoundTripsAtTheRateAskedAndTheSourcesLength) {
    initAudioLayer();
    const std::string stereo =
        fixture("mp3src.flac", "sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" synth 10 pinknoise vol 0.3");
    const std::string mono24 = fixture(
        "mp3mono.flac", "sox -R -n -r 48000 -c 1 -b 24 \"$OUT\" synth 10 pinknoise vol 0.3");
    struct Row {
        const std::string* source;
        const char* options;
        bool floatChannel;
        // The channels expected in the output, not those of the source: "-m m" mixes the stereo
        // source down to 1.
        int channels;
        double cbr; // 0 for variable bit rates
    } rows[] = {
        {&stereo, "-b 320", false, 2, 320},       {&stereo, "-b 128", true, 2, 128},
        {&stereo, "-b 320 -v -V 0", false, 2, 0}, {&stereo, "--preset standard", false, 2, 0},
        {&mono24, "-b 96", true, 1, 96},          {&stereo, "-b 192 -m m", false, 1, 192},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.options);
        TempDir dir;
        const std::string out = encodeMp3(*r.source, r.options, r.floatChannel, dir);
        EXPECT_EQ(capture("ffprobe -v error -show_entries stream=codec_name,channels -of csv=p=0 " +
                          quote(out)),
                  "mp3," + std::to_string(r.channels) + "\n");
        if (r.cbr > 0) {
            // The margin is 5 %, so 128 kbit/s passes from 121.6 to 134.4.
            EXPECT_NEAR(kbps(out), r.cbr, r.cbr * 0.05);
        }
        // The info frame carries delay and padding: decoders give back the source's length.
        EXPECT_NEAR(static_cast<double>(ffmpegSampleCount(out)),
                    static_cast<double>(ffmpegSampleCount(*r.source)), 1152);
    }
}

// The source is 44100 Hz stereo for the whole table, so a refusal comes from the text. Numbers
// missing, malformed or out of range are refused, as are unknown presets and modes.
TEST(Mp3AddOn, OptionsInLamesSyntaxAndRatesItCannotReach) {
    initAudioLayer();
    const std::string source =
        fixture("mp3src.flac", "sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" synth 10 pinknoise vol 0.3");
    TempDir dir;
    struct Row {
        const char* options;
        bool accepted;
    } rows[] = {{"", true},
                {"-b 128", true},
                {"-b 320 -q 2", true},
                {"-v -V 0", true},
                {"-V 4.5", true},
                {"--abr 192", true},
                {"--preset extreme", true},
                {"--preset 160", true},
                {"-m j", true},
                {"--resample 22", false},
                {"-b", false},
                {"-b abc", false},
                {"-V 12", false},
                {"--preset loud", false},
                {"-x", false},
                {"-m z", false}};
    for (const Row& r : rows) {
        const DWORD ch = BASS_StreamCreateFile(FALSE, source.c_str(), 0, 0, BASS_STREAM_DECODE);
        const HENCODE enc = BASS_Encode_MP3_StartFile(ch, r.options, BASS_ENCODE_AUTOFREE,
                                                      dir.file("o.mp3").c_str());
        EXPECT_EQ(enc != 0, r.accepted) << "'" << r.options << "'";
        BASS_StreamFree(ch);
    }
    // 320 kbit/s doesn't exist at 22050 Hz: the nearest the rate allows is used.
    const std::string low =
        fixture("mp3low.wav", "sox -R -n -r 22050 -c 2 -b 16 \"$OUT\" synth 5 pinknoise vol 0.3");
    const std::string out = encodeMp3(low, "-b 320", false, dir);
    // The sampling rate has to stay as it was: the bit rate gives way, the audio is not resampled
    // to make room for it.
    EXPECT_EQ(
        capture("ffprobe -v error -show_entries stream=sample_rate -of csv=p=0 " + quote(out)),
        "22050\n");
    // 160 kbit/s is the highest Layer III rate at 22050 Hz, where MPEG-2 applies. The margin of 8
    // is again 5 %.
    EXPECT_NEAR(kbps(out), 160, 8);
}

using StartFile = HENCODE (*)(DWORD, const void*, DWORD, const void*);

// Encodes through whichever add-on's start function is passed in, from a 16-bit channel. It
// returns the output path it was given, so that a call can stand directly inside a check.
std::string encodeWith(StartFile start, const std::string& source, const char* options,
                       const std::string& out) {
    const DWORD ch = BASS_StreamCreateFile(FALSE, source.c_str(), 0, 0,
                                           BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
    EXPECT_NE(ch, 0u);
    // The error code is read while the failure message is put together, before another BASS call
    // is made.
    EXPECT_NE(start(ch, options, BASS_ENCODE_AUTOFREE, out.c_str()), 0u)
        << options << " error " << BASS_ErrorGetCode();
    readAll(ch, 102400);
    EXPECT_TRUE(BASS_StreamFree(ch));
    return out;
}

// Vorbis, Opus and AAC store surround channels in orders of their own, so samples are rearranged
// on the way in and back on the way out. With a different tone in each channel, a swapped pair
// shows up as 1, 3, 2 instead of 1, 2, 3.
TEST(OggAndAacAddOns, SurroundChannelsKeepEachToneInItsChannel) {
    initAudioLayer();
    const std::string six = fixture("sixtones.flac", kSixTonesCommand);
    TempDir dir;
    const std::vector<int> inOrder{1, 2, 3, 4, 5, 6};
    // Stops the test if the source is not in order, since the comparisons after it would then mean
    // nothing.
    ASSERT_EQ(dominantTones(six, 6), inOrder) << "the fixture itself";
    EXPECT_EQ(
        dominantTones(
            encodeWith(BASS_Encode_OPUS_StartFile, six, "--bitrate 256", dir.file("six.opus")), 6),
        inOrder);
    EXPECT_EQ(
        dominantTones(encodeWith(BASS_Encode_OGG_StartFile, six, "-q 6", dir.file("six.ogg")), 6),
        inOrder);
    // This bit rate is in bits per second, 64000 for each of the six channels, whereas the 256
    // given to Opus above is in kbit/s.
    EXPECT_EQ(dominantTones(encodeWith(BASS_Encode_AAC_StartFile, six, "--vbr 0 --bitrate 384000",
                                       dir.file("six.m4a")),
                            6),
              inOrder);
    // Four (quadraphonic) and seven (6.1) channels, which AAC describes with
    // a program configuration element: each tone stays in its channel.
    const std::string four =
        fixture("fourtones.flac", "sox -R -n -r 48000 -c 4 -b 16 \"$OUT\" synth 3 sine 300 "
                                  "sine 400 sine 500 sine 60 vol 0.5");
    EXPECT_EQ(
        dominantTones(encodeWith(BASS_Encode_AAC_StartFile, four, "", dir.file("four.m4a")), 4),
        (std::vector<int>{1, 2, 3, 4}));
    // The fourth tone is 60 Hz, low enough to come through if that channel is coded as a
    // low-frequency one.
    const std::string seven =
        fixture("seventones.flac", "sox -R -n -r 48000 -c 7 -b 16 \"$OUT\" synth 3 sine 300 "
                                   "sine 400 sine 500 sine 60 sine 600 sine 700 sine 800 vol 0.5");
    EXPECT_EQ(
        dominantTones(encodeWith(BASS_Encode_AAC_StartFile, seven, "", dir.file("seven.m4a")), 7),
        (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

// One table serves three encoders through a common function pointer type. The length is compared
// after conversion to the rate at which the output decodes.
TEST(OggAndAacAddOns, RoundTripsKeepTheSourcesLength) {
    initAudioLayer();
    const std::string stereo48 = fixture(
        "noise48.flac", "sox -R -n -r 48000 -c 2 -b 16 \"$OUT\" synth 10 pinknoise vol 0.3");
    const std::string mono44 =
        fixture("mono44.flac", "sox -R -n -r 44100 -c 1 -b 16 \"$OUT\" synth 10 pinknoise vol 0.3");
    const std::string stereo8k =
        fixture("noise8k.wav", "sox -R -n -r 8000 -c 2 -b 16 \"$OUT\" synth 10 pinknoise vol 0.3");
    TempDir dir;
    struct Row {
        StartFile start;
        const std::string* source;
        const char* options;
        const char* extension;
        const char* codec;
        double cbr;        // kbit/s when constant, else 0
        int outRate;       // Opus decodes at 48 kHz
        // 960 is 20 ms at 48 kHz, and 1023 is one less than an AAC frame. Vorbis gets 0, because
        // its last page states where the audio ends.
        int64_t tolerance; // samples
    } rows[] = {
        {BASS_Encode_OPUS_StartFile, &stereo48, "--bitrate 128 --hard-cbr", "opus", "opus", 128,
         48000, 960},
        {BASS_Encode_OPUS_StartFile, &stereo48, "--bitrate 96 --cvbr --comp 5", "opus", "opus", 0,
         48000, 960},
        {BASS_Encode_OPUS_StartFile, &mono44, "--bitrate 1000", "opus", "opus", 0, 48000,
         960}, // capped at 256
        {BASS_Encode_OGG_StartFile, &stereo48, "-q 5", "ogg", "vorbis", 0, 48000, 0},
        {BASS_Encode_OGG_StartFile, &stereo48, "--bitrate 192", "ogg", "vorbis", 0, 48000, 0},
        {BASS_Encode_OGG_StartFile, &mono44, "-b 320", "ogg", "vorbis", 0, 44100,
         0}, // more than mono can have
        {BASS_Encode_OGG_StartFile, &stereo8k, "-b 64", "ogg", "vorbis", 0, 8000,
         0}, // no bit rates at 8 kHz
        {BASS_Encode_OGG_StartFile, &stereo48, "--managed -b 160 -m 128 -M 192", "ogg", "vorbis", 0,
         48000, 0},
        // M4A: the edit list drops the encoder's priming; FFmpeg 5.1 keeps
        // the last frame's padding (less than a frame), m4a_test.cpp has the
        // exact lengths.
        {BASS_Encode_AAC_StartFile, &stereo48, "--vbr 0 --bitrate 128000", "m4a", "aac", 128, 48000,
         1023},
        {BASS_Encode_AAC_StartFile, &mono44, "--vbr 3", "m4a", "aac", 0, 44100, 1023},
        {BASS_Encode_AAC_StartFile, &stereo8k, "", "m4a", "aac", 0, 8000, 1023},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.options);
        const std::string out =
            encodeWith(r.start, *r.source, r.options, dir.file(std::string("o.") + r.extension));
        EXPECT_EQ(
            capture("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + quote(out)),
            std::string(r.codec) + "\n");
        if (r.cbr > 0) {
            EXPECT_NEAR(kbps(out), r.cbr, r.cbr * 0.05);
        }
        const int srcRate = std::stoi(capture(
            "ffprobe -v error -show_entries stream=sample_rate -of csv=p=0 " + quote(*r.source)));
        // The source's length at the output's rate: 10 s of 44100 Hz are 441000 samples, and
        // 441000 * 48000 / 44100 makes 480000 for Opus.
        const double expected =
            static_cast<double>(ffmpegSampleCount(*r.source)) * r.outRate / srcRate;
        // The extra 1 allows for rounding in the conversion, so the Vorbis rows have to be right
        // to within one sample.
        EXPECT_NEAR(static_cast<double>(ffmpegSampleCount(out)), expected,
                    static_cast<double>(r.tolerance) + 1);
    }
}

// Each add-on takes its own tool's spelling: "-b" with a number starts an Ogg encoder in the test
// above but is refused here by Opus and AAC. "-q -1" shows that a value may begin with a dash, and
// "128k" that a number with a letter behind it is no number.
TEST(OggAndAacAddOns, OptionTextsOfTheirTools) {
    initAudioLayer();
    const std::string source = fixture(
        "noise48.flac", "sox -R -n -r 48000 -c 2 -b 16 \"$OUT\" synth 10 pinknoise vol 0.3");
    TempDir dir;
    struct Row {
        StartFile start;
        const char* options;
        bool accepted;
    } rows[] = {
        {BASS_Encode_OPUS_StartFile, "", true},
        {BASS_Encode_OPUS_StartFile, "--bitrate 64 --vbr", true},
        {BASS_Encode_OPUS_StartFile, "--comp 11", false},
        {BASS_Encode_OPUS_StartFile, "--bitrate", false},
        {BASS_Encode_OPUS_StartFile, "-b 64", false},
        {BASS_Encode_OGG_StartFile, "", true},
        {BASS_Encode_OGG_StartFile, "-q -1", true},
        {BASS_Encode_OGG_StartFile, "-q 11", false},
        {BASS_Encode_OGG_StartFile, "--bitrate x", false},
        {BASS_Encode_OGG_StartFile, "--downmix", false},
        {BASS_Encode_AAC_StartFile, "", true},
        {BASS_Encode_AAC_StartFile, "--vbr 5", true},
        {BASS_Encode_AAC_StartFile, "--vbr 0 --bitrate 320000", true},
        {BASS_Encode_AAC_StartFile, "--vbr 6", false},
        {BASS_Encode_AAC_StartFile, "--bitrate 128k", false},
        {BASS_Encode_AAC_StartFile, "--vbr", false},
        {BASS_Encode_AAC_StartFile, "-b 128", false},
    };
    for (const Row& r : rows) {
        const DWORD ch = BASS_StreamCreateFile(FALSE, source.c_str(), 0, 0, BASS_STREAM_DECODE);
        // The output name has no extension, so acceptance can't depend on one.
        EXPECT_EQ(r.start(ch, r.options, BASS_ENCODE_AUTOFREE, dir.file("x").c_str()) != 0,
                  r.accepted)
            << "'" << r.options << "'";
        BASS_StreamFree(ch);
    }
    // AAC has no sampling-frequency index for 37800 Hz (FFmpeg's encoder
    // takes no other rates), and no more than eight channels here.
    const std::pair<const char*, const char*> odd[] = {
        {"37800.wav", "sox -R -n -r 37800 -c 2 -b 16 \"$OUT\" synth 1 sine 440"},
        {"nine.wav", "sox -R -n -r 48000 -c 9 -b 16 \"$OUT\" synth 1 sine 440"}};
    for (const auto& [name, command] : odd) {
        const std::string path = fixture(name, command);
        const DWORD ch = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE);
        // The empty option text is accepted for 48 kHz stereo in the table above, so the refusal
        // comes from the source's rate or channel count. That is why a format error is expected
        // and not a parameter error.
        EXPECT_EQ(BASS_Encode_AAC_StartFile(ch, "", BASS_ENCODE_AUTOFREE, dir.file("x").c_str()),
                  0u)
            << name;
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FORMAT);
        BASS_StreamFree(ch);
    }
}

} // namespace
