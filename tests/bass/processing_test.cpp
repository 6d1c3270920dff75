// What happens between the decoder and the caller: the mixer's rate and
// channel conversion, the biquad filters, and the DSP chain.
#include "bass.h"
#include "bass_fx.h"
#include "bassmix.h"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include "bassenc.h"
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

using namespace testing_support;

namespace {

// Decodes generated tones through a mixer, a filter or a chain of DSP callbacks and measures what
// comes out, either as the amplitude of a known frequency or sample by sample against ffmpeg. Most
// checks read a channel as bytes, turn them into floats and ask toneAmplitude how much of a tone
// survived in one channel. Filters go on through setFilter, and the logging callbacks report
// through a CallLog passed as their user pointer. The last tests turn to mixers wired in a loop,
// process exit with open channels and changes made while another thread reads.
std::vector<float> floats(const std::vector<uint8_t>& bytes) {
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// Amplitude of one frequency in one channel (Goertzel over the middle part,
// away from filter and resampler edges).
double toneAmplitude(const std::vector<float>& x, int channels, int channel, double rate,
                     double freq) {
    const size_t frames = x.size() / channels;
    // Measures the middle half only: of 120000 frames it skips 30000 and uses 60000. At 48 kHz
    // that window holds 1250 whole cycles of 1000 Hz, so the level comes out without a leakage
    // error.
    const size_t start = frames / 4, n = frames / 2;
    const double w = 2 * std::numbers::pi * freq / rate;
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s = x[(start + i) * channels + channel] + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // The squared magnitude doesn't depend on the tone's phase. A sine of amplitude A over n
    // frames has magnitude A * n / 2, hence the factor 2 / n below: 0.5 over 60000 frames gives
    // 15000, and 2 * 15000 / 60000 is 0.5 again.
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    return 2 * std::sqrt(power) / n;
}

DWORD openFloat(const std::string& path) {
    return BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0,
                                 BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
}

// googletest builds a fresh object for each test and runs the member initialisers before SetUp, so
// the input paths are ready before the audio layer starts.
class Processing : public ::testing::Test {
protected:
    void SetUp() override {
        initAudioLayer();
        BASS_FX_GetVersion(); // links libbass_fx.so, which registers its effect
    }
    // 1000 Hz left and 3000 Hz right, each at amplitude 0.5, so a swapped or mixed channel shows
    // up as the wrong tone.
    const std::string stereo =
        fixture("stereo.flac",
                "sox -R -n -r 44100 -c 2 -b 24 \"$OUT\" synth 2.5 sine 1000 sine 3000 vol 0.5");
    const std::string six =
        fixture("six.flac", "sox -R -n -r 48000 -c 6 -b 16 \"$OUT\" synth 2 sine 100 sine 200 sine "
                            "300 sine 400 sine 500 sine 600 vol 0.3");
    const std::string mono =
        fixture("mono.flac", "sox -R -n -r 44100 -c 1 -b 16 \"$OUT\" synth 2 sine 1000 vol 0.5");
    const std::string twoTones =
        fixture("two-tones.wav", "sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" synth 2 sine 200 sine 200 "
                                 "synth 2 sine mix 8000 vol 0.4");
};

TEST_F(Processing, ResamplingKeepsEverySampleAndTheSignal) {
    const DWORD source = openFloat(stereo);
    const DWORD mixer =
        BASS_Mixer_StreamCreate(48000, 2, BASS_STREAM_DECODE | BASS_MIXER_END | BASS_SAMPLE_FLOAT);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, source, BASS_MIXER_CHAN_DOWNMIX));
    EXPECT_EQ(BASS_ChannelSeconds2Bytes(mixer, 1.0), 48000u * 8);
    // The result is about 960000 bytes, so reads of 100000 leave a short last one. The error code
    // checked next is that of the read that found the end.
    const auto out = floats(readAll(mixer, 100000));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
    // 2.5 s at 48 kHz: the resampler is flushed at the end, nothing is lost.
    EXPECT_NEAR(static_cast<double>(out.size() / 2), 120000.0, 1.0);
    EXPECT_NEAR(toneAmplitude(out, 2, 0, 48000, 1000), 0.5, 0.01);
    EXPECT_NEAR(toneAmplitude(out, 2, 1, 48000, 3000), 0.5, 0.01);

