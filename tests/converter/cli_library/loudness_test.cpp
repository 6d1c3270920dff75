// Loudness measured against FFmpeg's EBU R128 meter, the engine's Normalize
// value worked out from it and applied by the engine, and ReplayGain tags
// read back with mutagen.
#include "library/loudness.hpp"

#include "../../engine/engine_library.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <sstream>

using namespace testing_support;
using klangor::OutputFormat;
using klangor::WavorinExport;
using namespace klangor::cli;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

double dB(double linear) {
    return 20 * std::log10(linear);
}

// FFmpeg's summary: integrated loudness (LUFS; its floor, -70, for
// silence) and the true and sample peaks (dBFS).
struct Meter {
    double integrated = kInf, truePeak = kInf, samplePeak = kInf;
};

double numberAfter(const std::string& text, const std::string& heading, const std::string& label) {
    const size_t at = text.find(heading);
    if (at == std::string::npos) return kInf;
    const size_t value = text.find(label, at);
    if (value == std::string::npos) return kInf;
    return std::strtod(text.c_str() + value + label.size(), nullptr);
}

constexpr const char* kMeterFilter = "ebur128=peak=true+sample";

// `arguments`: the inputs and the filters that end in kMeterFilter.
Meter ffmpegMeter(const std::string& arguments) {
    const std::string out =
        capture("ffmpeg -nostats -hide_banner " + arguments + " -f null - 2>&1");
    // The last summary: a filter graph that FFmpeg configures twice prints
    // an empty one first.
    const size_t summary = out.rfind("Summary:");
    const std::string tail = summary == std::string::npos ? "" : out.substr(summary);
    return {numberAfter(tail, "Integrated loudness:", "I:"),
            numberAfter(tail, "True peak:", "Peak:"), numberAfter(tail, "Sample peak:", "Peak:")};
}

Meter ffmpegMeterOf(const std::string& path) {
    return ffmpegMeter("-i " + quote(path) + " -af " + kMeterFilter);
}

