// Outputs encoded in segments on every core (Opus and MP3): the joined stream checks
// out with ffmpeg, has the source's exact length, and decodes, around every
// seam, closer to one encoder's output than one encoder is to itself on the
// input shifted by a single sample.
#include "aac_segments.hpp"
#include "bassenc_aac.h"
#include "bassenc_mp3.h"
#include "bassenc_opus.h"
#include "bassmix.h"
#include "lame_setup.hpp"
#include "mp3_segments.hpp"
#include "opus_settings.hpp"
#include "segment_queue.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>
#include <opus/opusenc.h>

#include <cmath>
#include <cstring>

using namespace testing_support;

namespace {

// The Opus add-on's segments, in packets, where the input's length is
// unknown; a known length is cut evenly over the cores.
constexpr uint64_t kOpusPackets = 500;

std::vector<float> floatsOf(const std::vector<uint8_t>& bytes) {
    std::vector<float> f(bytes.size() / 4);
    std::memcpy(f.data(), bytes.data(), f.size() * 4);
    return f;
}

using StartFile = decltype(&BASS_Encode_OPUS_StartFile);

// Encodes `source` through an add-on, which knows the length it will get;
// through a mixer at the source's own rate that gets its source only once
// the encoder has started, it can't tell.
void encodeWithAddOn(StartFile start, const std::string& source, const std::string& out,
                     const char* options, bool lengthKnown = true) {
    initAudioLayer();
    const DWORD ch =
        BASS_StreamCreateFile(FALSE, source.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    ASSERT_NE(ch, 0u);
    DWORD read = ch;
    if (!lengthKnown) {
        BASS_CHANNELINFO info{};
        ASSERT_TRUE(BASS_ChannelGetInfo(ch, &info));
        read = BASS_Mixer_StreamCreate(info.freq, info.chans,
                                       BASS_STREAM_DECODE | BASS_MIXER_END | BASS_SAMPLE_FLOAT);
    }
    ASSERT_NE(start(read, options, BASS_ENCODE_AUTOFREE, out.c_str()), 0u);
    if (!lengthKnown) {
        ASSERT_TRUE(BASS_Mixer_StreamAddChannel(read, ch, 0));
    }
    readAll(read, 102400);
    if (read != ch) {
        ASSERT_TRUE(BASS_StreamFree(read));
    }
    ASSERT_TRUE(BASS_StreamFree(ch));
}

// One libopusenc encoder over all of `samples`, set up as the add-on sets
// up each of its segments.
void encodeWithOneEncoder(const std::vector<float>& samples, int channels, const char* options,
                          const std::string& out) {
    bass::opus::Settings settings;
    ASSERT_TRUE(bass::opus::Parse(options, settings));
    OggOpusComments* comments = ope_comments_create();
    int error = 0;
    OggOpusEnc* enc = ope_encoder_create_file(out.c_str(), comments, 48000, channels, 0, &error);
    ASSERT_NE(enc, nullptr);
    bass::opus::Configure(enc, settings, static_cast<unsigned>(channels));
    EXPECT_EQ(
        ope_encoder_write_float(enc, samples.data(), static_cast<int>(samples.size() / channels)),
        OPE_OK);
    EXPECT_EQ(ope_encoder_drain(enc), OPE_OK);
    ope_encoder_destroy(enc);
    ope_comments_destroy(comments);
}

// The RMS of a - b over frames [from, to).
double rmsDifference(const std::vector<float>& a, const std::vector<float>& b, int channels,
                     size_t from, size_t to) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = from * channels; i < to * channels && i < a.size() && i < b.size(); ++i) {
        const double d = double{a[i]} - b[i];
        sum += d * d;
        ++n;
    }
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

struct Case {
    const char* name;
    StartFile start;
    const char* extension;
    const char* command; // the source
    int channels;
    const char* options = ""; // the add-on's
    // FFmpeg 5.1 decodes an M4A's last frame whole (the edit list that
    // trims it is checked in m4a_test.cpp): lengths come in whole frames.
    int64_t wholeFrames = 1;
};

// Lengths around the segment arithmetic: shorter than a packet, one segment,
// one segment with the packets fed past its end (so the next segment holds
// only what it shares with it), and several segments in mono and 5.1; each
// with the length known (segments planned over the cores) and unknown (the
// add-on's own segment length, which the boundary cases are cut to: MP3's
// at 320 kbit/s, 384 frames).
const Case kCases[] = {
    {"Opus shorter than a packet", BASS_Encode_OPUS_StartFile, "opus",
     "sox -R -r 48000 -c 2 -n -b 16 \"$OUT\" synth 500s pinknoise", 2},
    {"Opus one segment", BASS_Encode_OPUS_StartFile, "opus",
     "sox -R -r 48000 -c 2 -n -b 16 \"$OUT\" synth 480000s pinknoise", 2},
    {"Opus one segment and its tail", BASS_Encode_OPUS_StartFile, "opus",
     "sox -R -r 48000 -c 2 -n -b 16 \"$OUT\" synth 483840s pinknoise vol 0.5", 2},
    {"Opus mono segments", BASS_Encode_OPUS_StartFile, "opus",
     "sox -R -r 48000 -c 1 -n -b 16 \"$OUT\" synth 21.3 pinknoise vol 0.4", 1},
    {"Opus six channels", BASS_Encode_OPUS_StartFile, "opus",
     "sox -R -r 48000 -c 6 -n -b 16 \"$OUT\" synth 21.3 sine 100 sine 200 sine 300 sine 400 "
     "sine 500 sine 600",
     6},
    {"MP3 shorter than a frame", BASS_Encode_MP3_StartFile, "mp3",
     "sox -R -r 44100 -c 2 -n -b 16 \"$OUT\" synth 500s pinknoise", 2, "-b 320"},
    {"MP3 one segment", BASS_Encode_MP3_StartFile, "mp3",
     "sox -R -r 44100 -c 2 -n -b 16 \"$OUT\" synth 442368s pinknoise", 2, "-b 320"},
    {"MP3 one segment and its tail", BASS_Encode_MP3_StartFile, "mp3",
     "sox -R -r 44100 -c 2 -n -b 16 \"$OUT\" synth 446976s pinknoise vol 0.5", 2, "-b 320"},
    {"MP3 mono segments", BASS_Encode_MP3_StartFile, "mp3",
     "sox -R -r 32000 -c 1 -n -b 16 \"$OUT\" synth 30.3 pinknoise vol 0.4", 1, "-b 320"},
    {"AAC shorter than a frame", BASS_Encode_AAC_StartFile, "m4a",
     "sox -R -r 44100 -c 2 -n -b 16 \"$OUT\" synth 500s pinknoise", 2, "--vbr 3", 1024},
    {"AAC one segment and its tail", BASS_Encode_AAC_StartFile, "m4a",
     "sox -R -r 44100 -c 2 -n -b 16 \"$OUT\" synth 528384s pinknoise", 2, "--vbr 3", 1024},
    {"AAC six channels", BASS_Encode_AAC_StartFile, "m4a",
     "sox -R -r 48000 -c 6 -n -b 16 \"$OUT\" synth 21.3 sine 100 sine 200 sine 300 sine 400 "
     "sine 500 sine 600",
     6, "--vbr 5", 1024},
    {"MP3 MPEG-2 segments", BASS_Encode_MP3_StartFile, "mp3",
     "sox -R -r 22050 -c 2 -n -b 16 \"$OUT\" synth 25.3 pinknoise vol 0.4", 2, "-b 320"},
};

class Segments : public ::testing::TestWithParam<Case> {};

TEST_P(Segments, JoinToAStreamOfTheSourcesExactLength) {
    const Case& c = GetParam();
    const std::string source = fixture(std::string(c.name) + ".wav", c.command);
    for (const bool lengthKnown : {true, false}) {
        SCOPED_TRACE(lengthKnown ? "length known" : "length unknown");
        TempDir dir;
        const std::string out = dir.file(std::string("out.") + c.extension);
        encodeWithAddOn(c.start, source, out, c.options, lengthKnown);
        EXPECT_EQ(run("ffmpeg -v error -xerror -i " + quote(out) + " -f null - 2>&1"), 0)
            << "every packet and page checks out";
        // The end granule (Opus) or the info frame's padding (MP3) trims the
        // last packet to the source's end.
        const int64_t length = ffmpegSampleCount(source);
        EXPECT_EQ(ffmpegSampleCount(out),
                  (length + c.wholeFrames - 1) / c.wholeFrames * c.wholeFrames);
        EXPECT_EQ(
            capture("ffprobe -v error -show_entries stream=channels -of csv=p=0 " + quote(out)),
            std::to_string(c.channels) + "\n");
    }
}

TEST(SegmentLength, CutsAShortInputEvenlyOverTheWorkers) {
    struct Row {
        uint64_t expected;
        unsigned workers;
        uint64_t length;
    };
    const Row rows[] = {
        {0, 2, 384},     // unknown: the nominal length
        {1149, 1, 384},  // one worker: nothing to balance
        {1149, 2, 288},  // 30 s: four segments, not three and a short one
        {1250, 2, 313},  //
        {768, 2, 384},   // already two of them
        {1149, 15, 96},  // many workers: no shorter than the least
        {22968, 2, 383}, // 10 min: 60 segments
        {100, 2, 96},    // shorter than two: no shorter than the least
    };
    for (const Row& r : rows)
        EXPECT_EQ(bass::SegmentLength(r.expected, 384, 96, r.workers), r.length)
            << r.expected << " units on " << r.workers << " workers";
}

INSTANTIATE_TEST_SUITE_P(Lengths, Segments, ::testing::ValuesIn(kCases), NameFromField());

// Around every seam (packet boundaries, `offset` samples earlier in the
// decoded output), from a packet before it to 200 ms after it, `joined`
// differs less from `one` than `later` does, and so it does over the whole.
void expectSeamsCloserThanAShift(const std::vector<float>& joined, const std::vector<float>& one,
                                 const std::vector<float>& later, size_t segment, size_t offset,
                                 int leastSeams) {
    const size_t frames = one.size() / 2;
    const size_t packet = 1152, after = 9600;
    int seams = 0;
    for (size_t seam = segment - offset; seam + after < frames; seam += segment, ++seams) {
        const double seamJoined = rmsDifference(joined, one, 2, seam - packet, seam + after);
        const double seamLater = rmsDifference(later, one, 2, seam - packet, seam + after);
        std::printf("seam at sample %zu: segments vs one encoder %.6f, one encoder vs itself one "
                    "sample later %.6f\n",
                    seam, seamJoined, seamLater);
        EXPECT_LT(seamJoined, seamLater) << "seam at sample " << seam;
    }
    EXPECT_GE(seams, leastSeams) << "segment boundaries checked";
    EXPECT_LT(rmsDifference(joined, one, 2, 0, frames), rmsDifference(later, one, 2, 0, frames));
}

// The segments' output (which must pass ffmpeg's checks), one encoder's and
// one encoder's on the input a sample later, decoded from "segments.EXT",
// "one.EXT" and "shifted.EXT"; the last aligned with the input again.
struct Decoded {
    std::vector<float> segments, one, later;
};

Decoded decodeAll(const TempDir& dir, const std::string& extension) {
    const auto path = [&](const char* name) { return dir.file(name + ("." + extension)); };
    EXPECT_EQ(run("ffmpeg -v error -xerror -i " + quote(path("segments")) + " -f null -"), 0);
    Decoded d{floatsOf(ffmpegDecode(path("segments"), "f32le")),
              floatsOf(ffmpegDecode(path("one"), "f32le")),
              floatsOf(ffmpegDecode(path("shifted"), "f32le"))};
    if (d.later.size() >= 2) d.later.erase(d.later.begin(), d.later.begin() + 2);
    return d;
}

const char* const kMusicLike = "synth 35.0123 pinknoise vol 0.3 synth 35.0123 sine mix 300-3000 "
                               "tremolo 3";

TEST(Seams, OfOpusDifferLessFromOneEncoderThanItDoesFromItselfOneSampleLater) {
    const std::string source = fixture(
        "music-like 48k.wav", std::string("sox -R -n -r 48000 -c 2 -b 16 \"$OUT\" ") + kMusicLike);
    TempDir dir;
    const char* options = "--bitrate 128";
    encodeWithAddOn(BASS_Encode_OPUS_StartFile, source, dir.file("segments.opus"), options);
    const std::vector<float> input = floatsOf(ffmpegDecode(source, "f32le"));
    encodeWithOneEncoder(input, 2, options, dir.file("one.opus"));
    std::vector<float> shifted(2, 0.0f); // one sample of silence first
    shifted.insert(shifted.end(), input.begin(), input.end() - 2);
    encodeWithOneEncoder(shifted, 2, options, dir.file("shifted.opus"));

    const auto [segments, one, later] = decodeAll(dir, "opus");
    ASSERT_EQ(segments.size(), input.size());
    ASSERT_EQ(one.size(), input.size());
    // Opus's seams decode a pre-skip (312 samples) early.
    const uint64_t packets =
        bass::SegmentLength((input.size() / 2 + 959) / 960, kOpusPackets, kOpusPackets / 4);
    expectSeamsCloserThanAShift(segments, one, later, packets * 960, 312, 3);
}

// One LAME encoder over all of `samples` (stereo), set up as the add-on sets
// up each of its segments, with its info frame written at the end.
void encodeMp3WithOneEncoder(const std::vector<float>& samples, const char* options,
                             const std::string& out) {
    bass::SampleFormat format;
    format.rate = 44100;
    format.channels = 2;
    format.isFloat = true;
    const bass::mp3::Lame lame = bass::mp3::MakeLame({format, options}, true);
    ASSERT_TRUE(lame);
    std::vector<float> left, right;
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        left.push_back(samples[i]);
        right.push_back(samples[i + 1]);
    }
    std::vector<unsigned char> bytes(left.size() * 5 / 4 + 14400);
    const int n = lame_encode_buffer_ieee_float(lame.get(), left.data(), right.data(),
                                                static_cast<int>(left.size()), bytes.data(),
                                                static_cast<int>(bytes.size()));
    ASSERT_GE(n, 0);
    const int m = lame_encode_flush(lame.get(), bytes.data() + n, 7200);
    ASSERT_GE(m, 0);
    bytes.resize(static_cast<size_t>(n + m));
    std::vector<unsigned char> tag(2880);
    const size_t size = lame_get_lametag_frame(lame.get(), tag.data(), tag.size());
    ASSERT_GT(size, 0u);
    std::copy(tag.begin(), tag.begin() + static_cast<std::ptrdiff_t>(size), bytes.begin());
    writeFile(out, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

TEST(Seams, OfMp3DifferLessFromOneEncoderThanItDoesFromItselfOneSampleLater) {
    const std::string source = fixture(
        "music-like 44k.wav", std::string("sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" ") + kMusicLike);
    const std::vector<float> input = floatsOf(ffmpegDecode(source, "f32le"));
    std::vector<float> shifted(2, 0.0f); // one sample of silence first
    shifted.insert(shifted.end(), input.begin(), input.end() - 2);
    // Below 160 kbit/s the segments are twice as long: a single seam on two cores.
    const struct {
        const char* options;
        uint32_t cbrKbps;
        int leastSeams;
    } modes[] = {{"-b 320", 320, 3}, {"-V 0", 0, 3}, {"-b 128", 128, 1}};
    for (const auto& [options, cbrKbps, leastSeams] : modes) {
        SCOPED_TRACE(options);
        TempDir dir;
        encodeWithAddOn(BASS_Encode_MP3_StartFile, source, dir.file("segments.mp3"), options);
        encodeMp3WithOneEncoder(input, options, dir.file("one.mp3"));
        encodeMp3WithOneEncoder(shifted, options, dir.file("shifted.mp3"));
        const auto [segments, one, later] = decodeAll(dir, "mp3");
        ASSERT_EQ(segments.size(), input.size());
        ASSERT_EQ(one.size(), input.size());
        // A frame's samples decode LAME's delay and the decoder's (576 + 529)
        // after its start.
        const uint64_t frames =
            bass::mp3::PlanSegments(input.size() / 2 / 1152, cbrKbps, bass::WorkerPool::Cores())
                .frames;
        expectSeamsCloserThanAShift(segments, one, later, frames * 1152, 1105, leastSeams);
    }
}

// FFmpeg's AAC encoder at a fixed quality: its segments decode to what one
// encoder gives (ffmpeg's own, at the same -q:a), at every seam.
TEST(Seams, OfAacDifferLessFromOneEncoderThanItDoesFromItselfOneSampleLater) {
    const std::string source = fixture(
        "music-like 44k.wav", std::string("sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" ") + kMusicLike);
    const std::string shiftedSource =
        fixture("music-like 44k one sample later.wav",
                std::string("sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" ") + kMusicLike + " pad 1s@0");
    const uint64_t frames =
        bass::SegmentLength((ffmpegSampleCount(source) + 1023) / 1024, bass::aac::kFramesPerSegment,
                            2 * bass::aac::kPreRollFrames);
    const struct {
        int vbr;
        const char* quality; // ffmpeg's -q:a for it
    } levels[] = {{1, "0.5"}, {3, "1.0"}, {5, "1.8"}};
    for (const auto& [vbr, quality] : levels) {
        SCOPED_TRACE(vbr);
        TempDir dir;
        const std::string options = "--vbr " + std::to_string(vbr);
        encodeWithAddOn(BASS_Encode_AAC_StartFile, source, dir.file("segments.m4a"),
                        options.c_str());
        for (const auto& [in, out] : {std::pair{source, dir.file("one.m4a")},
                                      std::pair{shiftedSource, dir.file("shifted.m4a")}})
            ASSERT_EQ(run("ffmpeg -v error -nostdin -y -i " + quote(in) + " -c:a aac -q:a " +
                          quality + " " + quote(out)),
                      0);
        const auto [segments, one, later] = decodeAll(dir, "m4a");
        ASSERT_EQ(segments.size(), one.size());
        expectSeamsCloserThanAShift(segments, one, later, frames * 1024, 0, 1);
    }
}

} // namespace