    // The same conversion as ffmpeg's soxr resampler, to within its rounding.
    const auto reference = floats(
        ffmpegDecode(stereo, "f32le", "-af aresample=resampler=soxr:precision=20 -ar 48000"));
    ASSERT_NEAR(static_cast<double>(reference.size()), static_cast<double>(out.size()), 2.0);
    double err = 0;
    // Skips 1000 floats at both ends, where the two resamplers' edges may differ. Adding to i
    // instead of subtracting from the size keeps the unsigned comparison from wrapping on a short
    // result.
    for (size_t i = 1000; i + 1000 < std::min(out.size(), reference.size()); ++i)
        err += std::pow(out[i] - reference[i], 2);
    EXPECT_LT(err / out.size(), 1e-8);
    BASS_StreamFree(source);
    BASS_StreamFree(mixer);
}

TEST_F(Processing, SixChannelsDownMixToStereoLikeFfmpeg) {
    const DWORD source = openFloat(six);
    const DWORD mixer =
        BASS_Mixer_StreamCreate(48000, 2, BASS_STREAM_DECODE | BASS_MIXER_END | BASS_SAMPLE_FLOAT);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, source, BASS_MIXER_CHAN_DOWNMIX));
    const auto out = floats(readAll(mixer));
    const auto reference = floats(ffmpegDecode(six, "f32le", "-ac 2"));
    ASSERT_EQ(out.size(), reference.size());
    double err = 0;
    for (size_t i = 0; i < out.size(); ++i)
        err += std::pow(out[i] - reference[i], 2);
    EXPECT_LT(err / out.size(), 1e-10);
    // Front left (100 Hz) reaches the left channel only, front right (200 Hz) the right.
    EXPECT_GT(toneAmplitude(out, 2, 0, 48000, 100), 0.05);
    EXPECT_LT(toneAmplitude(out, 2, 1, 48000, 100), 0.001);
    BASS_StreamFree(source);
    BASS_StreamFree(mixer);
}

TEST_F(Processing, MonoIsCopiedToBothChannelsAndWithoutDownMixChannelsMapOneToOne) {
    DWORD source = openFloat(mono);
    DWORD mixer =
        BASS_Mixer_StreamCreate(44100, 2, BASS_STREAM_DECODE | BASS_MIXER_END | BASS_SAMPLE_FLOAT);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, source, BASS_MIXER_CHAN_DOWNMIX));
    auto out = floats(readAll(mixer));
    ASSERT_EQ(out.size(), 2u * 88200);
    for (size_t i = 0; i < out.size(); i += 2)
        ASSERT_EQ(out[i], out[i + 1]);
    EXPECT_NEAR(toneAmplitude(out, 2, 0, 44100, 1000), 0.5, 0.005);
    BASS_StreamFree(source);
    BASS_StreamFree(mixer);

    // Stereo to mono without the flag keeps the first channel as it is.
    source = openFloat(stereo);
    mixer =
        BASS_Mixer_StreamCreate(44100, 1, BASS_STREAM_DECODE | BASS_MIXER_END | BASS_SAMPLE_FLOAT);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, source, 0));
    out = floats(readAll(mixer));
    EXPECT_NEAR(toneAmplitude(out, 1, 0, 44100, 1000), 0.5, 0.005);
    // 3000 Hz exists just in the source's right channel. An average of both channels would leave
    // about 0.25 of it here.
    EXPECT_LT(toneAmplitude(out, 1, 0, 44100, 3000), 0.001);
    EXPECT_FALSE(BASS_Mixer_StreamAddChannel(mixer, source, 0)) << "one source per mixer";
    BASS_StreamFree(source);
    BASS_StreamFree(mixer);
}

