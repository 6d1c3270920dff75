// The encoding engine through its public boundary, loaded with dlopen the way
// other programs load it: result codes and their order, WAV output of every
// common source, ranges, normalisation, progress and cancel, silence
// trimming, missing libraries, write failures and jobs on several threads.
#include "WavorinProgressSink.hpp"
#include "engine_library.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <thread>

using namespace testing_support;

namespace {

// Most calls pass the c_str() of this function's temporary result. It lives until the full
// expression ends, which covers a call that finishes its job before it returns; a pointer kept
// longer needs a named string.
std::u16string u(const std::string& s) {
    return utf16(s);
}

// A WAV conversion through the flat function.
HRESULT toWav(const std::string& in, const std::string& out, const std::string& params = "",
              uint32_t rate = 0, uint32_t channels = 0, double start = 0, double length = 0,
              double normalize = 0, IProgress* progress = nullptr) {
    // Zeros leave the choice to the engine: the source's rate and channels, a start at the
    // beginning, a length up to the end and no normalisation. The fixed 1 has the source's tags
    // carried over, and the last 0 is the number handed back to the progress sink.
    return Engine::get().fileWAV(u(in).c_str(), u(out).c_str(), u(params).c_str(), rate, channels,
                                 1, start, length, normalize, progress, 0);
}

// What ffprobe and ffmpeg say of an output, not what the engine claims. Fields that ffprobe does
// not report keep their zeros or the empty text, so an unreadable file fails the comparisons that
// follow.
struct Probe {
    int rate = 0, channels = 0;
    std::string codec;
    int64_t frames = 0;
};

Probe probe(const std::string& path) {
    Probe p;
    const std::string s = capture(
        "ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels,codec_name "
        "-of default=noprint_wrappers=1 " +
        quote(path));
    // Walks the "key=value" lines in whatever order ffprobe prints them. For a last line without a
    // line end, find gives npos, and substr then takes the rest of the text.
    for (size_t pos = 0; pos < s.size();) {
        const size_t end = s.find('\n', pos);
        const std::string line = s.substr(pos, end - pos);
        // rfind with position 0 tests how the line starts, and the number given to substr is the
        // length of that key with its "=": "sample_rate=44100" leaves "44100" after 12 characters.
        if (line.rfind("sample_rate=", 0) == 0) p.rate = std::stoi(line.substr(12));
        if (line.rfind("channels=", 0) == 0) p.channels = std::stoi(line.substr(9));
        if (line.rfind("codec_name=", 0) == 0) p.codec = line.substr(11);
        // Adding 1 to npos would wrap round to 0 and read the text from the start for ever, so the
        // end is set by hand.
        pos = end == std::string::npos ? s.size() : end + 1;
    }
    p.frames = ffmpegSampleCount(path);
    return p;
}

std::vector<float> floats(const std::vector<uint8_t>& bytes) {
    // Reads little-endian 32-bit floats as ffmpeg's f32le gives them, which takes a little-endian
    // machine. One to three bytes left over at the end are dropped.
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// Three seconds at 44100 Hz, 132300 frames, in 16-bit stereo at half volume. The lengths, sample
// formats and percentages expected further down follow from these values.
const std::string kTone =
    "sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" synth 3 sine 440 sine 660 vol 0.5";

class EngineTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can call
    // through the engine's function pointers without checking the library again.
    void SetUp() override { ASSERT_NE(Engine::get().handle, nullptr) << dlerror(); }
    TempDir dir;
    std::string tone = fixture("tone.flac", kTone);
};

TEST_F(EngineTest, ResultCodesComeInTheirOrderWithTheReasonInWords) {
    Engine& e = Engine::get();
    // The reasons come from a function of their own, which must have been found in the library
    // before any row below calls it.
    ASSERT_NE(e.failureReason, nullptr);
    const std::u16string missing = u(dir.file("missing.flac")), out = u(dir.file("o")),
                         text = u(dir.file("t.txt"));
    // A file that exists and opens but holds no audio format, for the row in which no decoder
    // reads it. It has to differ from the missing input, which gives another code.
    writeFile(dir.file("t.txt"), std::vector<uint8_t>(3000, 'x'));
    const std::u16string good = u(tone);
    // The same FLAC cut after its metadata, as an interrupted copy leaves
    // it: STREAMINFO states 3 s, and there is no frame to decode.
    const std::vector<uint8_t> whole = readFile(tone);
    // Walks the FLAC metadata from just after "fLaC". A block has a four-byte header, whose top
    // bit marks the last block and whose other three bytes are the length, high byte first: a
    // STREAMINFO of 34 bytes moves the position from 4 to 42. The loop ends at the first audio
    // frame.
    size_t metadataEnd = 4;
    for (bool last = false; !last && metadataEnd + 4 <= whole.size();) {
        last = whole[metadataEnd] & 0x80;
        metadataEnd += 4 + (size_t{whole[metadataEnd + 1]} << 16 |
                            size_t{whole[metadataEnd + 2]} << 8 | whole[metadataEnd + 3]);
    }
    writeFile(dir.file("cut.flac"),
              std::vector<uint8_t>(whole.begin(),
                                   whole.begin() + static_cast<std::ptrdiff_t>(metadataEnd)));
    const std::u16string cut = u(dir.file("cut.flac"));
    struct Outcome {
        HRESULT result;
        std::string reason; // read on this thread right after the job
    };
    // The conversion is the argument, so it has finished before the body asks for the reason.
    // Asking later would give the reason of some other job.
    auto job = [&](HRESULT result) { return Outcome{result, e.failureReason()}; };
    // The jobs run while this table is being built, in the order of its rows, as braced lists are
    // evaluated from left to right. Of the codes, 9 is an input that can't be opened, 1 an input
    // that gives nothing to encode and 10 a failure of the output or its encoder. Rows with a bad
    // argument and a missing input expect E_INVALIDARG, which shows that arguments are looked at
    // first. The last row checks that a success clears the reason.
    struct Row {
        const char* what;
        HRESULT expected;
        const char* reason; // "" when the code says all there is
        Outcome got;
    } rows[] = {
        {"missing input", 9, "No such file or directory",
         job(e.fileWAV(missing.c_str(), out.c_str(), u"", 0, 0, 1, 0, 0, 0, nullptr, 0))},
        {"argument refused before the input is looked at", E_INVALIDARG,
         "MP3 takes 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or 48000 Hz",
         job(e.fileMP3(missing.c_str(), out.c_str(), u"", 48001, 0, 1, 0, 0, 0, nullptr, 0))},
        {"Opus at 44100", E_INVALIDARG, "Opus is encoded at 48000 Hz only",
         job(e.fileOpus(missing.c_str(), out.c_str(), u"", 44100, 0, 1, 0, 0, 0, nullptr, 0))},
        {"empty command line", E_INVALIDARG, "",
         job(e.fileCommandLine(missing.c_str(), out.c_str(), u"", 0, 0, 1, 0, 0, 0, 0, 0, 1, 0,
                               nullptr, 0))},
        {"negative start", E_INVALIDARG, "",
         job(e.fileWAV(good.c_str(), out.c_str(), u"", 0, 0, 1, -1, 0, 0, nullptr, 0))},
        {"negative length", E_INVALIDARG, "",
         job(e.fileWAV(good.c_str(), out.c_str(), u"", 0, 0, 1, 0, -2, 0, nullptr, 0))},
        {"a folder is no input file", 9, "Is a directory",
         job(e.fileWAV(u(dir.path().string()).c_str(), out.c_str(), u"", 0, 0, 1, 0, 0, 0, nullptr,
                       0))},
        {"no decoder reads it", 1, "",
         job(e.fileWAV(text.c_str(), out.c_str(), u"", 0, 0, 1, 0, 0, 0, nullptr, 0))},
        {"a stated length with nothing to decode", 1, "",
         job(e.fileWAV(cut.c_str(), out.c_str(), u"", 0, 0, 1, 0, 0, 0, nullptr, 0))},
        {"start past the end", 1, "",
         job(e.fileWAV(good.c_str(), out.c_str(), u"", 0, 0, 1, 3.5, 0, 0, nullptr, 0))},
        {"output that can't be created", 10, "No such file or directory",
         job(e.fileWAV(good.c_str(), u("/nonexistent-folder/x.wav").c_str(), u"", 0, 0, 1, 0, 0, 0,
                       nullptr, 0))},
        {"a full disk", 10, "No space left on device",
         job(e.fileWAV(good.c_str(), u"/dev/full", u"", 0, 0, 1, 0, 0, 0, nullptr, 0))},
        {"a rate Vorbis has no mode for", 10, "Vorbis takes rates up to 200000 Hz",
         job(e.fileVorbis(good.c_str(), out.c_str(), u"", 300000, 0, 1, 0, 0, 0, nullptr, 0))},
        {"a success after failures", 0, "",
         job(e.fileWAV(good.c_str(), out.c_str(), u"", 0, 0, 1, 0, 0, 0, nullptr, 0))},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.got.result, r.expected) << r.what;
        EXPECT_EQ(r.got.reason, r.reason) << r.what;
    }
    // The tagged source's fields went nowhere near the device.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

struct SourceCase {
    const char* name;
    const char* command;
    int rate, channels;
    const char* codec; // of the WAV written with no switches
    // When set, the WAV must decode to the very samples of the source, not just to the same
    // length.
    bool lossless;
};

// Other tests take commands from this table by index (0, 1, 2, 4 and 7), so new rows belong at the
// end. Lossy sources are expected to become 32-bit float, lossless ones integers of their own
// depth.
const SourceCase kSources[] = {
    {"s.mp3",
     "sox -R -n -r 44100 -c 2 -b 16 \"$OUT.wav\" synth 2 sine 440 && lame --quiet -V 3 "
     "\"$OUT.wav\" \"$OUT\"",
     44100, 2, "pcm_f32le", false},
    {"s16.flac", "sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" synth 2 sine 440 sine 550", 44100, 2,
     "pcm_s16le", true},
    {"s24.flac", "sox -R -n -r 96000 -c 2 -b 24 \"$OUT\" synth 2 sine 440 sine 550", 96000, 2,
     "pcm_s24le", true},
    {"s.opus",
     "sox -R -n -r 48000 -c 2 -b 16 \"$OUT.wav\" synth 2 sine 440 && opusenc --quiet \"$OUT.wav\" "
     "\"$OUT\"",
     48000, 2, "pcm_f32le", false},
    {"s.ogg",
     "sox -R -n -r 44100 -c 1 -b 16 \"$OUT.wav\" synth 2 sine 440 && oggenc -Q -o \"$OUT\" "
     "\"$OUT.wav\"",
     44100, 1, "pcm_f32le", false},
    {"s.m4a", "ffmpeg -v error -f lavfi -i sine=440:d=2:r=48000 -ac 2 -c:a aac \"$OUT\"", 48000, 2,
     "pcm_f32le", false},
    {"alac.m4a",
     "ffmpeg -v error -f lavfi -i sine=440:d=2 -ac 2 -sample_fmt s16p -c:a alac \"$OUT\"", 44100, 2,
     "pcm_s16le", true},
    {"s.wav", "sox -R -n -r 22050 -c 1 -b 16 \"$OUT\" synth 2 sine 440", 22050, 1, "pcm_s16le",
     true},
    {"s.aiff", "sox -R -n -r 44100 -c 2 -b 24 \"$OUT\" synth 2 sine 440", 44100, 2, "pcm_s24le",
     true},
    {"s.wv",
     "ffmpeg -v error -f lavfi -i sine=440:d=2 -ac 2 -sample_fmt s16p -c:a wavpack \"$OUT\"", 44100,
     2, "pcm_s16le", true},
    {"s.mpc",
     "sox -R -n -r 44100 -c 2 -b 16 \"$OUT.wav\" synth 2 sine 440 && mpcenc --silent \"$OUT.wav\" "
     "\"$OUT\"",
     44100, 2, "pcm_f32le", false},
    {"s.tta", "ffmpeg -v error -f lavfi -i sine=440:d=2 -ac 2 -sample_fmt s16 -c:a tta \"$OUT\"",
     44100, 2, "pcm_s16le", true},
};

// WithParamInterface adds just the parameter. TestWithParam would bring a second ::testing::Test
// base beside the one EngineTest already has.
class EngineSources : public EngineTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(EngineSources, ConvertToWavThatFfmpegReadsBack) {
    const SourceCase& c = GetParam();
    const std::string source = fixture(c.name, c.command);
    const std::string out = dir.file("out.wav");
    ASSERT_EQ(toWav(source, out), 0);
    const Probe p = probe(out);
    EXPECT_EQ(p.rate, c.rate);
    EXPECT_EQ(p.channels, c.channels);
    EXPECT_EQ(p.codec, c.codec);
    // ffmpeg keeps the priming of AAC in MP4 and decodes Musepack's last frame
    // whole; the Musepack stream header states its 2 s exactly.
    const std::string name = c.name;
    // An AAC frame holds 1024 samples. Two seconds at 48 kHz are 96000, and 96000 % 1024 is 768,
    // so 256 samples of the last frame lie past the end and are taken off: 94 whole frames, 96256
    // samples, become 96000.
    const int64_t length =
        name == "s.mpc" ? 2 * 44100
                        : ffmpegSampleCount(source) - (name == "s.m4a" ? 1024 - 96000 % 1024 : 0);
    EXPECT_EQ(p.frames, length) << "the source's length";
    if (c.lossless) {
        // Both sides are decoded to 32 bits, so 16-bit and 24-bit sources compare alike.
        // EXPECT_TRUE on the comparison keeps a failure from printing two whole recordings, as
        // EXPECT_EQ would try to.
        EXPECT_TRUE(ffmpegDecode(out, "s32le") == ffmpegDecode(source, "s32le"))
            << "sample-identical";
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, EngineSources, ::testing::ValuesIn(kSources), NameFromField());

TEST_F(EngineTest, RangesResamplingAndDownMixing) {
    const std::string six =
        fixture("six.flac", "sox -R -n -r 48000 -c 6 -b 16 \"$OUT\" synth 3 sine 100 sine 200 sine "
                            "300 sine 400 sine 500 sine 600");
    struct Row {
        std::string source;
        uint32_t rate, channels;
        double start, length;
        int expectRate, expectChannels;
        // Counted at the output's rate: two seconds of the 44100 Hz tone taken to 48000 Hz are
        // 96000 frames. The last row starts at 2.5 s of 3 s, so half a second, 22050 frames, is
        // left of the five asked for.
        int64_t expectFrames;
    } rows[] = {
        {tone, 0, 0, 0, 0, 44100, 2, 3 * 44100},   {tone, 0, 0, 1, 0, 44100, 2, 2 * 44100},
        {tone, 0, 0, 1, 0.5, 44100, 2, 22050},     {tone, 48000, 0, 1, 0, 48000, 2, 2 * 48000},
        {tone, 48000, 1, 0.5, 1, 48000, 1, 48000}, {six, 0, 2, 0, 0, 48000, 2, 3 * 48000},
        {tone, 0, 0, 2.5, 5, 44100, 2, 22050}, // a length past the end stops at the end
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.start) + "+" + std::to_string(r.length) + " at " +
                     std::to_string(r.rate));
        const std::string out = dir.file("r.wav");
        ASSERT_EQ(toWav(r.source, out, "", r.rate, r.channels, r.start, r.length), 0);
        const Probe p = probe(out);
        EXPECT_EQ(p.rate, r.expectRate);
        EXPECT_EQ(p.channels, r.expectChannels);
        // One frame of play allows for rounding where the range or the resampler cuts between two
        // samples.
        EXPECT_NEAR(static_cast<double>(p.frames), static_cast<double>(r.expectFrames), 1.0);
    }
}

