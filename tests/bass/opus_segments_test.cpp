// Opus at 48 kHz encoded in segments on every core: the joined stream checks
// out with ffmpeg, has the source's exact length, and decodes, around every
// seam, closer to one encoder's output than one encoder is to itself on the
// input shifted by a single sample.
#include "bassenc_opus.h"
#include "opus_settings.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>
#include <opus/opusenc.h>

#include <cmath>
#include <cstring>

using namespace testing_support;

namespace {

constexpr size_t kSegment = 500 * 960; // the add-on's segment, in samples

std::vector<float> floatsOf(const std::vector<uint8_t>& bytes) {
    std::vector<float> f(bytes.size() / 4);
    std::memcpy(f.data(), bytes.data(), f.size() * 4);
    return f;
}

// Encodes `source` through the add-on.
void encodeWithAddOn(const std::string& source, const std::string& out, const char* options) {
    initAudioLayer();
    const DWORD ch =
        BASS_StreamCreateFile(FALSE, source.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    ASSERT_NE(ch, 0u);
    ASSERT_NE(BASS_Encode_OPUS_StartFile(ch, options, BASS_ENCODE_AUTOFREE, out.c_str()), 0u);
    readAll(ch, 102400);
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
    const char* command; // the source
    int channels;
};

// Lengths around the segment arithmetic: shorter than a packet, one segment,
// one segment with the four packets fed past its end (so the next segment
// holds only what it shares with it), and several segments in mono and 5.1.
const Case kCases[] = {
    {"shorter than a packet", "sox -R -n -r 48000 -c 2 -b 16 \"$OUT\" synth 500s pinknoise", 2},
    {"one segment", "sox -R -n -r 48000 -c 2 -b 16 \"$OUT\" synth 480000s pinknoise", 2},
    {"one segment and its tail",
     "sox -R -n -r 48000 -c 2 -b 16 \"$OUT\" synth 483840s pinknoise vol 0.5", 2},
    {"mono segments", "sox -R -n -r 48000 -c 1 -b 16 \"$OUT\" synth 21.3 pinknoise vol 0.4", 1},
    {"six channels",
     "sox -R -n -r 48000 -c 6 -b 16 \"$OUT\" synth 21.3 sine 100 sine 200 sine 300 sine 400 "
     "sine 500 sine 600",
     6},
};

class OpusSegments : public ::testing::TestWithParam<Case> {};

TEST_P(OpusSegments, JoinToAStreamOfTheSourcesExactLength) {
    const Case& c = GetParam();
    const std::string source = fixture(std::string(c.name) + ".wav", c.command);
    TempDir dir;
    const std::string out = dir.file("out.opus");
    encodeWithAddOn(source, out, "--bitrate 128");
    EXPECT_EQ(run("ffmpeg -v error -xerror -i " + quote(out) + " -f null - 2>&1"), 0)
        << "every packet and page checks out";
    EXPECT_EQ(ffmpegSampleCount(out), ffmpegSampleCount(source));
    EXPECT_EQ(capture("ffprobe -v error -show_entries stream=channels -of csv=p=0 " + quote(out)),
              std::to_string(c.channels) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Lengths, OpusSegments, ::testing::ValuesIn(kCases), NameFromField());

TEST(OpusSeams, DifferLessFromOneEncoderThanOneEncoderDoesFromItselfOneSampleLater) {
    const std::string source =
        fixture("music-like.wav", "sox -R -n -r 48000 -c 2 -b 16 \"$OUT\" synth 35.0123 "
                                  "pinknoise vol 0.3 synth 35.0123 sine mix 300-3000 tremolo 3");
    TempDir dir;
    const char* options = "--bitrate 128";
    encodeWithAddOn(source, dir.file("segments.opus"), options);
    const std::vector<float> input = floatsOf(ffmpegDecode(source, "f32le"));
    encodeWithOneEncoder(input, 2, options, dir.file("one.opus"));
    std::vector<float> shifted(2, 0.0f); // one sample of silence first
    shifted.insert(shifted.end(), input.begin(), input.end() - 2);
    encodeWithOneEncoder(shifted, 2, options, dir.file("shifted.opus"));

    const std::vector<float> segments = floatsOf(ffmpegDecode(dir.file("segments.opus"), "f32le"));
    const std::vector<float> one = floatsOf(ffmpegDecode(dir.file("one.opus"), "f32le"));
    std::vector<float> later = floatsOf(ffmpegDecode(dir.file("shifted.opus"), "f32le"));
    later.erase(later.begin(), later.begin() + 2); // aligned with the input again
    ASSERT_EQ(segments.size(), input.size());
    ASSERT_EQ(one.size(), input.size());

    // From a packet before each seam to 200 ms after it; the seams are
    // packet boundaries, which decode 312 samples (the pre-skip) earlier.
    const size_t frames = input.size() / 2;
    int seams = 0;
    for (size_t seam = kSegment - 312; seam + 9600 < frames; seam += kSegment, ++seams) {
        const double joined = rmsDifference(segments, one, 2, seam - 960, seam + 9600);
        const double itself = rmsDifference(later, one, 2, seam - 960, seam + 9600);
        std::printf("seam at %.2f s: segments vs one encoder %.6f, one encoder vs itself one "
                    "sample later %.6f\n",
                    static_cast<double>(seam) / 48000, joined, itself);
        EXPECT_LT(joined, itself) << "seam at sample " << seam;
    }
    EXPECT_EQ(seams, 3);
    // Away from the seams the encoders have settled on one encoder's state.
    EXPECT_LT(rmsDifference(segments, one, 2, 0, frames),
              rmsDifference(later, one, 2, 0, frames) / 4);
}

} // namespace