TEST_F(Processing, SixteenBitMixerDeliversTheSourceExactlyWhenOnlyTheFormatChanges) {
    const DWORD source = openFloat(twoTones);
    const DWORD mixer = BASS_Mixer_StreamCreate(44100, 2, BASS_STREAM_DECODE | BASS_MIXER_END);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, source, BASS_MIXER_CHAN_DOWNMIX));
    // The file's 16-bit samples pass through the source's floats and back to 16 bits. A float
    // holds each v / 32768 exactly, so a byte that differs from ffmpeg's points to dither, scaling
    // or rounding in the path.
    EXPECT_TRUE(readAll(mixer) == ffmpegDecode(twoTones, "s16le"));
    BASS_StreamFree(source);
    BASS_StreamFree(mixer);
}

TEST_F(Processing, FreeingTheSourceFirstEndsTheMixerAndAMixerWithoutEndStalls) {
    DWORD source = openFloat(stereo);
    DWORD mixer =
        BASS_Mixer_StreamCreate(48000, 2, BASS_STREAM_DECODE | BASS_MIXER_END | BASS_SAMPLE_FLOAT);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, source, BASS_MIXER_CHAN_DOWNMIX));
    std::vector<float> buffer(4096);
    ASSERT_EQ(BASS_ChannelGetData(mixer, buffer.data(), 16384), 16384u);
    EXPECT_TRUE(BASS_StreamFree(source));
    readAll(mixer); // what the resampler still holds, then the end
    EXPECT_EQ(BASS_ChannelGetData(mixer, buffer.data(), 16384), static_cast<DWORD>(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
    EXPECT_TRUE(BASS_StreamFree(mixer));

    source = openFloat(mono);
    mixer = BASS_Mixer_StreamCreate(44100, 1, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, source, 0));
    std::vector<float> all(200000);
    // There is room for 800000 bytes, but the source holds 88200 mono frames, so the first read
    // comes back short with 352800 and the next gets 0 instead of -1.
    EXPECT_EQ(BASS_ChannelGetData(mixer, all.data(), 800000), 88200u * 4);
    EXPECT_EQ(BASS_ChannelGetData(mixer, all.data(), 4096), 0u) << "stalled, not ended";
    BASS_StreamFree(source);
    BASS_StreamFree(mixer);
}

// Adds a biquad filter to the channel and returns the parameters as sent. Reading them first keeps
// the defaults of fields not set here, such as fQ. The checks are EXPECT because ASSERT needs a
// function that returns void. The effect's handle isn't returned, so callers can't remove the
// filter by it.
BASS_BFX_BQF setFilter(DWORD channel, int kind, float centre, float bandwidth) {
    const HFX fx = BASS_ChannelSetFX(channel, BASS_FX_BFX_BQF, 0);
    BASS_BFX_BQF p{};
    EXPECT_TRUE(BASS_FXGetParameters(fx, &p));
    p.lFilter = kind;
    p.fCenter = centre;
    p.fBandwidth = bandwidth;
    p.lChannel = BASS_BFX_CHANALL;
    EXPECT_TRUE(BASS_FXSetParameters(fx, &p)) << BASS_ErrorGetCode();
    return p;
}

TEST_F(Processing, LowAndHighPassFiltersSeparateTheTones) {
    for (bool lowPass : {true, false}) {
        for (bool floatChannel : {true, false}) {
            SCOPED_TRACE(std::string(lowPass ? "low" : "high") + " pass, " +
                         (floatChannel ? "float" : "16-bit"));
            const DWORD ch =
                BASS_StreamCreateFile(FALSE, twoTones.c_str(), 0, 0,
                                      BASS_STREAM_DECODE | (floatChannel ? BASS_SAMPLE_FLOAT : 0));
            // 1500 Hz lies between the tones. A second-order slope falls with the square of the
            // distance: the low pass cuts 8000 Hz by about (1500 / 8000)^2, or 0.035, from 0.2 to
            // 0.007, and the high pass takes 200 Hz down to about 0.004.
            setFilter(ch, lowPass ? BASS_BFX_BQF_LOWPASS : BASS_BFX_BQF_HIGHPASS, 1500, 0);
            auto bytes = readAll(ch);
            std::vector<float> out;
            if (floatChannel) {
                out = floats(bytes);
            } else {
                for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
                    int16_t v;
                    std::memcpy(&v, &bytes[i], 2);
                    out.push_back(v / 32768.0f);
                }
            }
            const double low = toneAmplitude(out, 2, 0, 44100, 200),
                         high = toneAmplitude(out, 2, 0, 44100, 8000);
            if (lowPass) {
                EXPECT_NEAR(low, 0.2, 0.01); // sox mixes the two tones at half level each
                EXPECT_LT(high, 0.02);
            } else {
                EXPECT_LT(low, 0.01);
                EXPECT_NEAR(high, 0.2, 0.01);
            }
            BASS_StreamFree(ch);
        }
    }
}