TEST_F(EngineTest, ParametersChooseTheSampleFormat) {
    const std::string s24 = fixture("s24.flac", kSources[2].command);
    struct Row {
        const char* params;
        // Points at a string of this test or of the fixture; both outlive the table.
        const std::string* source;
        // With no switch the WAV takes the source's depth. That is why the row with the wrong
        // letter case uses the 24-bit source: had the switch been understood, the codec would be
        // pcm_s16le. Of an integer and a float switch together, the float one is expected to win.
        const char* codec;
    } rows[] = {
        {"", &tone, "pcm_s16le"},
        {"-24bitinteger -noWFEXT", &tone, "pcm_s24le"},
        {"-16bitinteger -32bitfloat", &tone, "pcm_f32le"},
        {"-32bitinteger", &tone, "pcm_s32le"},
        {"-8bitinteger", &tone, "pcm_u8"},
        {"-16BITINTEGER", &s24, "pcm_s24le"}, // letter case matters: not recognised
    };
    for (const Row& r : rows) {
        const std::string out = dir.file("p.wav");
        ASSERT_EQ(toWav(*r.source, out, r.params), 0);
        EXPECT_EQ(probe(out).codec, r.codec) << r.params;
    }
}

TEST_F(EngineTest, ALengthOfWholeChunksIsEncodedWhole) {
    // 12800 float stereo frames are exactly one 102400-byte chunk.
    const std::string exact =
        fixture("exact.wav",
                "sox -R -r 44100 -c 2 -n -b 32 -e floating-point \"$OUT\" synth 38400s sine 440");
    // The test means something only if the source is exactly three chunks of 12800 frames, so that
    // no short chunk comes at the end. If sox ever made another length, this would say so before
    // the engine is blamed.
    ASSERT_EQ(ffmpegSampleCount(exact), 38400);
    const std::string out = dir.file("e.wav");
    ASSERT_EQ(toWav(exact, out), 0);
    EXPECT_EQ(probe(out).frames, 38400);
}

TEST_F(EngineTest, NormalisationScalesTheRangesPeakToTheTarget) {
    // A -6 dB tone with a louder passage after 2 s.
    const std::string quiet =
        fixture("quiet.wav", "sox -R -n -r 44100 -c 1 -b 32 -e floating-point \"$OUT\" synth 2 "
                             "sine 440 vol 0.5 : synth 1 sine 440 vol 0.9");
    const std::string out = dir.file("n.wav");
    // Decoding to float makes full scale 1.0 whatever the output's format, so the result can be
    // held against the target directly. The absolute value lets a negative peak count too.
    auto peakOf = [&](const std::string& path) {
        float m = 0;
        for (float v : floats(ffmpegDecode(path, "f32le")))
            m = std::max(m, std::fabs(v));
        return m;
    };
    // The louder passage lies outside this range. If the level were taken from the whole file, the
    // gain would be 1/0.9 and the peak would come out near 0.56 instead of 1.0.
    ASSERT_EQ(toWav(quiet, out, "", 0, 0, 0, 2, 1.0), 0);
    EXPECT_NEAR(peakOf(out), 1.0, 1e-3) << "the range's peak of 0.5 is doubled";
    ASSERT_EQ(toWav(quiet, out, "", 0, 0, 0, 0, 1.0), 0);
    EXPECT_NEAR(peakOf(out), 1.0, 1e-3) << "the whole file: 0.9 becomes full scale";
    // The start is inside the louder passage and the length of 0 means up to the end, so a peak of
    // 0.9 has to be turned down to 0.5: normalisation lowers levels as well as raising them.
    ASSERT_EQ(toWav(quiet, out, "", 0, 0, 2.5, 0, 0.5), 0);
    EXPECT_NEAR(peakOf(out), 0.5, 1e-3) << "a range reaching the end, aimed at half scale";
    // -D turns off sox's dither, so the samples are true zeros. A peak of 0 has no gain that
    // reaches the target, and the job must still succeed.
    const std::string silent =
        fixture("silent.wav", "sox -R -D -n -r 44100 -c 1 -b 16 \"$OUT\" trim 0 1");
    ASSERT_EQ(toWav(silent, out, "", 0, 0, 0, 0, 1.0), 0) << "silence is encoded unchanged";
    EXPECT_EQ(peakOf(out), 0.0f);
}

// Keeps every percentage reported. A 0 is the engine asking whether to stop
// while a slow open or level pass runs (how many depends on the machine's
// speed): counted apart and answered "go on".
class RecordingProgress final : public wavorin::StackProgressSink {
public:
    // The default of 1000 lies above any percentage, so a recorder made without an argument lets
    // the job run to its end.
    explicit RecordingProgress(double cancelAt = 1000) : cancelAt_(cancelAt) {}
    // Counts references without deleting at 0, because these objects live on the test's stack. The
    // count starts at 1 for the test itself, so a balanced job leaves it at 1.
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    // A result of 1 asks the engine to stop and 0 lets it go on. The percentage is stored before
    // the answer is given, so after a cancelled job seen.back() is the point at which it was
    // stopped. The user value is recorded for the questions too.
    HRESULT ProgressCallback(double progress, uint64_t user) override {
        users.push_back(user);
        if (progress == 0) {
            ++questions;
            return 0;
        }
        seen.push_back(progress);
        return progress >= cancelAt_ ? 1 : 0;
    }
    int questions = 0;
    std::vector<double> seen;
    std::vector<uint64_t> users;
    ULONG refs = 1;

private:
    double cancelAt_;
};

TEST_F(EngineTest, ProgressRisesToAHundredAndCancelLeavesACompleteShorterFile) {
    RecordingProgress progress;
    const std::string out = dir.file("pr.wav");
    ASSERT_EQ(Engine::get().fileWAV(u(tone).c_str(), u(out).c_str(), u"", 0, 0, 1, 0, 0, 0,
                                    &progress, 77),
              0);
    ASSERT_FALSE(progress.seen.empty());
    EXPECT_EQ(progress.seen.back(), 100.0);
    // Strictly rising: a percentage reported twice would fail as much as one that falls.
    for (size_t i = 1; i < progress.seen.size(); ++i)
        EXPECT_GT(progress.seen[i], progress.seen[i - 1]);
    EXPECT_EQ(progress.users.front(), 77u);
    EXPECT_EQ(progress.refs, 1u) << "the call's reference is given back";

    // Cancelled at the first report of 50 % or more: what was read is a complete file.
    RecordingProgress cancel(50);
    // A cancelled job returns 0 like a finished one. The caller knows of the cancel from its own
    // sink, not from the result.
    ASSERT_EQ(
        Engine::get().fileWAV(u(tone).c_str(), u(out).c_str(), u"", 0, 0, 1, 0, 0, 0, &cancel, 0),
        0);
    const double stoppedAt = cancel.seen.back();
    EXPECT_GE(stoppedAt, 50.0);
    EXPECT_LT(stoppedAt, 100.0);
    // The source is not resampled, so the share read is the share written: stopped at 60 %, the
    // file should hold 79380 of the 132300 frames. The tolerance is 441 frames, a hundredth of a
    // second.
    EXPECT_NEAR(static_cast<double>(probe(out).frames), 3 * 44100 * stoppedAt / 100, 44100 * 0.01);
}

HRESULT stopAtFirstCall(float, uintptr_t user) {
    // The user value is the address of the test's counter, handed through the engine as an
    // integer. The percentage is ignored, so even a first call with 0 cancels the job.
    ++*reinterpret_cast<int*>(user);
    return 1;
}

TEST_F(EngineTest, APlainFunctionSinkGetsThePointerBackAndCanCancel) {
    int calls = 0;
    const std::string out = dir.file("pf.wav");
    ASSERT_EQ(Engine::get().fileWAVProgress(u(tone).c_str(), u(out).c_str(), u"", 0, 0, 1, 0, 0, 0,
                                            &stopAtFirstCall, reinterpret_cast<uintptr_t>(&calls)),
              0);
    // Exactly one call: after the answer to stop, the sink must not be asked again. The output is
    // still a file that can be read, and shorter than a tenth of the source.
    EXPECT_EQ(calls, 1);
    EXPECT_LT(probe(out).frames, 3 * 44100 / 10);
}