// Sources of known make. The spike: a quiet tone with a 5 ms burst near
// full scale, too peaky to reach -18 LUFS under the -1 dBTP ceiling.
const std::string& pink() {
    static const std::string p =
        fixture("pink.wav", "sox -R -n -r 48000 -c 2 -b 24 \"$OUT\" synth 8 pinknoise vol 0.1");
    return p;
}
const std::string& loudSine() {
    static const std::string p =
        fixture("sine.flac", "sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" synth 8 sine 997 vol 0.316");
    return p;
}
const std::string& monoPink() {
    static const std::string p =
        fixture("mono.wav", "sox -R -n -r 44100 -c 1 -b 16 \"$OUT\" synth 6 pinknoise vol 0.3");
    return p;
}
const std::string& spike() {
    static const std::string p = fixture(
        "spike.wav", "sox -R -m -v 1 \"|sox -R -n -r 48000 -c 2 -p synth 8 sine 1000 vol 0.02\" "
                     "-v 1 \"|sox -R -n -r 48000 -c 2 -p synth 0.005 sine 3000 vol 0.9 pad 4 0\" "
                     "-b 24 \"$OUT\"");
    return p;
}
const std::string& sixChannels() {
    static const std::string p = fixture("six.wav", kSixTonesCommand);
    return p;
}
const std::string& mp3Pink() {
    static const std::string p =
        fixture("pink.mp3", "sox -R -n -r 44100 -c 2 -b 16 -t wav - synth 8 pinknoise vol 0.2 | "
                            "ffmpeg -v error -i - -c:a libmp3lame -b:a 192k \"$OUT\"");
    return p;
}

class LoudnessMeasure : public ::testing::Test {
protected:
    void SetUp() override { initAudioLayer(); }
};

struct Source {
    std::string name;
    const std::string& (*path)();
};

class LoudnessMeasureSources : public LoudnessMeasure,
                               public ::testing::WithParamInterface<Source> {};

// Stereo at two rates, mono (counted once), 5.1 (the LFE left out, the
// surrounds weighted) and a decoded MP3 agree with FFmpeg's meter.
TEST_P(LoudnessMeasureSources, AgreesWithFFmpeg) {
    const std::string& path = GetParam().path();
    const LoudnessResult measured = MeasureLoudness(path);
    ASSERT_TRUE(measured.ok) << measured.problem;
    ASSERT_TRUE(measured.loudness.hasLoudness());
    const Meter reference = ffmpegMeterOf(path);
    ASSERT_TRUE(std::isfinite(reference.integrated));
    EXPECT_NEAR(measured.loudness.integrated, reference.integrated, 0.1);
    EXPECT_NEAR(dB(measured.loudness.truePeak), reference.truePeak, 0.1);
    EXPECT_NEAR(dB(measured.loudness.samplePeak), reference.samplePeak, 0.1);
    EXPECT_GE(measured.loudness.truePeak, measured.loudness.samplePeak);
}

INSTANTIATE_TEST_SUITE_P(, LoudnessMeasureSources,
                         ::testing::Values(Source{"pink_stereo_48k", pink},
                                           Source{"sine_stereo_44k", loudSine},
                                           Source{"pink_mono", monoPink},
                                           Source{"tones_5_1", sixChannels},
                                           Source{"pink_mp3", mp3Pink}),
                         NameFromField{});

TEST_F(LoudnessMeasure, SilenceAndShortSoundsHaveNoLoudnessAndBadFilesFail) {
    TempDir dir;
    const std::string silence = dir.file("silence.wav"), blip = dir.file("blip.wav");
    ASSERT_EQ(run("sox -n -r 44100 -c 2 -b 16 " + quote(silence) + " trim 0 3"), 0);
    ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + quote(blip) + " synth 0.2 sine 1000"), 0);
    for (const std::string& path : {silence, blip}) {
        const LoudnessResult r = MeasureLoudness(path);
        ASSERT_TRUE(r.ok) << path << ": " << r.problem;
        EXPECT_FALSE(r.loudness.hasLoudness()) << path;
        EXPECT_FALSE(ReplayGainOf(r.loudness)) << path;
        EXPECT_EQ(NormalizeValue(r.loudness, -18, WavorinExport::GetFileWAV), 0.0) << path;
    }
    // The blip's peaks are measured all the same.
    EXPECT_NEAR(dB(MeasureLoudness(blip).loudness.samplePeak), ffmpegMeterOf(blip).samplePeak, 0.1);

    writeFile(dir.file("noise.wav"), {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
    for (const std::string& path : {dir.file("noise.wav"), dir.file("missing.flac")}) {
        const LoudnessResult r = MeasureLoudness(path);
        EXPECT_FALSE(r.ok) << path;
        EXPECT_FALSE(r.problem.empty()) << path;
    }
}

// The album is the gated loudness of its tracks played one after another,
// with the loudest peaks; each track keeps its own measure.
TEST_F(LoudnessMeasure, AlbumIsTheTracksTogether) {
    TempDir dir;
    const std::string quiet = dir.file("quiet.wav"), loud = dir.file("loud.wav");
    ASSERT_EQ(run("sox -R -n -r 48000 -c 2 -b 24 " + quote(quiet) + " synth 6 pinknoise vol 0.2"),
              0);
    ASSERT_EQ(run("sox -R -n -r 48000 -c 2 -b 24 " + quote(loud) + " synth 6 pinknoise vol 0.4"),
              0);
    const AlbumResult album = MeasureAlbum({quiet, loud});
    ASSERT_TRUE(album.ok) << album.problem;
    ASSERT_EQ(album.tracks.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const LoudnessResult alone = MeasureLoudness(i == 0 ? quiet : loud);
        EXPECT_DOUBLE_EQ(album.tracks[i].integrated, alone.loudness.integrated);
        EXPECT_DOUBLE_EQ(album.tracks[i].truePeak, alone.loudness.truePeak);
    }
    const Meter together = ffmpegMeter(
        "-i " + quote(quiet) + " -i " + quote(loud) + " -filter_complex " +
        quote(std::string("[0:a][1:a]concat=n=2:v=0:a=1,") + kMeterFilter + "[a]") + " -map '[a]'");
    EXPECT_NEAR(album.album.integrated, together.integrated, 0.1);
    EXPECT_NEAR(dB(album.album.truePeak), together.truePeak, 0.1);
    EXPECT_DOUBLE_EQ(album.album.samplePeak,
                     std::max(album.tracks[0].samplePeak, album.tracks[1].samplePeak));
    // Louder than the average of the tracks' loudness: energies add.
    EXPECT_GT(album.album.integrated,
              (album.tracks[0].integrated + album.tracks[1].integrated) / 2 + 0.5);

    const AlbumResult broken = MeasureAlbum({quiet, dir.file("missing.wav")});
    EXPECT_FALSE(broken.ok);
    EXPECT_NE(broken.problem.find("missing.wav"), std::string::npos) << broken.problem;
}

// The Normalize value: gain to the target, held so that the true peak
// stays at or below -1 dBTP, times the peak the engine will measure.
TEST(LoudnessGain, NormalizeValueTable) {
    struct Case {
        const char* name;
        double integrated, truePeakDb, samplePeakDb, target;
        WavorinExport factory; // the engine object: 16-bit or float decoding
        double expectedGainDb; // NaN: no gain
        double expectedNormalize;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        // -30 to -18: +12 dB, the true peak -20 dBTP ends at -8.
        {"up", -30, -20, -20.5, -18, WavorinExport::GetFileFLAC, 12,
         std::pow(10, (12 - 20.5) / 20)},
        // -10 to -18: -8 dB.
        {"down", -10, -2, -2, -18, WavorinExport::GetFileWAV, -8, std::pow(10, (-8 - 2.0) / 20)},
        // Wants +10 dB, the true peak -3 dBTP allows +2 only.
        {"capped", -28, -3, -3.2, -18, WavorinExport::GetFileFLAC, 2, std::pow(10, (2 - 3.2) / 20)},
        // Exactly at the ceiling.
        {"at ceiling", -19, -2, -2.5, -18, WavorinExport::GetFileFLAC, 1,
         std::pow(10, (1 - 2.5) / 20)},
        // A source over full scale (a loud MP3 decoded as floats): objects
        // fed 16-bit samples see a peak of 1.0, those fed floats the real
        // one; AAC goes either way, by its route.
        {"over full scale, MP3", -8, 1.5, 1.0, -14, WavorinExport::GetFileMP3, -6,
         std::pow(10, -6.0 / 20)},
        {"over full scale, FLAC", -8, 1.5, 1.0, -14, WavorinExport::GetFileFLAC, -6,
         std::pow(10, (-6 + 1.0) / 20)},
        {"over full scale, AAC add-on", -8, 1.5, 1.0, -14, WavorinExport::GetFileAAC, -6,
         std::pow(10, -6.0 / 20)},
        {"over full scale, AAC by faac", -8, 1.5, 1.0, -14, WavorinExport::GetFileCommandLine, -6,
         std::pow(10, (-6 + 1.0) / 20)},
        {"silence", -kInf, -kInf, -kInf, -18, WavorinExport::GetFileFLAC, nan, 0},
        {"too short", -kInf, -1, -1, -18, WavorinExport::GetFileFLAC, nan, 0},
    };
    for (const Case& c : cases) {
        Loudness l;
        l.integrated = c.integrated;
        l.truePeak = std::pow(10, c.truePeakDb / 20);
        l.samplePeak = std::pow(10, c.samplePeakDb / 20);
        const std::optional<double> gain = GainToLoudness(l, c.target);
        if (std::isnan(c.expectedGainDb)) {
            EXPECT_FALSE(gain) << c.name;
        } else {
            ASSERT_TRUE(gain) << c.name;
            EXPECT_NEAR(*gain, c.expectedGainDb, 1e-9) << c.name;
            EXPECT_LE(*gain + c.truePeakDb, -1 + 1e-9) << c.name;
        }
        EXPECT_NEAR(NormalizeValue(l, c.target, c.factory), c.expectedNormalize, 1e-9) << c.name;
    }
}

TEST(LoudnessGain, ReplayGainIsAgainstMinus18Lufs) {
    Loudness l;
    l.integrated = -23.5;
    l.truePeak = 0.75;
    l.samplePeak = 0.7;
    const std::optional<ReplayGain> rg = ReplayGainOf(l);
    ASSERT_TRUE(rg);
    EXPECT_DOUBLE_EQ(rg->gainDb, 5.5);
    EXPECT_DOUBLE_EQ(rg->peak, 0.75);
}

// The engine applies the Normalize value: the outputs land on the target,
// or under it with the true peak at the ceiling when the source is peaky.
TEST_F(LoudnessMeasure, TheEngineBringsSourcesToTheTarget) {
    const Engine& engine = Engine::get();
    ASSERT_NE(engine.fileWAV, nullptr) << dlerror();
    ASSERT_NE(engine.fileFLAC, nullptr);
    TempDir dir;
    struct Case {
        const char* name;
        const std::string& source;
        bool flac;
    };
    const Case cases[] = {
        {"quiet to wav", pink(), false},    {"quiet to flac", pink(), true},
        {"loud to wav", loudSine(), false}, {"loud to flac", loudSine(), true},
        {"peaky to wav", spike(), false},
    };
    for (const Case& c : cases) {
        const LoudnessResult source = MeasureLoudness(c.source);
        ASSERT_TRUE(source.ok) << c.name << ": " << source.problem;
        const std::optional<double> gain = GainToLoudness(source.loudness, -18);
        ASSERT_TRUE(gain) << c.name;
        const double normalize = NormalizeValue(
            source.loudness, -18, c.flac ? WavorinExport::FileFLAC : WavorinExport::FileWAV);
        const std::string output = dir.file(std::string(c.name) + (c.flac ? ".flac" : ".wav"));
        const std::u16string in = utf16(c.source), out = utf16(output);
        const auto encode = c.flac ? engine.fileFLAC : engine.fileWAV;
        ASSERT_EQ(encode(in.c_str(), out.c_str(), u"", 0, 0, 1, 0.0, 0.0, normalize, nullptr, 0), 0)
            << c.name;
        const Meter m = ffmpegMeterOf(output);
        const double expected = source.loudness.integrated + *gain;
        EXPECT_NEAR(m.integrated, expected, 0.5) << c.name;
        EXPECT_LE(m.truePeak, -1 + 0.1) << c.name;
        if (std::string(c.name).starts_with("peaky")) {
            EXPECT_LT(expected, -18 - 3) << "the ceiling holds it back";
            EXPECT_NEAR(m.truePeak, -1, 0.15) << "... as far as it allows";
        } else {
            EXPECT_NEAR(m.integrated, -18, 0.5) << c.name;
        }
    }
}

// The fields of a file as mutagen reads them: lower-case names without
// ID3v2's "TXXX:" or MP4's freeform prefix, MP4's and ID3v2's title as "title".
std::map<std::string, std::string> mutagenFields(const std::string& path) {
    static const char* const kScript =
        "import sys, mutagen\n"
        "f = mutagen.File(sys.argv[1])\n"
        "for k, v in (f.tags.items() if f.tags else []):\n"
        "    k = k.lower()\n"
        "    for p in ('txxx:', '----:com.apple.itunes:'):\n"
        "        k = k[len(p):] if k.startswith(p) else k\n"
        "    k = {'tit2': 'title', '\\xa9nam': 'title'}.get(k, k)\n"
        "    v = v if isinstance(v, list) else [v]\n"
        "    v = [bytes(x).decode() if hasattr(x, 'dataformat') else str(x) for x in v]\n"
        "    print(k + '=' + v[0])\n";
    std::istringstream lines(capture("/usr/bin/python3 -c " + quote(kScript) + " " + quote(path)));
    std::map<std::string, std::string> fields;
    for (std::string line; std::getline(lines, line);)
        if (const size_t eq = line.find('='); eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    return fields;
}

// ReplayGain fields into klangor-cli outputs: the track's from its own
// measure (checked against FFmpeg's), the album's as given; Opus files get
// R128 gains only. The title the output already had stays.
TEST_F(LoudnessMeasure, ReplayGainTagsAreWrittenUnderEachFormatsNames) {
    TempDir dir;
    const std::string source = dir.file("source.flac");
    ASSERT_EQ(run("ffmpeg -v error -i " + quote(pink()) +
                  " -metadata title=Kept -c:a flac -sample_fmt s16 " + quote(source)),
              0);
    const ReplayGain album{-4.25, 0.5};
    struct Case {
        const char* format;
        const char* extension;
        OutputFormat output;
    };
    for (const Case& c :
         {Case{"mp3", ".mp3", OutputFormat::MP3}, Case{"flac", ".flac", OutputFormat::FLAC},
          Case{"opus", ".opus", OutputFormat::Opus}, Case{"aac", ".m4a", OutputFormat::Mp4Aac}}) {
        SCOPED_TRACE(c.format);
        const std::string folder = dir.file(c.format), output = folder + "/source" + c.extension;
        ASSERT_EQ(run(quote(kBin + "/klangor-cli") + " -q --format " + c.format + " " +
                      quote(source) + " -o " + quote(folder)),
                  0);
        const LoudnessResult measured = MeasureLoudness(output);
        ASSERT_TRUE(measured.ok) << measured.problem;
        const std::optional<ReplayGain> track = ReplayGainOf(measured.loudness);
        ASSERT_TRUE(track);
        const TagResult written = WriteReplayGain(output, c.output, *track, album);
        ASSERT_TRUE(written.ok) << written.problem;

        const Meter m = ffmpegMeterOf(output);
        const auto fields = mutagenFields(output);
        EXPECT_EQ(fields.count("title") ? fields.at("title") : "", "Kept");
        if (c.output == OutputFormat::Opus) {
            EXPECT_FALSE(fields.count("replaygain_track_gain"));
            EXPECT_FALSE(fields.count("replaygain_album_peak"));
            ASSERT_TRUE(fields.count("r128_track_gain"));
            EXPECT_NEAR(std::stod(fields.at("r128_track_gain")) / 256, -23 - m.integrated, 0.1);
            EXPECT_EQ(fields.count("r128_album_gain") ? fields.at("r128_album_gain") : "",
                      "-2368"); // (-4.25 - 5) * 256
            continue;
        }
        ASSERT_TRUE(fields.count("replaygain_track_gain") && fields.count("replaygain_track_peak"));
        const std::string& gain = fields.at("replaygain_track_gain");
        EXPECT_TRUE(gain.ends_with(" dB")) << gain;
        EXPECT_NEAR(std::stod(gain), -18 - m.integrated, 0.1);
        EXPECT_NEAR(dB(std::stod(fields.at("replaygain_track_peak"))), m.truePeak, 0.1);
        EXPECT_EQ(fields.count("replaygain_album_gain") ? fields.at("replaygain_album_gain") : "",
                  "-4.25 dB");
        EXPECT_EQ(fields.count("replaygain_album_peak") ? fields.at("replaygain_album_peak") : "",
                  "0.500000");
        EXPECT_FALSE(fields.count("r128_track_gain"));
    }

    // Writing again replaces the track's values; without an album, the
    // album's stay as they were.
    const std::string flac = dir.file("flac") + "/source.flac";
    ASSERT_TRUE(WriteReplayGain(flac, OutputFormat::FLAC, {-1.5, 0.25}, std::nullopt).ok);
    const auto rewritten = mutagenFields(flac);
    EXPECT_EQ(rewritten.count("replaygain_track_gain") ? rewritten.at("replaygain_track_gain") : "",
              "-1.50 dB");
    EXPECT_EQ(rewritten.count("replaygain_album_gain") ? rewritten.at("replaygain_album_gain") : "",
              "-4.25 dB");
    EXPECT_EQ(capture("/usr/bin/python3 -c " +
                      quote("import sys, mutagen; "
                            "print(len(mutagen.File(sys.argv[1]).tags['replaygain_track_gain']))") +
                      " " + quote(flac)),
              "1\n")
        << "replaced, not added beside the old value";

    const TagResult missing =
        WriteReplayGain(dir.file("missing.mp3"), OutputFormat::MP3, {1, 0.5}, std::nullopt);
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.problem.empty());
}

} // namespace