TEST_F(Processing, AButterworthFilterHalvesThePowerAtItsCentre) {
    const std::string tone =
        fixture("tone1k.wav", "sox -R -n -r 44100 -c 1 -b 16 \"$OUT\" synth 2 sine 1000 vol 0.5");
    const DWORD ch = openFloat(tone);
    const BASS_BFX_BQF p = setFilter(ch, BASS_BFX_BQF_LOWPASS, 1000, 0);
    EXPECT_EQ(p.fQ, 0.0f) << "Q 0 and bandwidth 0 select Q 0.7071";
    const auto out = floats(readAll(ch));
    // At its centre frequency a second-order low pass has a gain equal to Q, so 0.5 comes out as
    // 0.3536, which is half the power.
    EXPECT_NEAR(toneAmplitude(out, 1, 0, 44100, 1000), 0.5 * 0.7071, 0.005);
    BASS_StreamFree(ch);
}

TEST_F(Processing, FilterParametersOutsideTheirRangeAreRefused) {
    const DWORD ch = openFloat(stereo);
    const HFX fx = BASS_ChannelSetFX(ch, BASS_FX_BFX_BQF, 0);
    ASSERT_NE(fx, 0u);
    BASS_BFX_BQF p{};
    BASS_FXGetParameters(fx, &p);
    p.lFilter = BASS_BFX_BQF_LOWPASS;
    p.lChannel = BASS_BFX_CHANALL;
    // 22050 Hz is half the sample rate and is refused itself, as is 0, so both limits lie outside
    // the range. The other fields are already set, which leaves the centre as the cause of each
    // refusal.
    for (float centre : {22050.0f, 30000.0f, 0.0f, -5.0f}) {
        p.fCenter = centre;
        EXPECT_FALSE(BASS_FXSetParameters(fx, &p)) << centre;
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    }
    p.fCenter = 1000;
    p.lFilter = 7; // a shelf: not offered
    EXPECT_FALSE(BASS_FXSetParameters(fx, &p));
    EXPECT_EQ(BASS_ChannelSetFX(ch, 0x12345, 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLTYPE);
    EXPECT_TRUE(BASS_ChannelRemoveFX(ch, fx));
    EXPECT_FALSE(BASS_FXGetParameters(fx, &p));
    BASS_StreamFree(ch);
}

// Shared by the callbacks through their user pointer: the record functions add one number per call
// to order, lengths is filled by recordA alone, and gain is read by scaleFloats. It must outlive
// the reads that run those callbacks.
struct CallLog {
    std::vector<int> order;
    std::vector<DWORD> lengths;
    float gain = 1.0f;
};

void recordA(HDSP, DWORD, void*, DWORD length, void* user) {
    static_cast<CallLog*>(user)->order.push_back(1);
    static_cast<CallLog*>(user)->lengths.push_back(length);
}
void recordB(HDSP, DWORD, void*, DWORD, void* user) {
    static_cast<CallLog*>(user)->order.push_back(2);
}
void recordC(HDSP, DWORD, void*, DWORD, void* user) {
    static_cast<CallLog*>(user)->order.push_back(3);
}
// Valid only where the chain hands over floats: on a float channel or with BASS_CONFIG_FLOATDSP
// on. The length is in bytes, so 8000 means 2000 samples.
void scaleFloats(HDSP, DWORD, void* buffer, DWORD length, void* user) {
    auto* f = static_cast<float*>(buffer);
    for (DWORD i = 0; i < length / 4; ++i)
        f[i] *= static_cast<CallLog*>(user)->gain;
}

TEST_F(Processing, DspCallbacksRunByPriorityThenInTheOrderSet) {
    const DWORD ch = openFloat(stereo);
    CallLog log;
    // Set as B, A, C but called as A, B, C: A has the higher priority 5, and B comes before C
    // because it was set first among those at 0.
    BASS_ChannelSetDSP(ch, recordB, &log, 0);
    BASS_ChannelSetDSP(ch, recordA, &log, 5);
    const HDSP c = BASS_ChannelSetDSP(ch, recordC, &log, 0);
    std::vector<float> buffer(1024);
    ASSERT_EQ(BASS_ChannelGetData(ch, buffer.data(), 4096), 4096u);
    EXPECT_EQ(log.order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(log.lengths, (std::vector<DWORD>{4096}));
    EXPECT_TRUE(BASS_ChannelRemoveDSP(ch, c));
    EXPECT_FALSE(BASS_ChannelRemoveDSP(ch, c));
    log.order.clear();
    BASS_ChannelGetData(ch, buffer.data(), 4096);
    EXPECT_EQ(log.order, (std::vector<int>{1, 2}));
    BASS_StreamFree(ch);
}

TEST_F(Processing, WithFloatDspA16BitChannelHandsItsCallbacksFloats) {
    const DWORD plain = BASS_StreamCreateFile(FALSE, twoTones.c_str(), 0, 0, BASS_STREAM_DECODE);
    const auto reference = readAll(plain);
    BASS_StreamFree(plain);

    BASS_SetConfig(BASS_CONFIG_FLOATDSP, 1);
    const DWORD ch = BASS_StreamCreateFile(FALSE, twoTones.c_str(), 0, 0, BASS_STREAM_DECODE);
    CallLog log;
    log.gain = 0.5f;
    BASS_ChannelSetDSP(ch, scaleFloats, &log, 0);
    BASS_ChannelSetDSP(ch, recordA, &log, 0);
    const auto halved = readAll(ch, 4000);
    // Goes back to 0 before the checks: a failing ASSERT returns at once and would leave the
    // setting on for later tests.
    BASS_SetConfig(BASS_CONFIG_FLOATDSP, 0);
    ASSERT_EQ(halved.size(), reference.size());
    EXPECT_EQ(log.lengths.front(), 8000u) << "4000 bytes of shorts are 8000 bytes of floats";
    for (size_t i = 0; i < reference.size(); i += 2) {
        int16_t a, b;
        std::memcpy(&a, &reference[i], 2);
        std::memcpy(&b, &halved[i], 2);
        // Halving an odd sample lands between two shorts: 5 becomes 2.5, stored as 2 or 3, and
        // both are within 0.51.
        ASSERT_NEAR(b, a / 2.0, 0.51) << "at byte " << i;
    }
    BASS_StreamFree(ch);
}

TEST_F(Processing, FloatDataFromA16BitChannel) {
    const DWORD ch = BASS_StreamCreateFile(FALSE, twoTones.c_str(), 0, 0, BASS_STREAM_DECODE);
    std::vector<float> f(1000);
    // The flag is combined with a length counted in float bytes: 4000 bytes are 1000 floats. They
    // come from 1000 shorts, so the position moves by 2000.
    ASSERT_EQ(BASS_ChannelGetData(ch, f.data(), 4000 | BASS_DATA_FLOAT), 4000u);
    EXPECT_EQ(BASS_ChannelGetPosition(ch, BASS_POS_BYTE), 2000u)
        << "positions count the channel's own bytes";
    const auto shorts = ffmpegDecode(twoTones, "s16le");
    for (size_t i = 0; i < f.size(); ++i) {
        int16_t v;
        std::memcpy(&v, &shorts[i * 2], 2);
        ASSERT_EQ(f[i], v / 32768.0f);
    }
    BASS_StreamFree(ch);
}

} // namespace

namespace {

TEST_F(Processing, AMixerCannotFeedItselfDirectlyOrThroughAnother) {
    const DWORD a = BASS_Mixer_StreamCreate(44100, 2, BASS_STREAM_DECODE | BASS_MIXER_END);
    const DWORD b = BASS_Mixer_StreamCreate(48000, 2, BASS_STREAM_DECODE | BASS_MIXER_END);
    EXPECT_FALSE(BASS_Mixer_StreamAddChannel(a, a, 0));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    // The one link allowed, a into b. Adding b to a would close a loop in which each mixer needs
    // the other's output to make its own.
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(b, a, 0));
    EXPECT_FALSE(BASS_Mixer_StreamAddChannel(a, b, 0));
    const DWORD source = openFloat(mono);
    EXPECT_FALSE(BASS_Mixer_StreamAddChannel(source, a, 0)) << "a decoding stream is no mixer";
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    BASS_StreamFree(source);
    BASS_StreamFree(b);
    BASS_StreamFree(a);
}

TEST_F(Processing, ExitingWithLiveMixersIsClean) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The body runs in a child process, because exiting would end the test run itself. Exit
    // handlers and static destructors run there with both channels still open, and a crash in them
    // would end the child by signal instead of with code 0. The empty pattern accepts any message
    // on stderr.
    EXPECT_EXIT(
        {
            const DWORD source = openFloat(stereo);
            const DWORD mixer =
                BASS_Mixer_StreamCreate(48000, 2, BASS_STREAM_DECODE | BASS_MIXER_END);
            BASS_Mixer_StreamAddChannel(mixer, source, BASS_MIXER_CHAN_DOWNMIX);
            std::vector<char> buffer(4096);
            BASS_ChannelGetData(mixer, buffer.data(), 4096);
            std::exit(0); // neither channel freed
        },
        ::testing::ExitedWithCode(0), "");
}