TEST_F(EngineTest, SilenceTrimming) {
    // Two seconds of silence, ten of tone and three of silence. With 0.5 s kept before and 1 s
    // after, 11.5 s are expected. A lead-in of 3 s is more than the source has, and the row
    // expects it in full: 3 + 10 = 13 s.
    const std::string padded = fixture(
        "padded.wav",
        "sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" trim 0 2 : synth 10 sine 440 vol 0.5 : trim 0 3");
    const std::string silent =
        fixture("allsilent.wav", "sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" trim 0 3");
    // The whole file is one second with 0.4 s of tone in the middle, so both edges of the sound
    // have to be found within a small stretch of audio.
    const std::string shortOne =
        fixture("short.wav", "sox -R -n -r 44100 -c 2 -b 32 -e floating-point \"$OUT\" trim 0 0.3 "
                             ": synth 0.4 sine 440 : trim 0 0.3");
    // "remix 0 1" leaves the left channel empty and puts the tone on the right. A scan that looked
    // at the first channel alone would take this file for silence.
    const std::string rightOnly =
        fixture("right.wav", "sox -R -D -n -r 44100 -c 2 -b 16 \"$OUT\" trim 0 1 : synth 1 sine "
                             "440 vol 0.5 remix 0 1 : trim 0 1");
    TempDir mods;
    struct Row {
        const char* what;
        std::string source;
        double prepend, append;
        HRESULT result;
        double seconds;
    } rows[] = {
        {"2 s + 10 s + 3 s", padded, 0.5, 1, 0, 11.5},
        {"lead-in longer than the leading silence", padded, 3, 0, 0, 13.0},
        {"silent file", silent, 0, 0, 1, 0},
        {"silent file with a tail", silent, 0.5, 0.5, 0, 1.0},
        {"shorter than one scan block", shortOne, 0, 0, 0, 0.4},
        {"loud in one channel only", rightOnly, 0, 0, 0, 1.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string out = dir.file("s.wav");
        // The rows share one output path. Without this, the check that a silent source writes
        // nothing would find the file of the row before.
        std::filesystem::remove(out);
        const HRESULT got =
            Engine::get().fileWAVSilence(u(r.source).c_str(), u(out).c_str(), u"", 0, 0, 1, 0.01,
                                         r.prepend, r.append, 0, nullptr, 0);
        EXPECT_EQ(got, r.result);
        if (r.result == 0)
            EXPECT_NEAR(static_cast<double>(probe(out).frames) / 44100, r.seconds, 0.01);
        else
            EXPECT_FALSE(std::filesystem::exists(out)) << "nothing written";
    }
    // A negative lead-in is refused as a bad argument, although the source itself would convert.
    EXPECT_EQ(Engine::get().fileWAVSilence(u(padded).c_str(), u(dir.file("n.wav")).c_str(), u"", 0,
                                           0, 1, 0.01, -1, 0, 0, nullptr, 0),
              E_INVALIDARG);
}

TEST_F(EngineTest, MissingLibrariesGiveTheirCodes) {
    // A copy of the program folder without one library; nothing else can find it.
    struct Row {
        const char* without;
        const char* lowPass;
        const char* format;
        // The number depends on the job as well as on the library: 8 is bass_fx for a WAV job with
        // a filter and the MP3 encoder library for an MP3 job. A 0 means that the job does without
        // the library, as WAV output does without bass_fx when no filter is set.
        int code;
    } rows[] = {
        {"libbassmix.so", nullptr, nullptr, 4},     {"libbass_fx.so", "5000", nullptr, 8},
        {"libbass_fx.so", nullptr, nullptr, 0},     {"libbass.so", nullptr, nullptr, 3},
        {"libbassenc_flac.so", nullptr, "FLAC", 6}, {"libbassenc_mp3.so", nullptr, "MP3", 8},
        {"libbassenc_opus.so", nullptr, "Opus", 5}, {"libbassenc_ogg.so", nullptr, "OggVorbis", 7},
        {"libbassenc_aac.so", nullptr, "AAC", 7},   {"liblame_enc.so", nullptr, "StreamMP3", 2},
        {"libbassenc.so", nullptr, "FLAC", 0}};
    for (const Row& r : rows) {
        TempDir copy;
        // Only the shared libraries are copied, and the one under test is left out. The copy is
        // made afresh for each row, so the gaps don't add up.
        for (const auto& entry : std::filesystem::directory_iterator(kBin))
            if (entry.path().filename() != r.without && entry.path().extension() == ".so")
                std::filesystem::copy_file(entry.path(), copy.path() / entry.path().filename());
        // The conversion runs in a process of its own, because this one has the engine and its
        // libraries loaded already. Clearing LD_LIBRARY_PATH keeps the loader from finding the
        // absent library in another folder.
        std::string command =
            "env -u LD_LIBRARY_PATH " +
            quote((std::filesystem::path(kBin).parent_path() / "tests" / "wavorin-run").string()) +
            " " + quote(copy.file("libWavorin.so")) + " " + quote(tone) + " " +
            quote(dir.file("m.out"));
        // The helper takes its arguments by position. A row with a format but no filter must
        // therefore still pass an empty filter argument, or the format would be read in its place.
        if (r.lowPass || r.format)
            command += std::string(" '' '") + (r.lowPass ? r.lowPass : "") + "'";
        if (r.format) command += std::string(" ") + r.format;
        EXPECT_EQ(capture(command), std::to_string(r.code) + "\n") << "without " << r.without;
    }
}

TEST_F(EngineTest, FourJobsOnFourThreadsMatchOneAfterAnother) {
    const std::string sources[4] = {tone, fixture("s16.flac", kSources[1].command),
                                    fixture("s.mp3", kSources[0].command),
                                    fixture("s.ogg", kSources[4].command)};
    // The reference outputs are made one after another before any thread starts. The later
    // comparison is byte for byte, so state shared between jobs would show even if it changed just
    // one sample.
    std::vector<std::vector<uint8_t>> alone;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(toWav(sources[i], dir.file("a" + std::to_string(i) + ".wav"), "", 48000), 0);
        alone.push_back(readFile(dir.file("a" + std::to_string(i) + ".wav")));
    }
    // Each thread writes its own element and nothing reads the array before the joins, so no lock
    // is needed.
    HRESULT results[4];
    std::vector<std::thread> threads;
    // The index is captured by value. By reference, a thread could see the number after the loop
    // has moved on and convert the wrong source.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            results[i] = toWav(sources[i], dir.file("t" + std::to_string(i) + ".wav"), "", 48000);
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(results[i], 0);
        EXPECT_TRUE(readFile(dir.file("t" + std::to_string(i) + ".wav")) == alone[i]) << sources[i];
    }
}

TEST_F(EngineTest, ObjectsThroughGettersAndClassFactories) {
    Engine& e = Engine::get();
    IWavorinFile* file = nullptr;
    e.getFileWAV(&file);
    ASSERT_NE(file, nullptr);
    // Follows the count of one object. The getter gives it one reference and AddRef a second; the
    // next getter call releases the one held by the variable, and the Release below must then
    // reach 0. After that the pointer must not be used.
    IWavorinFile* first = file;
    first->AddRef();
    e.getFileWAV(&file); // the first object's reference in the variable is released
    EXPECT_NE(file, first);
    EXPECT_EQ(first->Release(), 0u) << "only the extra reference kept it alive";

    IWavorinFileCommandLineParams* params = nullptr;
    // The WAV object does not offer the command line's settings. The same query on a command line
    // object further down succeeds, so the refusal comes from the object and not from the
    // identifier.
    EXPECT_EQ(
        file->QueryInterface(IID_IWavorinFileCommandLineParams, reinterpret_cast<void**>(&params)),
        E_NOINTERFACE);
    OLECHAR name[] = u"encodefile";
    OLECHAR* names[] = {name};
    DISPID id = 0;
    // The name is given in lower case while the method is EncodeFile: names are looked up without
    // regard to case, and 201 is the number that late-bound callers get.
    EXPECT_EQ(file->GetIDsOfNames(IID_IUnknown /* unused */, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 201);
    file->Release();

    IWavorinFile* cmd = nullptr;
    e.getFileCommandLine(&cmd);
    ASSERT_EQ(
        cmd->QueryInterface(IID_IWavorinFileCommandLineParams, reinterpret_cast<void**>(&params)),
        S_OK);
    // QueryInterface has added a reference of its own, so both the params pointer and the object
    // pointer are released afterwards.
    EXPECT_EQ(params->UseWAVHeader(0), S_OK);
    params->Release();
    cmd->Release();

    IClassFactory* factory = nullptr;
    ASSERT_EQ(e.getClassObject(&CLSID_TWavorinFileWAV, &IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    IWavorinFile* made = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IWavorinFile, reinterpret_cast<void**>(&made)),
              S_OK);
    BSTR in = e.allocString(u(tone).c_str()), out = e.allocString(u(dir.file("cf.wav")).c_str()),
         none = e.allocString(u"");
    // The method has no argument for carrying tags over, unlike the flat functions: the five zeros
    // are rate, channels, start, length and normalisation. Its strings must be BSTRs; they come
    // from the engine's own allocator and go back to it, and the caller frees them after the call.
    EXPECT_EQ(made->EncodeFile(in, out, none, 0, 0, 0, 0, 0, nullptr, 0), 0);
    e.freeString(in), e.freeString(out), e.freeString(none);
    made->Release();
    EXPECT_EQ(probe(dir.file("cf.wav")).frames, 3 * 44100);
}

} // namespace

namespace {

std::string testProgram(const char* name) {
    // The helper programs are built into a "tests" folder beside the one that holds the engine.
    return (std::filesystem::path(kBin).parent_path() / "tests" / name).string();
}

HRESULT commandLine(const std::string& source, const std::string& command,
                    const std::string& output, int32_t wavHeader = 1, int32_t dither = 0) {
    // The output path is passed for the tag step; the audio goes wherever the command itself
    // writes. A caller therefore names the same file twice, once in the command and once here,
    // unless the result is not to be tagged.
    return Engine::get().fileCommandLine(u(source).c_str(), u(output).c_str(), u(command).c_str(),
                                         0, 0, 1, 0, 0, 0, 0, 0, wavHeader, dither, nullptr, 0);
}

TEST_F(EngineTest, CommandLineEncodersGetEverySampleAndTheirFailuresCount) {
    const std::string s24 = fixture("s24.flac", kSources[2].command);
    // A real encoder reading the WAV stream: bit-exact FLAC of a 24-bit source.
    const std::string flacOut = dir.file("c.flac");
    // The trailing "-" makes flac read standard input, where the engine sends the WAV stream. The
    // comparison with the source afterwards would show a depth cut to 16 bits.
    ASSERT_EQ(commandLine(s24, "flac -s -f -o \"" + flacOut + "\" -", flacOut), 0);
    EXPECT_TRUE(ffmpegDecode(flacOut, "s32le") == ffmpegDecode(s24, "s32le"));

    // Without the WAV header the program gets the bare 16-bit samples.
    const std::string recorded = dir.file("rec.raw");
    // (The output named for the tag step is not the recording, which holds
    // bare samples that a tag would only extend.)
    ASSERT_EQ(commandLine(tone, "\"" + testProgram("record-stdin") + "\" \"" + recorded + "\"",
                          dir.file("untagged"), 0),
              0);
    // Equal to the plain decode from the first byte on, so neither a header nor anything after the
    // samples reached the program.
    EXPECT_TRUE(readFile(recorded) == ffmpegDecode(tone, "s16le"));

    struct Row {
        const char* what;
        // The shell row reads its whole input before it exits with 3, so the failure can come only
        // from the exit status and not from a broken pipe. The three kinds of failure share the
        // code 10.
        std::string command;
    } failures[] = {
        {"a program that can't be started", "/nonexistent/encoder -"},
        {"a non-zero exit status", "sh -c \"cat >/dev/null; exit 3\""},
        {"a program that stops reading",
         "\"" + testProgram("record-stdin") + "\" \"" + recorded + "\" 0 1000"},
    };
    for (const Row& r : failures)
        EXPECT_EQ(commandLine(tone, r.command, dir.file("x")), 10) << r.what;
}

TEST_F(EngineTest, TrackerModulesConvertThroughTheModuleLoader) {
    // A four-channel ProTracker module: one square-wave sample on row 0.
    std::vector<uint8_t> m(1084, 0);
    // The first sample's header starts after the 20-byte title. Its length is stored in 16-bit
    // words, high byte first: 2000 words are the 4000 bytes added at the end. Then come the full
    // volume of 64 and a repeat length of one word, which means no loop.
    m[20 + 22] = 2000 >> 8, m[20 + 23] = 2000 & 0xFF, m[20 + 25] = 64, m[20 + 29] = 1;
    // After 31 sample headers of 30 bytes, offset 950 holds the number of patterns to play. The
    // order list from 952 on stays zero, so pattern 0 is played once.
    m[950] = 1, m[951] = 127;
    std::memcpy(m.data() + 1080, "M.K.", 4);
    std::vector<uint8_t> pattern(1024, 0);
    // The first cell of the pattern, four bytes for row 0 on channel 1: the period 214, and sample
    // number 1 in the upper half of the third byte. The other 255 cells of the 64 rows by 4
    // channels stay empty.
    pattern[0] = 0, pattern[1] = 214, pattern[2] = 0x10;
    m.insert(m.end(), pattern.begin(), pattern.end());
    // The samples are signed bytes, so 0x40 and 0xC0 are +64 and -64. The value changes every 16
    // samples, which makes one cycle of the square wave 32 samples long.
    for (int i = 0; i < 4000; ++i)
        m.push_back((i / 16) % 2 ? 0x40 : 0xC0);
    writeFile(dir.file("tune.mod"), m);
    const std::string out = dir.file("mod.wav");
    ASSERT_EQ(toWav(dir.file("tune.mod"), out, "", 48000), 0);
    const Probe p = probe(out);
    EXPECT_EQ(p.rate, 48000);
    EXPECT_EQ(p.channels, 2);
    // A tracker's defaults are 6 ticks a row and 20 ms a tick, so the 64 rows last 7.68 s. The
    // length comes from the pattern and not from the sample, which is over much sooner.
    EXPECT_NEAR(static_cast<double>(p.frames) / 48000, 7.7, 0.15);
    // Silence detection reads streams only: a module gives 1.
    EXPECT_EQ(Engine::get().fileWAVSilence(u(dir.file("tune.mod")).c_str(), u(out).c_str(), u"", 0,
                                           0, 1, 0.01, 0, 0, 0, nullptr, 0),
              1);
}

TEST_F(EngineTest, FreeBassReleasesOnlyWhatTheEngineInitialised) {
    // In a fresh process: the engine initialises BASS itself; an object with
    // FreeBASS set frees it on release. When the host had initialised BASS
    // first, the engine leaves it alone.
    for (const char* hostInitialises : {"0", "1"}) {
        // BASS is initialised once for a whole process, and other tests of this program may have
        // done so already. A helper process starts without that state and prints what it finds
        // after the release.
        const std::string command = quote(testProgram("wavorin-freebass")) + " " +
                                    quote(kBin + "/libWavorin.so") + " " + hostInitialises;
        EXPECT_EQ(capture(command),
                  std::string(hostInitialises) == "1" ? "still initialised\n" : "freed\n")
            << "host initialises: " << hostInitialises;
    }
}

} // namespace

namespace {

double toneLevel(const std::vector<float>& x, int channels, double rate, double freq) {
    // Measures the middle half of the recording, away from the start and end, where a filter is
    // still settling. For two seconds at 44100 Hz this is one full second, which holds whole
    // cycles of both 200 and 8000 Hz, so neither tone leaks into the other's reading.
    const size_t frames = x.size() / channels, start = frames / 4, n = frames / 2;
    const double w = 2 * 3.14159265358979 * freq / rate;
    double s1 = 0, s2 = 0;
    // The Goertzel recurrence: it gathers the energy at one frequency without a full Fourier
    // transform. Only the first channel of the interleaved samples is read.
    for (size_t i = 0; i < n; ++i) {
        const double s = x[(start + i) * channels] + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // Scaled by 2/n the magnitude becomes the tone's amplitude, so a sine with a peak of 0.5 reads
    // about 0.5. The input must not be empty, since n would be 0.
    return 2 * std::sqrt(s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2) / n;
}

TEST_F(EngineTest, FiltersStayWithTheObjectForEveryJob) {
    const std::string twoTones =
        fixture("twotones.wav", "sox -R -n -r 44100 -c 2 -b 32 -e floating-point \"$OUT\" synth 2 "
                                "sine 200 synth 2 sine mix 8000");
    Engine& e = Engine::get();
    IWavorinFile* file = nullptr;
    e.getFileWAV(&file);
    // Set once, ahead of the loop: the second job has to be filtered without the call being made
    // again.
    file->SetBASSFXLowPassFilter(1000, 0);
    // The reference levels are measured on the source in the same way as on the outputs, so the
    // test does not rely on how loud sox mixes the two tones.
    const auto original = floats(ffmpegDecode(twoTones, "f32le"));
    const double low = toneLevel(original, 2, 44100, 200),
                 high = toneLevel(original, 2, 44100, 8000);
    BSTR in = e.allocString(u(twoTones).c_str()), none = e.allocString(u"");
    for (int job = 0; job < 2; ++job) {
        const std::string path = dir.file("f" + std::to_string(job) + ".wav");
        BSTR out = e.allocString(u(path).c_str());
        ASSERT_EQ(file->EncodeFile(in, out, none, 0, 0, 0, 0, 0, nullptr, 0), 0);
        e.freeString(out);
        const auto x = floats(ffmpegDecode(path, "f32le"));
        EXPECT_NEAR(toneLevel(x, 2, 44100, 200), low, low * 0.05) << "job " << job;
        EXPECT_LT(toneLevel(x, 2, 44100, 8000), 0.02) << "job " << job;
    }
    file->SetBASSFXLowPassFilter(0, 0); // a centre of 0 adds no filter
    // The low pass had to be switched off first. With both filters at 1000 Hz, the 200 and the
    // 8000 Hz tone would each be weakened by one of them.
    file->SetBASSFXHighPassFilter(1000, 0);
    BSTR out = e.allocString(u(dir.file("h.wav")).c_str());
    ASSERT_EQ(file->EncodeFile(in, out, none, 0, 0, 0, 0, 0, nullptr, 0), 0);
    const auto x = floats(ffmpegDecode(dir.file("h.wav"), "f32le"));
    EXPECT_LT(toneLevel(x, 2, 44100, 200), 0.02);
    EXPECT_NEAR(toneLevel(x, 2, 44100, 8000), high, high * 0.05);
    e.freeString(out), e.freeString(in), e.freeString(none);
    file->Release();
}

TEST_F(EngineTest, AnEmptySourceHasNothingToEncode) {
    const std::string empty =
        fixture("empty.wav", "sox -R -D -n -r 44100 -c 2 -b 16 \"$OUT\" trim 0 0");
    RecordingProgress progress;
    // Normalisation is asked for as well, so the level pass meets the empty source too. The
    // expected 1 is the code for an input with nothing to encode.
    EXPECT_EQ(Engine::get().fileWAV(u(empty).c_str(), u(dir.file("e.wav")).c_str(), u"", 0, 0, 1, 0,
                                    0, 1.0, &progress, 0),
              1);
    // No percentage above 0 may be reported. Questions with 0 don't count here, because the
    // recorder keeps them apart.
    EXPECT_TRUE(progress.seen.empty());
}

} // namespace

namespace {

TEST_F(EngineTest, FlacOutputKeepsResolutionAndChannels) {
    const std::string s24 = fixture("s24.flac", kSources[2].command);
    const std::string six =
        fixture("six.flac", "sox -R -n -r 48000 -c 6 -b 16 \"$OUT\" synth 3 sine 100 sine 200 sine "
                            "300 sine 400 sine 500 sine 600");
    struct Row {
        std::string source;
        uint32_t rate;
        // Text, since it is compared with what ffprobe prints. The last row resamples the 24-bit
        // source and still expects 24 bits: a change of rate must not cost resolution.
        const char* bits;
        int channels, outRate;
    } rows[] = {{tone, 0, "16", 2, 44100},
                {s24, 0, "24", 2, 96000},
                {six, 0, "16", 6, 48000},
                {s24, 48000, "24", 2, 48000}};
    for (const Row& r : rows) {
        const std::string out = dir.file("f.flac");
        ASSERT_EQ(Engine::get().fileFLAC(u(r.source).c_str(), u(out).c_str(), u"--best", r.rate, 0,
                                         1, 0, 0, 0, nullptr, 0),
                  0);
        // flac's own test decodes the file and compares the audio with the MD5 in its header, so
        // the header must have been completed after the last sample.
        EXPECT_EQ(run("flac -s -t " + quote(out)), 0);
        EXPECT_EQ(capture("ffprobe -v error -show_entries stream=bits_per_raw_sample -of csv=p=0 " +
                          quote(out)),
                  std::string(r.bits) + "\n");
        const Probe p = probe(out);
        EXPECT_EQ(p.channels, r.channels);
        EXPECT_EQ(p.rate, r.outRate);
        // Resampled audio can't match its source sample by sample, so the row that asks for 48000
        // Hz is left out.
        if (r.rate == 0) {
            EXPECT_TRUE(ffmpegDecode(out, "s32le") == ffmpegDecode(r.source, "s32le"))
                << "lossless end to end";
        }
    }
    // The engine passes the option text on and reports the encoder's refusal as 10, like other
    // encoder failures. E_INVALIDARG is for arguments that it judges itself.
    EXPECT_EQ(Engine::get().fileFLAC(u(tone).c_str(), u(dir.file("x.flac")).c_str(), u"--unknown",
                                     0, 0, 1, 0, 0, 0, nullptr, 0),
              10)
        << "an option text the encoder refuses";
}

} // namespace

namespace {

TEST_F(EngineTest, Mp3OutputDefaultsTo48kHzAndFoldsToStereo) {
    const std::string six =
        fixture("six.flac", "sox -R -n -r 48000 -c 6 -b 16 \"$OUT\" synth 3 sine 100 sine 200 sine "
                            "300 sine 400 sine 500 sine 600");
    const std::string mono = fixture("s.wav", kSources[7].command);
    struct Row {
        std::string source;
        // A rate of 0 does not mean the source's rate for MP3: the 44100 Hz tone and the 22050 Hz
        // mono file are both expected at 48000. The row that asks for six channels still gets two,
        // and mono stays mono.
        uint32_t rate, channels;
        int outRate, outChannels;
    } rows[] = {{tone, 0, 0, 48000, 2},
                {tone, 44100, 0, 44100, 2},
                {six, 0, 0, 48000, 2},
                {six, 0, 6, 48000, 2},
                {mono, 0, 0, 48000, 1}};
    for (const Row& r : rows) {
        const std::string out = dir.file("m.mp3");
        ASSERT_EQ(Engine::get().fileMP3(u(r.source).c_str(), u(out).c_str(), u"-b 192", r.rate,
                                        r.channels, 1, 0, 0, 0, nullptr, 0),
                  0);
        const Probe p = probe(out);
        EXPECT_EQ(p.codec, "mp3");
        EXPECT_EQ(p.rate, r.outRate);
        EXPECT_EQ(p.channels, r.outChannels);
    }
}

} // namespace

namespace {

TEST_F(EngineTest, OpusAndVorbisOutputsTheirRatesAndChannels) {
    const std::string six =
        fixture("six.flac", "sox -R -n -r 48000 -c 6 -b 16 \"$OUT\" synth 3 sine 100 sine 200 sine "
                            "300 sine 400 sine 500 sine 600");
    const std::string hi = fixture("s24.flac", kSources[2].command); // 96 kHz
    Engine& e = Engine::get();
    struct Row {
        // The Vorbis function has the same signature as the Opus one, so one pointer type serves
        // both.
        decltype(&WavorinFileOpus) encode;
        std::string source;
        uint32_t rate;
        const char* codec;
        // Opus keeps the six channels while Vorbis folds them to two. With the rate left at 0, the
        // 96 kHz source comes out of Vorbis at 48000 Hz; asked for 96000 it stays there.
        int outChannels, streamRate;
        double seconds;
    } rows[] = {
        {e.fileOpus, tone, 0, "opus", 2, 48000, 3},
        {e.fileOpus, six, 0, "opus", 6, 48000, 3},
        {e.fileVorbis, hi, 0, "vorbis", 2, 48000, 2},
        {e.fileVorbis, hi, 96000, "vorbis", 2, 96000, 2},
        {e.fileVorbis, six, 0, "vorbis", 2, 48000, 3},
    };
    for (const Row& r : rows) {
        const std::string out = dir.file("o.ogg");
        ASSERT_EQ(
            r.encode(u(r.source).c_str(), u(out).c_str(), u"", r.rate, 0, 1, 0, 0, 0, nullptr, 0),
            0);
        const Probe p = probe(out);
        EXPECT_EQ(p.codec, r.codec);
        EXPECT_EQ(p.channels, r.outChannels);
        // ffprobe gives 48000 Hz for any Opus stream, so the rate tells something about the engine
        // for Vorbis alone.
        if (std::string(r.codec) == "vorbis") {
            EXPECT_EQ(p.rate, r.streamRate);
        }
        // 0.021 s is just over one Opus frame of 20 ms.
        EXPECT_NEAR(static_cast<double>(p.frames) / p.rate, r.seconds, 0.021) << r.codec;
    }
}

} // namespace

namespace {

TEST_F(EngineTest, ExternalEncodersWriteToPathsWithBlanksAndQuotes) {
    const std::string folder = dir.file("my \"music\" folder");
    std::filesystem::create_directory(folder);
    // Inside double quotes \" is a literal quote; backslashes are otherwise literal.
    auto quoted = [](const std::string& path) {
        // A path such as a"b becomes "a\"b" in the command. Left unescaped, the quote in the
        // folder's name would end the argument early and the encoder would get a broken path.
        std::string out = "\"";
        for (char c : path)
            out += c == '"' ? std::string("\\\"") : std::string(1, c);
        return out + "\"";
    };
    struct Row {
        const char* file;
        std::string command; // %O = the quoted output path
        const char* codec;
    } rows[] = {{"a b.mp3", "lame --quiet - %O", "mp3"},
                {"a b.flac", "flac -s -f -o %O -", "flac"},
                {"a b.ogg", "oggenc -Q -o %O -", "vorbis"}};
    for (const Row& r : rows) {
        const std::string out = folder + "/" + r.file;
        std::string command = r.command;
        // Replaces the one %O that each command holds. A command without it would make find return
        // npos and replace throw.
        command.replace(command.find("%O"), 2, quoted(out));
        ASSERT_EQ(commandLine(tone, command, out), 0) << command;
        EXPECT_EQ(probe(out).codec, r.codec);
        // The margin of 3000 samples leaves room for the delay and padding that an MP3 encoder
        // adds around the audio.
        EXPECT_NEAR(static_cast<double>(probe(out).frames), 3.0 * 44100, 3000) << command;
    }
}

} // namespace

namespace {

ILAMEEncodeStream* newStream() {
    // The variable must start as null: the engine's getters release what it held before they store
    // the new object. The caller owns the reference it gets and has to release it.
    ILAMEEncodeStream* stream = nullptr;
    Engine::get().getStreamMP3(&stream);
    EXPECT_NE(stream, nullptr);
    return stream;
}

// Feeds `pcm` (16-bit interleaved) in chunks of the stream's size, the last
// one shorter and of an odd byte count; returns the MP3 bytes.
std::vector<uint8_t> encodeInChunks(ILAMEEncodeStream* stream, const std::vector<uint8_t>& pcm,
                                    int32_t chunkBytes) {
    std::vector<uint8_t> mp3;
    auto take = [&](const TEncodedChunkInfo& c) {
        // The encoded bytes come back as an address held in an integer and a size. They are copied
        // out at once, before the stream is used again. A size of 0 adds nothing, which is normal
        // while the encoder is still gathering input.
        const auto* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(c.DataPointer));
        mp3.insert(mp3.end(), p, p + c.Size);
    };
    for (size_t at = 0; at < pcm.size();) {
        // For 10001 bytes and a chunk of 4608 the calls get 4608, 4608 and 785 bytes. The chunk
        // size must be above 0, or the position would not move on.
        const auto n = static_cast<int32_t>(std::min<size_t>(chunkBytes, pcm.size() - at));
        TEncodedChunkInfo chunk{};
        EXPECT_EQ(stream->EncodeChunk(reinterpret_cast<uintptr_t>(pcm.data() + at), n, &chunk), 0);
        take(chunk);
        at += static_cast<size_t>(n);
    }
    TEncodedChunkInfo last{};
    // Finalising gives out what the encoder still holds back. Without these bytes the MP3 would
    // lose its end.
    EXPECT_EQ(stream->FinalizeStream(&last), 0);
    take(last); // still readable after the stream is closed
    return mp3;
}

TEST_F(EngineTest, LameStreamEncodesChunksThatDecodersRead) {
    struct Row {
        int rate, channels, bitRate, vbr;
        // At 44100 and 48000 Hz a frame has 1152 samples: in stereo, at two bytes each, 4608
        // bytes. At 22050 Hz it has 576, which makes 1152 bytes in mono. Despite its name,
        // ChunkSamples is therefore a count of bytes.
        int32_t chunkBytes; // ChunkSamples: one MPEG frame of 16-bit samples
    } rows[] = {{44100, 2, 128, 0, 4608}, {22050, 1, 64, 0, 1152}, {48000, 2, 128, 1, 4608}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.rate) + " Hz, " + std::to_string(r.channels) + " channels");
        const std::string wav = dir.file("in.wav");
        ASSERT_EQ(run("sox -R -n -r " + std::to_string(r.rate) + " -c " +
                      std::to_string(r.channels) + " -b 16 " + quote(wav) +
                      " synth 3 pinknoise vol 0.3"),
                  0);
        std::vector<uint8_t> pcm = readFile(wav);
        // The stream takes bare samples. A header left in place would be encoded as a short burst
        // of noise.
        pcm.erase(pcm.begin(), pcm.begin() + 44); // sox writes a plain 44-byte header
        pcm.push_back(0); // an odd byte count: the half sample is not encoded

        ILAMEEncodeStream* stream = newStream();
        TInitInfo info{};
        ASSERT_EQ(stream->InitializeStream(r.rate, r.channels, r.bitRate, r.vbr, &info), 0);
        EXPECT_EQ(info.ChunkSamples, r.chunkBytes);
        EXPECT_GT(info.BufferSize, info.ChunkSamples);
        const std::string out = dir.file("out.mp3");
        writeFile(out, encodeInChunks(stream, pcm, info.ChunkSamples));
        stream->Release();

        const Probe p = probe(out);
        EXPECT_EQ(p.codec, "mp3");
        EXPECT_EQ(p.rate, r.rate);
        EXPECT_EQ(p.channels, r.channels);
        // No info frame: decoders play the encoder's delay and padding too.
        const int64_t frames = 3 * r.rate;
        EXPECT_GE(p.frames, frames);
        // Three MPEG frames, 3456 samples, are the most that delay and padding may add to the
        // three seconds.
        EXPECT_LE(p.frames, frames + 3 * 1152);
        // Size in bits over three seconds: at 128 kbit/s the file should be about 48000 bytes.
        const double kbps = static_cast<double>(std::filesystem::file_size(out)) * 8 / 3 / 1000;
        if (r.vbr == 0) {
            EXPECT_NEAR(kbps, r.bitRate, r.bitRate * 0.05);
        } else {
            EXPECT_GE(kbps, r.bitRate * 0.95) << "the bit rate is the least one with VBR";
        }
    }
}

TEST_F(EngineTest, OneLameStreamAtATimeAndOnlyItsOwnerUsesIt) {
    ILAMEEncodeStream* owner = newStream();
    ILAMEEncodeStream* other = newStream();
    TInitInfo info{};
    TEncodedChunkInfo chunk{7, 7};
    // As the results are fields, the calls are made while the tables are built, from top to
    // bottom. The checks come after the whole sequence has run.
    struct Row {
        const char* what;
        HRESULT expected, got;
    } refused[] = {
        {"96 kHz", E_INVALIDARG, owner->InitializeStream(96000, 2, 128, 0, &info)},
        {"six channels", E_INVALIDARG, owner->InitializeStream(44100, 6, 128, 0, &info)},
        {"no rate", E_INVALIDARG, owner->InitializeStream(0, 2, 128, 0, &info)},
        {"no stream open yet", 1, owner->FinalizeStream(&chunk)},
    };
    for (const Row& r : refused)
        EXPECT_EQ(r.got, r.expected) << r.what;

    ASSERT_EQ(owner->InitializeStream(44100, 2, 128, 0, &info), 0);
    // The chunk size in bytes is halved to get 16-bit samples, and two more are added. The row
    // that offers two bytes too many thus still points at memory that exists: 2306 samples are
    // 4612 bytes for a size of 4610.
    std::vector<int16_t> pcm(static_cast<size_t>(info.ChunkSamples) / 2 + 2, 0);
    const auto data = reinterpret_cast<uintptr_t>(pcm.data());
    // One stream can be open in the process at a time, and 4 means that it is taken, even for the
    // object that holds it. An object that has no open stream gets 1. The last row encodes a full
    // chunk to show that none of the refusals before it closed or disturbed the owner's stream.
    Row open[] = {
        {"a second initialisation", 4, owner->InitializeStream(44100, 2, 128, 0, &info)},
        {"another object's initialisation", 4, other->InitializeStream(44100, 2, 128, 0, &info)},
        {"another object encoding", 1, other->EncodeChunk(data, 4, &chunk)},
        {"another object finalising", 1, other->FinalizeStream(&chunk)},
        {"more than a chunk", E_INVALIDARG,
         owner->EncodeChunk(data, info.ChunkSamples + 2, &chunk)},
        {"a negative size", E_INVALIDARG, owner->EncodeChunk(data, -2, &chunk)},
        {"the owner, still open", 0, owner->EncodeChunk(data, info.ChunkSamples, &chunk)},
    };
    for (const Row& r : open)
        EXPECT_EQ(r.got, r.expected) << r.what;

    // Releasing the owner while open closes its stream for the next object.
    owner->Release();
    EXPECT_EQ(other->InitializeStream(44100, 1, 96, 0, &info), 0);
    EXPECT_EQ(other->FinalizeStream(&chunk), 0);
    EXPECT_EQ(other->InitializeStream(44100, 1, 96, 0, &info), 0) << "finalised: free again";
    // This object is released with its stream open, which closes it as it did for the first
    // object. Otherwise a later test could not open one.
    other->Release();
}

} // namespace