void doNothing(HDSP, DWORD, void*, DWORD, void*) {}

TEST_F(Processing, AChannelReadOnOneThreadIsChangedSafelyFromAnother) {
    TempDir dir;
    const DWORD ch = openFloat(stereo);
    const DWORD enc =
        BASS_Encode_Start(ch, dir.file("x.wav").c_str(), BASS_ENCODE_PCM, nullptr, nullptr);
    // The last ASSERT before the thread starts. One that returned later would destroy a joinable
    // std::thread and terminate the process, so the loop below uses EXPECT.
    ASSERT_NE(enc, 0u);
    std::atomic<bool> done = false;
    std::thread reader([&] {
        // Reads on, starting over at the end, until the other thread is done.
        std::vector<float> buffer(1024);
        while (!done) {
            if (BASS_ChannelGetData(ch, buffer.data(), 4096) == static_cast<DWORD>(-1))
                BASS_ChannelSetPosition(ch, 0, BASS_POS_BYTE);
        }
    });
    for (int changes = 1; changes <= 300; ++changes) {
        // Priorities go through 1, 2 and 0, so the callback's place relative to the effect at
        // priority 0 varies.
        const HDSP dsp = BASS_ChannelSetDSP(ch, doNothing, nullptr, changes % 3);
        const HFX fx = BASS_ChannelSetFX(ch, BASS_FX_BFX_BQF, 0);
        BASS_BFX_BQF p{};
        BASS_FXGetParameters(fx, &p);
        p.fCenter = 5000;
        BASS_FXSetParameters(fx, &p);
        BASS_ChannelRemoveFX(ch, fx);
        BASS_ChannelRemoveDSP(ch, dsp);
        // Stops the encoder while the reader is still running; the remaining 250 rounds go on
        // without one.
        if (changes == 50) {
            EXPECT_TRUE(BASS_Encode_Stop(enc));
        }
    }
    // The flag must be set before the join or the reader never leaves its loop, and the join must
    // come before the channel is freed, since the reader still uses it.
    done = true;
    reader.join();
    EXPECT_FALSE(BASS_Encode_Stop(enc)) << "stopped already";
    EXPECT_TRUE(BASS_StreamFree(ch));
}

} // namespace