namespace {

// One conversion with the converter's option texts; AAC's function takes the
// four WAV-header integers as well.
HRESULT encodeAs(const char* format, const std::string& source, const std::string& out,
                 const char16_t* params) {
    Engine& e = Engine::get();
    // Named strings, because the pointers are used by whichever of the calls below is made.
    const std::u16string in = u(source), o = u(out);
    const std::string f = format;
    if (f == "aac")
        return e.fileAAC(in.c_str(), o.c_str(), params, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, nullptr, 0);
    // The four functions share one signature, so a single pointer can be chosen. A name that is
    // not listed ends up at Vorbis, so a misspelt format is not reported here.
    const auto encode = f == "mp3"    ? e.fileMP3
                        : f == "opus" ? e.fileOpus
                        : f == "flac" ? e.fileFLAC
                                      : e.fileVorbis;
    // Opus is given its rate outright, while the others get 0 and choose their own.
    return encode(in.c_str(), o.c_str(), params, f == "opus" ? 48000 : 0, 0, 1, 0, 0, 0, nullptr,
                  0);
}

TEST_F(EngineTest, LossyOutputsRoundTripAtTheConvertersBitRates) {
    const std::string mono =
        fixture("mono16.wav", "sox -R -n -r 44100 -c 1 -b 16 \"$OUT\" synth 3 pinknoise vol 0.3");
    const std::string hi = fixture(
        "stereo24.flac", "sox -R -n -r 96000 -c 2 -b 24 \"$OUT\" synth 3 pinknoise vol 0.3");
    const std::string six = fixture("sixtones.flac", kSixTonesCommand);
    struct Row {
        // Serves as the name for encodeAs, the file's extension and the codec name expected from
        // ffprobe, so it has to be spelt as ffprobe spells it.
        const char* format;
        const std::string* source;
        const char16_t* params;
        int rate, channels;
        double cbr;        // kbit/s when the rate is constant, else 0
        // One MP3 frame of 1152 samples, one Opus frame of 960 (20 ms at 48 kHz) or two AAC frames
        // of 1024. Vorbis states its exact length, so its rows allow no difference.
        int64_t tolerance; // decoded samples against the source's
    } rows[] = {
        {"mp3", &mono, u"-b 128", 48000, 1, 128, 1152},
        {"mp3", &hi, u"-b 320 -v -V 0", 48000, 2, 0, 1152},
        {"mp3", &six, u"-b 192", 48000, 2, 192, 1152},
        {"opus", &mono, u"--bitrate 64", 48000, 1, 0, 960},
        {"opus", &hi, u"--bitrate 128", 48000, 2, 0, 960},
        {"opus", &six, u"--bitrate 256", 48000, 6, 0, 960},
        {"vorbis", &mono, u"--bitrate 128", 44100, 1, 0, 0},
        {"vorbis", &hi, u"--bitrate 320", 48000, 2, 0, 0},
        {"vorbis", &six, u"--bitrate 192", 48000, 2, 0, 0},
        {"aac", &mono, u"--vbr 0 --bitrate 128000", 44100, 1, 0, 2048},
        {"aac", &hi, u"--vbr 5", 48000, 2, 0, 2048},
        {"aac", &six, u"--vbr 0 --bitrate 256000", 48000, 2, 0, 2048},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.format) + " from " + *r.source);
        const std::string out = dir.file(std::string("out.") + r.format);
        ASSERT_EQ(encodeAs(r.format, *r.source, out, r.params), 0);
        const Probe p = probe(out);
        EXPECT_EQ(p.codec, r.format);
        EXPECT_EQ(p.rate, r.rate);
        EXPECT_EQ(p.channels, r.channels);
        EXPECT_NEAR(static_cast<double>(p.frames), 3.0 * r.rate, static_cast<double>(r.tolerance));
        if (r.cbr > 0) {
            // The audio's bytes: the source's tags may have put an ID3v2 tag in front.
            const std::vector<uint8_t> bytes = readFile(out);
            // An ID3v2 tag has a 10-byte header whose last four bytes hold the size with seven
            // bits in each. The bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257, so the audio would start
            // at 267. Counted in, the tag would raise the measured bit rate.
            size_t tag = 0;
            if (bytes.size() > 10 && std::equal(bytes.begin(), bytes.begin() + 3, "ID3"))
                tag = 10 + (size_t{bytes[6]} << 21 | size_t{bytes[7]} << 14 |
                            size_t{bytes[8]} << 7 | bytes[9]);
            const double kbps = static_cast<double>(bytes.size() - tag) * 8 / 3 / 1000;
            EXPECT_NEAR(kbps, r.cbr, r.cbr * 0.05);
        }
    }
    // Channels that are kept land where they belong.
    const std::vector<int> inOrder{1, 2, 3, 4, 5, 6};
    // Channel n of the source carries tone n, so a swapped pair would show as numbers out of order
    // even though the channel count is right. Opus and FLAC are the formats here that keep all
    // six.
    for (const char* format : {"opus", "flac"}) {
        const std::string out = dir.file(std::string("six.") + format);
        ASSERT_EQ(
            encodeAs(format, six, out, format == std::string("opus") ? u"--bitrate 256" : u""), 0);
        EXPECT_EQ(dominantTones(out, 6), inOrder) << format;
    }
}

} // namespace

namespace {

// Every ID3v2 frame of a file as mutagen reads it: "ID|value|value...".
std::string mutagenFrameList(const std::string& path) {
    // translate=False leaves the frames as the file has them; by default mutagen would turn a
    // version 2.3 TYER into a newer frame. Separate values are joined with "|", so "First|Second"
    // is two values and "First/Second" a single one. Sorting makes the text comparable whatever
    // the order in the file.
    const std::string script = R"PY(
import sys
from mutagen.id3 import ID3, ID3NoHeaderError
try:
    t = ID3(sys.argv[1], translate=False)
except ID3NoHeaderError:
    print('no tag'); sys.exit(0)
for f in sorted(t.values(), key=lambda f: f.HashKey):
    k = f.FrameID
    if k == 'APIC': print('APIC|%s|%d|%d' % (f.mime, f.type, len(f.data)))
    elif k == 'COMM': print('COMM|%s' % '/'.join(f.text))
    elif k == 'TXXX': print('TXXX|%s|%s' % (f.desc, '/'.join(f.text)))
    else: print('%s|%s' % (k, '|'.join(str(x) for x in f.text)))
)PY";
    // Error output is captured too, so a Python failure turns up in the text that the test prints.
    return capture("/usr/bin/python3 -c " + quote(script) + " " + quote(path) + " 2>&1");
}

// The items of an MP4 file as mutagen reads them, one "key=value|value" line
// each, sorted; pictures counted.
std::string mutagenMp4Items(const std::string& path) {
    // Pairs such as the track number are written as 3/12, and free-form values, which are bytes,
    // are decoded to text. Pictures are only counted, because their data would swamp the message.
    const std::string script = R"PY(
import sys
from mutagen.mp4 import MP4
out = []
for k, v in MP4(sys.argv[1]).tags.items():
    if k == 'covr': out.append('covr=%d' % len(v)); continue
    shown = [('%d/%d' % x) if isinstance(x, tuple) else (x.decode() if isinstance(x, bytes) else str(x)) for x in v]
    out.append(k + '=' + '|'.join(shown))
print('\n'.join(sorted(out)))
)PY";
    return capture("/usr/bin/python3 -c " + quote(script) + " " + quote(path) + " 2>&1");
}

TEST_F(EngineTest, TagsTravelFromTaggedMp3SourcesIntoMp3AndAacOutputs) {
    const std::string plain = fixture(
        "plain.mp3", "sox -R -n -r 44100 -c 2 -b 16 \"$OUT.wav\" synth 2 sine 440 && lame --quiet "
                     "-b 128 \"$OUT.wav\" \"$OUT\"");
    const std::string png =
        fixture("cover.png", "ffmpeg -v error -f lavfi -i color=blue:s=8x8 -frames:v 1 \"$OUT\"");
    // Sources tagged by mutagen (versions 2.3 and 2.4, several artists kept
    // apart) and by eyeD3 (ID3v1 only).
    auto tagWithMutagen = [&](const std::string& name, int version) {
        const std::string path = dir.file(name);
        // Tags a copy, so the plain MP3 stays without tags for the next caller.
        writeFile(path, readFile(plain));
        // The two TXXX frames describe how the source was encoded. They are put in so that the
        // test can see them left behind. v23_sep=None keeps the two artists apart in a 2.3 tag,
        // where mutagen would join them by default.
        const std::string script =
            "import sys\n"
            "from mutagen.id3 import ID3, TIT2, TPE1, TALB, TRCK, TCON, COMM, APIC, TXXX\n"
            "t = ID3()\n"
            "t.add(TIT2(encoding=1, text='Title'))\n"
            "t.add(TPE1(encoding=1, text=['First', 'Second']))\n"
            "t.add(TALB(encoding=1, text='Album'))\n"
            "t.add(TRCK(encoding=1, text='3/12'))\n"
            "t.add(TCON(encoding=1, text='Rock'))\n"
            "t.add(COMM(encoding=1, lang='eng', desc='', text='Comment'))\n"
            "t.add(TXXX(encoding=1, desc='iTunSMPB', text='00000000 00000210'))\n"
            "t.add(TXXX(encoding=1, desc='ENCODERTOOL', text='some encoder'))\n"
            "t.add(APIC(encoding=1, mime='image/png', type=3, desc='front', "
            "data=open(sys.argv[2], 'rb').read()))\n"
            "t.save(sys.argv[1], v2_version=int(sys.argv[3]), v23_sep=None)\n";
        EXPECT_EQ(run("/usr/bin/python3 -c " + quote(script) + " " + quote(path) + " " +
                      quote(png) + " " + std::to_string(version)),
                  0);
        return path;
    };
    const std::string v23 = tagWithMutagen("v23.mp3", 3), v24 = tagWithMutagen("v24.mp3", 4);
    const std::string v1 = dir.file("v1.mp3");
    writeFile(v1, readFile(plain));
    ASSERT_EQ(run("eyeD3 -Q -1 -t Title -a First -A Album -n 3 -G Rock -c Comment " + quote(v1) +
                  " >/dev/null 2>&1"),
              0);

    const std::string pngSize = std::to_string(readFile(png).size());
    // Lines in mutagenFrameList's sorted order. There is no TXXX line, so a gapless value or
    // encoder name carried over from the source would break the equality.
    const std::string full = "APIC|image/png|3|" + pngSize +
                             "\nCOMM|Comment\nTALB|Album\nTCON|Rock\nTIT2|Title\nTPE1|First|"
                             "Second\nTRCK|3/12\n";
    struct Row {
        const char* what;
        std::string source;
        // nullptr stands for the full text above, with both artists as values of their own. The
        // ID3v1 row has no picture, a single artist and a track number without a total, since that
        // is all its tag can hold.
        const char* expected;
    };
    // Version 2.3 holds one value per text frame: the two artists are joined.
    const std::string joined = full.substr(0, full.find("First|")) + "First/Second\nTRCK|3/12\n";
    const Row rows[] = {
        {"ID3v2.3", v23, joined.c_str()},
        {"ID3v2.4", v24, nullptr},
        {"ID3v1 only", v1, "COMM|Comment\nTALB|Album\nTCON|Rock\nTIT2|Title\nTPE1|First\nTRCK|3\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string out = dir.file("out.mp3");
        ASSERT_EQ(Engine::get().fileMP3(u(r.source).c_str(), u(out).c_str(), u"-b 128", 0, 0, 1, 0,
                                        0, 0, nullptr, 0),
                  0);
        EXPECT_EQ(mutagenFrameList(out), r.expected ? std::string(r.expected) : full);
    }

    // A job its progress sink cancels still gets its tags.
    const std::string cancelled = dir.file("cancelled.mp3");
    // Answers "go on" to the questions with 0 and stops at the first real percentage, so that some
    // audio is written before the cancel.
    auto cancel = [](float percent, uintptr_t) -> int32_t { return percent > 0 ? 1 : 0; };
    ASSERT_EQ(Engine::get().fileMP3Progress(u(v24).c_str(), u(cancelled).c_str(), u"-b 128", 0, 0,
                                            1, 0, 0, 0, cancel, 0),
              0);
    EXPECT_EQ(mutagenFrameList(cancelled), full);
    EXPECT_LT(probe(cancelled).frames, 2 * 44100) << "the output is shorter";

    // Tag transfer off: the output holds only what the encoder wrote.
    const std::string bare = dir.file("bare.mp3");
    // The sixth argument is the tag switch, here 0; the calls above pass 1.
    ASSERT_EQ(Engine::get().fileMP3(u(v24).c_str(), u(bare).c_str(), u"-b 128", 0, 0, 0, 0, 0, 0,
                                    nullptr, 0),
              0);
    EXPECT_EQ(mutagenFrameList(bare), "no tag\n");

    // An M4A output gets the fields as items, and keeps its own encoder's
    // gapless values and name, not the source's.
    const std::string m4a = dir.file("out.m4a");
    ASSERT_EQ(Engine::get().fileAAC(u(v24).c_str(), u(m4a).c_str(), u"", 0, 0, 1, 0, 0, 0, 0, 0, 1,
                                    0, nullptr, 0),
              0);
    const std::string items = mutagenMp4Items(m4a);
    // The literals are split after \xA9 where the next letter is a hex digit. In one piece, the A
    // of ART or the a of alb would be read as part of the escape. The n of nam is no hex digit, so
    // that one needs no split.
    for (const std::string& line : std::vector<std::string>{"\xC2\xA9nam=Title",
                                                            "\xC2\xA9"
                                                            "ART=First|Second",
                                                            "\xC2\xA9"
                                                            "alb=Album",
                                                            "trkn=3/12", "covr=1"})
        EXPECT_NE(items.find(line + "\n"), std::string::npos) << line << "\n" << items;
    EXPECT_EQ(items.find("00000210"), std::string::npos) << items;
    EXPECT_EQ(items.find("some encoder"), std::string::npos) << items;
    // The key is there, but with the values of the encoder that made this file. Playing the M4A
    // without gaps depends on them, and the source's describe another encoding.
    EXPECT_NE(items.find("----:com.apple.iTunes:iTunSMPB= 00000000 "), std::string::npos) << items;
    EXPECT_EQ(probe(m4a).codec, "aac");
}

TEST_F(EngineTest, CommandLineOutputsKeepTheirEncodersFactsAndGetTheSourcesTags) {
    // The source carries a gapless value and an encoder name of its own, which must not replace
    // the ones that the external encoder writes.
    const std::string source =
        fixture("tagged.flac", "sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" synth 1 sine 440 && "
                               "metaflac --set-tag=TITLE=Title --set-tag=ARTIST=Artist "
                               "--set-tag=ALBUM=Album --set-tag=iTunSMPB=' 00000000 00000999' "
                               "--set-tag=ENCODERTOOL=flac \"$OUT\"");
    // A stand-in for faac: reads the WAV stream, writes an M4A with its own
    // gapless values and name.
    const std::string faac = dir.file("faac");
    // The test runs it with "-o", the output and "-", so $2 is the output path and ffmpeg reads
    // the engine's WAV stream from standard input. The second step stores values unlike the
    // source's, so the two can be told apart afterwards.
    const std::string script = R"SH(#!/bin/sh
out="$2"
ffmpeg -v error -f wav -i - -c:a aac -y "$out" || exit 1
exec /usr/bin/python3 -c "
import sys
from mutagen.mp4 import MP4, MP4FreeForm
f = MP4(sys.argv[1])
f['----:com.apple.iTunes:iTunSMPB'] = [MP4FreeForm(b' 00000000 00000840 00000123 000000000000AC44')]
f['\xa9too'] = ['faac stand-in 1.0']
f.save()" "$out"
)SH";
    writeFile(faac, std::vector<uint8_t>(script.begin(), script.end()));
    // writeFile makes an ordinary file. Without the execute permission the command could not be
    // started and the job would end with 10.
    std::filesystem::permissions(faac, std::filesystem::perms::owner_all);
    const std::string m4a = dir.file("faac.m4a");
    auto quoted = [](const std::string& path) { return "\"" + path + "\""; };
    ASSERT_EQ(commandLine(source, quoted(faac) + " -o " + quoted(m4a) + " -", m4a), 0);
    const std::string items = mutagenMp4Items(m4a);
    // The first two lines are the encoder's own facts, which must survive the tag step; the rest
    // come from the source.
    for (const std::string& line : std::vector<std::string>{
             "----:com.apple.iTunes:iTunSMPB= 00000000 00000840 00000123 000000000000AC44",
             "\xC2\xA9too=faac stand-in 1.0", "\xC2\xA9nam=Title",
             "\xC2\xA9"
             "ART=Artist",
             "\xC2\xA9"
             "alb=Album"})
        EXPECT_NE(items.find(line + "\n"), std::string::npos) << line << "\n" << items;

    // Not MP4: the tags go where the file's content says (an ADTS stream
    // gets an ID3v2 tag), without the source's gapless values.
    const std::string adts = dir.file("raw.aac");
    ASSERT_EQ(commandLine(source, "ffmpeg -v error -f wav -i - -c:a aac -f adts -y " + quoted(adts),
                          adts),
              0);
    EXPECT_EQ(capture("ffprobe -v error -show_entries format_tags=title,artist -of csv=p=0 " +
                      quote(adts)),
              "Title,Artist\n");
    EXPECT_EQ(mutagenFrameList(adts).find("iTunSMPB"), std::string::npos);
}

} // namespace

namespace {

// The comments of an Ogg or FLAC file as mutagen reads them, sorted, with
// each picture as "PIC type mime size"; the encoders' own ENCODER field is
// left out.
std::string mutagenComments(const std::string& path) {
    // FLAC keeps pictures in blocks of their own, while Ogg files hold them as base64 text in a
    // comment. Both end up as the same PIC lines, so one expected text fits either kind. Field
    // names are put in capitals because their case carries no meaning.
    const std::string script = R"PY(
import sys, base64, mutagen
from mutagen.flac import Picture, FLAC
f = mutagen.File(sys.argv[1])
out = ['%s=%s' % (k.upper(), v) for k, v in f.tags if k.upper() not in ('METADATA_BLOCK_PICTURE', 'ENCODER')]
pics = f.pictures if isinstance(f, FLAC) else [Picture(base64.b64decode(v)) for v in f.get('metadata_block_picture', [])]
out += ['PIC %d %s %d' % (p.type, p.mime, len(p.data)) for p in pics]
print('\n'.join(sorted(out)))
)PY";
    return capture("/usr/bin/python3 -c " + quote(script) + " " + quote(path) + " 2>&1");
}

TEST_F(EngineTest, TagsTravelBetweenFlacOpusVorbisAndMp3) {
    const std::string png =
        fixture("cover.png", "ffmpeg -v error -f lavfi -i color=blue:s=8x8 -frames:v 1 \"$OUT\"");
    const std::string pngSize = std::to_string(readFile(png).size());
    const std::string flac = dir.file("tagged.flac");
    // The source names the total just once, as TOTALTRACKS. The iTunSMPB and ENCODERTOOL fields
    // are there to be dropped on the way.
    ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + quote(flac) +
                  " synth 2 sine 440 && metaflac --remove-all-tags --set-tag=TITLE=Title "
                  "--set-tag=ARTIST=First --set-tag=ARTIST=Second --set-tag=ALBUM=Album "
                  "--set-tag=TRACKNUMBER=3 --set-tag=TOTALTRACKS=12 --set-tag=DATE=2020 "
                  "--set-tag=GENRE=Rock --set-tag=COMMENT=Comment --set-tag=iTunSMPB=x "
                  "--set-tag=ENCODERTOOL=y '--import-picture-from=3||front||" +
                  png + "' " + quote(flac)),
              0);
    // The total is expected under both of its usual names, TOTALTRACKS and TRACKTOTAL, although
    // the source has one. Lines are in sorted order, as mutagenComments prints them.
    const std::string comments =
        "ALBUM=Album\nARTIST=First\nARTIST=Second\nCOMMENT=Comment\nDATE=2020\nGENRE=Rock\nPIC "
        "3 image/png " +
        pngSize + "\nTITLE=Title\nTOTALTRACKS=12\nTRACKNUMBER=3\nTRACKTOTAL=12\n";
    // Through an ID3v2.3 tag, which joins several values into one.
    std::string throughMp3 = comments;
    // 26 is the length of the two ARTIST lines without the last line end, which stays in place.
    throughMp3.replace(throughMp3.find("ARTIST=First\nARTIST=Second"), 26, "ARTIST=First/Second");

    // FLAC to MP3: ID3v2.3 frames, the date as the year's.
    const std::string mp3 = dir.file("from_flac.mp3");
    ASSERT_EQ(encodeAs("mp3", flac, mp3, u"-b 128"), 0);
    EXPECT_EQ(mutagenFrameList(mp3), "APIC|image/png|3|" + pngSize +
                                         "\nCOMM|Comment\nTALB|Album\nTCON|Rock\nTIT2|Title\n"
                                         "TPE1|First/Second\nTRCK|3/12\nTYER|2020\n");

    // FLAC to Opus and Ogg Vorbis, MP3 to FLAC, Opus to FLAC: Vorbis comments.
    struct Row {
        const char* what;
        // Order matters: the last row reads the out.opus that the first one writes, and the MP3
        // source was made just above. Tags thus go through two conversions and must still come out
        // whole.
        std::string source;
        const char* format;
        std::string expected;
    } rows[] = {
        {"FLAC to Opus", flac, "opus", comments},
        {"FLAC to Ogg Vorbis", flac, "ogg", comments},
        {"MP3 to FLAC", mp3, "flac", throughMp3},
        {"Opus to FLAC", dir.file("out.opus"), "flac", comments},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string out = dir.file(std::string("out.") + r.format);
        ASSERT_EQ(
            encodeAs(r.format == std::string("ogg") ? "vorbis" : r.format, r.source, out, u""), 0);
        EXPECT_EQ(mutagenComments(out), r.expected);
        if (r.format == std::string("flac")) {
            EXPECT_EQ(run("flac -s -t " + quote(out) + " 2>/dev/null"), 0);
            // The tags went into the padding the encoder kept for them; a
            // copy of the file would have left the 4096 bytes of a rewrite.
            const std::string list = "metaflac --list " + quote(out);
            // The list shows one block of each kind, in this order. A second comment or picture
            // block, left over from the encoder, would show up here.
            EXPECT_EQ(capture(list + " | grep '^  type:' | paste -sd' '"),
                      "  type: 0 (STREAMINFO)   type: 6 (PICTURE)   type: 3 (Cover (front))   "
                      "type: 4 (VORBIS_COMMENT)   "
                      "type: 1 (PADDING)\n");
            EXPECT_GT(
                std::stoi(capture(list + " --block-type=PADDING | sed -n 's/^  length: //p'")),
                4096);
        } else
            EXPECT_EQ(capture("ogginfo " + quote(out) +
                              " 2>&1 | grep -E '^(WARNING|Warning|ERROR|Error)' | "
                              "grep -v 'Could not parse image'"),
                      "");
    }
}

TEST_F(EngineTest, FieldsTheCallerGivesTakeThePlaceOfTheSourcesInEveryOutput) {
    const std::string flac = dir.file("album.flac");
    ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + quote(flac) +
                  " synth 1 sine 440 && metaflac --remove-all-tags --set-tag=TITLE=Image "
                  "--set-tag=ARTIST=Band --set-tag=ALBUM=Album --set-tag=DATE=1994 " +
                  quote(flac)),
              0);
    Engine& e = Engine::get();
    // Creates an object through its class factory. It returns a value, so it can't use ASSERT; on
    // failure it returns null, which the caller checks before going on.
    const auto object = [&](const GUID& clsid) {
        IClassFactory* factory = nullptr;
        EXPECT_EQ(e.getClassObject(&clsid, &IID_IClassFactory, reinterpret_cast<void**>(&factory)),
                  S_OK);
        IWavorinFile* made = nullptr;
        if (factory) {
            EXPECT_EQ(
                factory->CreateInstance(nullptr, IID_IWavorinFile, reinterpret_cast<void**>(&made)),
                S_OK);
            factory->Release();
        }
        return made;
    };
    // The strings are freed right after the call, so the object must have taken its own copy for
    // the later jobs.
    const auto set = [&](IWavorinFileTagValues* values, const char16_t* field,
                         const char16_t* value) {
        BSTR f = e.allocString(field), v = e.allocString(value);
        const HRESULT r = values->SetTagValue(f, v);
        e.freeString(f), e.freeString(v);
        return r;
    };
    const auto encode = [&](IWavorinFile* file, const std::string& out, const char16_t* params) {
        BSTR in = e.allocString(u(flac).c_str()), o = e.allocString(u(out).c_str()),
             p = e.allocString(params);
        const HRESULT r = file->EncodeFile(in, o, p, 0, 0, 0, 0, 0, nullptr, 0);
        e.freeString(in), e.freeString(o), e.freeString(p);
        return r;
    };
    // One lossless and one lossy format, because they store fields differently: FLAC as Vorbis
    // comments, MP3 as ID3v2 frames. The same given values have to arrive in both.
    for (const auto& [clsid, extension, params] :
         {std::tuple{CLSID_TWavorinFileFlac, "flac", u""},
          std::tuple{CLSID_TWavorinFileMP3, "mp3", u"-b 128"}}) {
        SCOPED_TRACE(extension);
        IWavorinFile* file = object(clsid);
        ASSERT_NE(file, nullptr);
        IWavorinFileTagValues* values = nullptr;
        ASSERT_EQ(
            file->QueryInterface(IID_IWavorinFileTagValues, reinterpret_cast<void**>(&values)),
            S_OK);
        EXPECT_EQ(set(values, u"title", u"Two"), S_OK);
        EXPECT_EQ(set(values, u"artist", u"Singer"), S_OK);
        // A second value for a field is added to the first and does not replace it: both artists
        // are expected in the output, in place of the source's Band.
        EXPECT_EQ(set(values, u"artist", u"Guest"), S_OK);
        EXPECT_EQ(set(values, u"tracknumber", u"2"), S_OK);
        EXPECT_EQ(set(values, u"totaltracks", u"3"), S_OK);
        EXPECT_EQ(set(values, u"isrc", u"GBAYE9400123"), S_OK);
        // An unknown field name is refused on the spot, and the values set before it stay in
        // force.
        EXPECT_EQ(set(values, u"no such field", u"x"), E_INVALIDARG);
        const std::string given = dir.file(std::string("given.") + extension);
        ASSERT_EQ(encode(file, given, params), 0);
        if (extension == std::string("flac")) {
            // ALBUM and DATE were not given, so the source's remain. TITLE and ARTIST were, and
            // nothing of the source's values for them is left.
            EXPECT_EQ(mutagenComments(given), "ALBUM=Album\nARTIST=Guest\nARTIST=Singer\n"
                                              "DATE=1994\nISRC=GBAYE9400123\nTITLE=Two\n"
                                              "TOTALTRACKS=3\nTRACKNUMBER=2\nTRACKTOTAL=3\n");
        } else {
            EXPECT_EQ(mutagenFrameList(given), "TALB|Album\nTIT2|Two\nTPE1|Singer/Guest\n"
                                               "TRCK|2/3\nTSRC|GBAYE9400123\nTYER|1994\n");
        }
        // Under the names the source's fields were loaded with, the given
        // ones still land under the output's.
        IWavorinFileTagOptions* options = nullptr;
        ASSERT_EQ(
            file->QueryInterface(IID_IWavorinFileTagOptions, reinterpret_cast<void**>(&options)),
            S_OK);
        // The setting stays with the object from job to job, which is why it is put back to 1
        // before the last conversion.
        options->MapTagFields(0);
        const std::string verbatim = dir.file(std::string("verbatim.") + extension);
        ASSERT_EQ(encode(file, verbatim, params), 0);
        if (extension == std::string("flac")) {
            const std::string comments = mutagenComments(verbatim);
            EXPECT_NE(comments.find("TITLE=Two\n"), std::string::npos) << comments;
            // If the given title were added under another name, the source's title would still be
            // in the file beside it.
            EXPECT_EQ(comments.find("TITLE=Image"), std::string::npos) << comments;
        }
        options->MapTagFields(1);
        options->Release();
        // Forgotten, the source's own come back.
        EXPECT_EQ(values->ClearTagValues(), S_OK);
        const std::string plain = dir.file(std::string("plain.") + extension);
        ASSERT_EQ(encode(file, plain, params), 0);
        if (extension == std::string("flac")) {
            EXPECT_EQ(mutagenComments(plain), "ALBUM=Album\nARTIST=Band\nDATE=1994\nTITLE=Image\n");
        }
        // The queried interface holds a reference of its own, so it is released along with the
        // object.
        values->Release();
        file->Release();
    }
}

TEST_F(EngineTest, ASourceWithOnlyACoverGivesItToEveryOutput) {
    const std::string png =
        fixture("cover.png", "ffmpeg -v error -f lavfi -i color=blue:s=8x8 -frames:v 1 \"$OUT\"");
    const std::string pngSize = std::to_string(readFile(png).size());
    const std::string flac = dir.file("cover-only.flac");
    ASSERT_EQ(
        run("sox -R -n -r 44100 -c 2 -b 16 " + quote(flac) +
            " synth 1 sine 440 && metaflac --remove-all-tags '--import-picture-from=3||front||" +
            png + "' " + quote(flac)),
        0);
    const std::string mp3 = dir.file("cover-only.mp3");
    ASSERT_EQ(encodeAs("mp3", flac, mp3, u"-b 128"), 0);
    // Compared whole: the picture is the one frame, and no empty text frames come with it.
    EXPECT_EQ(mutagenFrameList(mp3), "APIC|image/png|3|" + pngSize + "\n");
    for (const char* format : {"flac", "opus"}) {
        const std::string out = dir.file(std::string("cover-only-out.") + format);
        ASSERT_EQ(encodeAs(format, flac, out, u""), 0);
        EXPECT_EQ(mutagenComments(out), "PIC 3 image/png " + pngSize + "\n") << format;
    }
}

TEST_F(EngineTest, TagsTravelFromMp4SourcesOfEveryCodec) {
    const std::string png =
        fixture("cover.png", "ffmpeg -v error -f lavfi -i color=blue:s=8x8 -frames:v 1 \"$OUT\"");
    const std::string pngSize = std::to_string(readFile(png).size());
    // Items as mutagen writes them, in AAC, ALAC, FLAC and Opus tracks.
    const std::string tagging =
        "import sys\n"
        "from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm\n"
        "f = MP4(sys.argv[1])\n"
        "f['\\xa9nam'] = ['Title']\n"
        "f['\\xa9ART'] = ['First', 'Second']\n"
        "f['\\xa9alb'] = ['Album']\n"
        "f['trkn'] = [(3, 12)]\n"
        "f['\\xa9too'] = ['some encoder']\n"
        "f['----:com.apple.iTunes:iTunSMPB'] = [MP4FreeForm(b' 00000000 00000840')]\n"
        "f['----:com.apple.iTunes:MusicBrainz Album Id'] = [MP4FreeForm(b'abc-123')]\n"
        "f['covr'] = [MP4Cover(open(sys.argv[2], 'rb').read(), MP4Cover.FORMAT_PNG)]\n"
        "f.save()\n";
    // The MusicBrainz item changes its name to the one used in Vorbis comments. The gapless value
    // and the encoder's name from the source are missing on purpose.
    const std::string comments = "ALBUM=Album\nARTIST=First\nARTIST=Second\n"
                                 "MUSICBRAINZ_ALBUMID=abc-123\nPIC 3 image/png " +
                                 pngSize +
                                 "\nTITLE=Title\nTOTALTRACKS=12\nTRACKNUMBER=3\nTRACKTOTAL=12\n";
    for (const char* codec : {"aac", "alac", "flac", "libopus"}) {
        SCOPED_TRACE(codec);
        const std::string source = dir.file(std::string("src_") + codec + ".mp4");
        // "-strict -2" lets ffmpeg write codecs that it treats as experimental in MP4.
        ASSERT_EQ(run("ffmpeg -v error -f lavfi -i sine=440:d=1:r=48000 -ac 2 -c:a " +
                      std::string(codec) + " -strict -2 " + quote(source) +
                      " && /usr/bin/python3 -c " + quote(tagging) + " " + quote(source) + " " +
                      quote(png)),
                  0);
        const std::string flac = dir.file(std::string("from_") + codec + ".flac");
        ASSERT_EQ(encodeAs("flac", source, flac, u""), 0);
        EXPECT_EQ(mutagenComments(flac), comments);
        const std::string mp3 = dir.file(std::string("from_") + codec + ".mp3");
        ASSERT_EQ(encodeAs("mp3", source, mp3, u"-b 128"), 0);
        const std::string frames = mutagenFrameList(mp3);
        // The MP3 output is checked for these lines alone. The MusicBrainz id has no text frame of
        // its own in ID3v2, so it is expected as TXXX with its descriptive name.
        for (const std::string& line : std::vector<std::string>{
                 "APIC|image/png|3|" + pngSize, "TIT2|Title", "TPE1|First/Second", "TRCK|3/12",
                 "TXXX|MusicBrainz Album Id|abc-123"})
            EXPECT_NE(frames.find(line + "\n"), std::string::npos) << line << "\n" << frames;
    }
}

TEST_F(EngineTest, TagsTravelFromWavPackAndMusepackSources) {
    const std::string png =
        fixture("cover.png", "ffmpeg -v error -f lavfi -i color=blue:s=8x8 -frames:v 1 \"$OUT\"");
    const std::string pngSize = std::to_string(readFile(png).size());
    const std::string wav = dir.file("ape-source.wav");
    ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + quote(wav) + " synth 2 sine 440"), 0);
    const std::string wv = dir.file("tagged.wv"), mpc = dir.file("tagged.mpc");
    ASSERT_EQ(run("wavpack -q -y " + quote(wav) + " -o " + quote(wv) + " && mpcenc --silent " +
                  quote(wav) + " " + quote(mpc) + " >/dev/null 2>&1"),
              0);
    // Tagged by mutagen as other taggers do: mixed-case keys, two artists in
    // one item, the track as "3/12" and the cover as a binary item.
    const std::string tagger = R"PY(
import sys
from mutagen.apev2 import APEv2, APEValue, BINARY
t = APEv2()
t['Title'] = 'Заглавие'
t['Artist'] = ['First', 'Second']
t['Album'] = 'Album'
t['Track'] = '3/12'
t['Cover Art (Front)'] = APEValue(b'cover.png\x00' + open(sys.argv[2], 'rb').read(), BINARY)
t.save(sys.argv[1])
)PY";
    // The same script tags both files, since WavPack and Musepack both carry APEv2 tags. The
    // Cyrillic title would show text read in the wrong encoding.
    for (const std::string& source : {wv, mpc})
        ASSERT_EQ(
            run("/usr/bin/python3 -c " + quote(tagger) + " " + quote(source) + " " + quote(png)),
            0);

    // The single "3/12" is taken apart into number and total, and the picture's type 3 comes from
    // the name of the cover item, which says front.
    const std::string comments = "ALBUM=Album\nARTIST=First\nARTIST=Second\nPIC 3 image/png " +
                                 pngSize +
                                 "\nTITLE=Заглавие\nTOTALTRACKS=12\nTRACKNUMBER=3\nTRACKTOTAL=12\n";
    for (const std::string& source : {wv, mpc}) {
        SCOPED_TRACE(source);
        const std::string mp3 = dir.file("from-ape.mp3");
        ASSERT_EQ(encodeAs("mp3", source, mp3, u"-b 128"), 0);
        EXPECT_EQ(mutagenFrameList(mp3),
                  "APIC|image/png|3|" + pngSize +
                      "\nTALB|Album\nTIT2|Заглавие\nTPE1|First/Second\nTRCK|3/12\n");
        for (const char* format : {"flac", "opus"}) {
            const std::string out = dir.file(std::string("from-ape.") + format);
            ASSERT_EQ(encodeAs(format, source, out, u""), 0);
            EXPECT_EQ(mutagenComments(out), comments) << format;
        }
    }
}

TEST_F(EngineTest, TagsTravelFromWavAndWmaSources) {
    const std::string png =
        fixture("cover.png", "ffmpeg -v error -f lavfi -i color=blue:s=8x8 -frames:v 1 \"$OUT\"");
    const std::string pngSize = std::to_string(readFile(png).size());
    // A broadcast WAV from an editor: INFO items and a bext chunk.
    const std::string wav = dir.file("broadcast.wav");
    // -write_bext adds the broadcast chunk, filled from the description and the originator; the
    // other fields go into the INFO list.
    ASSERT_EQ(run("ffmpeg -v error -f lavfi -i sine=440:d=1 -ac 2 -metadata title=Title "
                  "-metadata artist=Artist -metadata album=Album -write_bext 1 -metadata "
                  "description=Take -metadata originator=Recorder " +
                  quote(wav)),
              0);
    // A WMA file tagged as mutagen tags it: two artists, a counted track,
    // a picture.
    const std::string wma = dir.file("tagged.wma");
    // The picture is packed by hand as WMA stores it: one byte for the type, four for the length
    // of the data, the MIME type and an empty description in UTF-16 with closing zeros, then the
    // data.
    const std::string tagger = R"PY(
import struct, sys
from mutagen.asf import ASF, ASFByteArrayAttribute
f = ASF(sys.argv[1])
f['Title'] = 'Заглавие'
f['Author'] = ['First', 'Second']
f['WM/AlbumTitle'] = 'Album'
f['WM/TrackNumber'] = '3/12'
data = open(sys.argv[2], 'rb').read()
text = lambda s: s.encode('utf-16-le') + b'\0\0'
f['WM/Picture'] = [ASFByteArrayAttribute(
    struct.pack('<BI', 3, len(data)) + text('image/png') + text('') + data)]
f.save()
)PY";
    ASSERT_EQ(run("ffmpeg -v error -f lavfi -i sine=440:d=1 -ac 2 -c:a wmav2 " + quote(wma) +
                  " && /usr/bin/python3 -c " + quote(tagger) + " " + quote(wma) + " " + quote(png)),
              0);
    struct Row {
        std::string source;
        std::string frames;   // of the MP3 output
        std::string comments; // of the FLAC output
    } rows[] = {
        // The bext chunk's properties have no place outside WAV files.
        {wav, "TALB|Album\nTIT2|Title\nTPE1|Artist\n", "ALBUM=Album\nARTIST=Artist\nTITLE=Title\n"},
        {wma,
         "APIC|image/png|3|" + pngSize +
             "\nTALB|Album\nTIT2|Заглавие\nTPE1|First/Second\nTRCK|3/12\n",
         "ALBUM=Album\nARTIST=First\nARTIST=Second\nPIC 3 image/png " + pngSize +
             "\nTITLE=Заглавие\nTOTALTRACKS=12\nTRACKNUMBER=3\nTRACKTOTAL=12\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.source);
        const std::string mp3 = dir.file("from-source.mp3"), flac = dir.file("from-source.flac");
        ASSERT_EQ(encodeAs("mp3", r.source, mp3, u"-b 128"), 0);
        ASSERT_EQ(encodeAs("flac", r.source, flac, u""), 0);
        // Every line named.
        const std::string frames = mutagenFrameList(mp3), comments = mutagenComments(flac);
        for (const auto& [expected, got] :
             {std::pair{r.frames, frames}, std::pair{r.comments, comments}})
            for (size_t at = 0; at < expected.size();) {
                // The line is taken with its line end, so "TITLE=Title" can't match the start of a
                // longer value. This needs each expected text to end with a line end: without it
                // find would give npos, and adding 1 would make the position 0.
                const size_t end = expected.find('\n', at) + 1;
                const std::string line = expected.substr(at, end - at);
                EXPECT_NE(got.find(line), std::string::npos) << line << got;
                at = end;
            }
        EXPECT_EQ(frames.find("BEXT"), std::string::npos) << frames;
        EXPECT_EQ(comments.find("BEXT"), std::string::npos) << comments;
    }
}

TEST_F(EngineTest, WavOutputsGetInfoAndId3ChunksAndAiffSourcesGiveTheirTags) {
    const std::string flac = dir.file("tagged.flac");
    ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + quote(flac) +
                  " synth 2 sine 440 && metaflac --set-tag='TITLE=Wave title' "
                  "--set-tag=ARTIST=Someone " +
                  quote(flac)),
              0);
    // The same source converted with and without tags. The bare file shows what the encoder writes
    // by itself, so the differences between the two are the work of the tag step.
    const std::string tagged = dir.file("tagged.wav"), bare = dir.file("bare.wav");
    ASSERT_EQ(Engine::get().fileWAV(u(flac).c_str(), u(tagged).c_str(), u"", 0, 0, 1, 0, 0, 0,
                                    nullptr, 0),
              0);
    ASSERT_EQ(
        Engine::get().fileWAV(u(flac).c_str(), u(bare).c_str(), u"", 0, 0, 0, 0, 0, 0, nullptr, 0),
        0);
    EXPECT_EQ(capture("ffprobe -v error -show_entries format_tags=title,artist -of csv=p=0 " +
                      quote(tagged)),
              "Wave title,Someone\n");
    // mutagen reads the id3 chunk, while exiftool is asked for the RIFF INFO fields further down.
    // Together they show that both places hold the same values.
    EXPECT_EQ(capture("/usr/bin/python3 -c \"import sys, mutagen.wave as w; "
                      "t = w.WAVE(sys.argv[1]).tags; print(t['TIT2'], t['TPE1'])\" " +
                      quote(tagged)),
              "Wave title Someone\n");
    // The INFO chunk comes first, the ID3 chunk last, and the RIFF size
    // covers them all.
    const std::vector<uint8_t> a = readFile(tagged), b = readFile(bare);
    // Lists the chunk names from offset 12, after "RIFF", the size and "WAVE". A chunk of odd size
    // is followed by a padding byte that its size does not count: with a size of 5 the next one
    // starts 14 bytes on.
    const auto chunks = [](const std::vector<uint8_t>& f) {
        std::vector<std::string> ids;
        for (size_t at = 12; at + 8 <= f.size();) {
            ids.emplace_back(f.begin() + static_cast<ptrdiff_t>(at),
                             f.begin() + static_cast<ptrdiff_t>(at) + 4);
            const uint32_t size = f[at + 4] | f[at + 5] << 8 | f[at + 6] << 16 | f[at + 7] << 24;
            at += 8 + size + (size & 1);
        }
        return ids;
    };
    std::vector<std::string> expected = chunks(b);
    // Built from the bare file's own list, so the test holds whatever chunks the encoder writes
    // between the two added ones.
    expected.insert(expected.begin(), "LIST");
    expected.push_back("id3 ");
    EXPECT_EQ(chunks(a), expected);
    // The RIFF size leaves out the eight bytes of its own header. Had it not been raised after the
    // tags were added, readers could stop before the id3 chunk.
    EXPECT_EQ(uint64_t{a[4]} | uint64_t{a[5]} << 8 | uint64_t{a[6]} << 16 | uint64_t{a[7]} << 24,
              a.size() - 8);
    EXPECT_EQ(capture("exiftool -s3 -RIFF:Title -RIFF:Artist " + quote(tagged)),
              "Wave title\nSomeone\n");
    // With a LIST chunk put in front, the audio moves to a later offset; the samples themselves
    // must be unchanged.
    EXPECT_EQ(ffmpegDecode(tagged, "s16le"), ffmpegDecode(bare, "s16le"));

    // An AIFF source's ID3 chunk reaches an MP3 output.
    const std::string aiff = dir.file("tagged.aiff");
    ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + quote(aiff) +
                  " synth 1 sine 440 && mid3v2 -t 'Aiff title' " + quote(aiff)),
              0);
    const std::string out = dir.file("from-aiff.mp3");
    ASSERT_EQ(Engine::get().fileMP3(u(aiff).c_str(), u(out).c_str(), u"-b 128", 0, 0, 1, 0, 0, 0,
                                    nullptr, 0),
              0);
    EXPECT_EQ(capture("ffprobe -v error -show_entries format_tags=title -of csv=p=0 " + quote(out)),
              "Aiff title\n");
}

} // namespace
