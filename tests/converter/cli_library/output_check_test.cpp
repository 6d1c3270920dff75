// Outputs made by klangor-cli checked whole, then damaged copies of them
// (cut short, a flipped byte, other tags) that the check must refuse.
#include "library/output_check.hpp"

#include "bass.h"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace testing_support;
using namespace klangor::cli;

namespace {

// Odd lengths, so no encoder's frame size divides them. 44.1 and 22.05 kHz
// go through the resampler on their way to MP3 and Opus (48 kHz), the six
// channels through the downmix to the lossy formats' two.
struct Source {
    const char* name;
    const char* command;
    bool tagged;
};
const Source kSources[] = {
    {"s44.flac",
     "ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=44100:duration=1.2345"
     " -ac 2 -metadata title='Tëst Title' -metadata artist=Somebody"
     " -metadata album='An Album' -metadata track=3/12 \"$OUT\"",
     true},
    {"m48.flac",
     "ffmpeg -v error -f lavfi -i anoisesrc=sample_rate=48000:duration=0.7771:amplitude=0.3"
     " -ac 1 -sample_fmt s32 -metadata title=Noise -metadata artist=Other"
     " -metadata track=07 \"$OUT\"",
     true},
    {"six.wav",
     "sox -R -n -r 22050 -c 6 \"$OUT\" synth 0.6543 sine 300 sine 400 sine 500 sine 60 sine 600"
     " sine 700 vol 0.5",
     false},
    // Short enough for Vorbis to put all its audio on one page.
    {"tiny.wav", "sox -R -n -r 44100 -c 1 \"$OUT\" synth 0.0503 pinknoise gain -8", false},
};

struct Format {
    const char* option;
    const char* extension;
};
const Format kFormats[] = {{"mp3", "mp3"},   {"flac", "flac"}, {"wav", "wav"},
                           {"opus", "opus"}, {"ogg", "ogg"},   {"aac", "m4a"}};

std::string stem(const std::string& name) {
    return name.substr(0, name.find('.'));
}

// Every source converted to every format once for the test program.
class OutputCheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        initAudioLayer();
        dir_ = std::make_unique<TempDir>();
        for (const Source& s : kSources) {
            const std::string path = dir_->file(s.name);
            ASSERT_EQ(run("OUT=" + quote(path) + "; " + s.command), 0) << s.command;
        }
        for (const Format& f : kFormats) {
            std::string command = std::string(KLANGOR_BIN_DIR) + "/klangor-cli -q -f " + f.option +
                                  " -o " + quote(dir_->file(f.option));
            for (const Source& s : kSources)
                command.append(" ").append(quote(dir_->file(s.name)));
            ASSERT_EQ(run(command), 0) << command;
        }
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static std::string source(const Source& s) { return dir_->file(s.name); }
    static std::string output(const Format& f, const Source& s) {
        return dir_->file(std::string(f.option) + "/" + stem(s.name) + "." + f.extension);
    }
    // A copy of an output to damage.
    static std::string copy(const Format& f, const Source& s, const std::string& name) {
        const std::string to = dir_->file(name + "." + f.extension);
        fs::copy_file(output(f, s), to, fs::copy_options::overwrite_existing);
        return to;
    }

    static std::unique_ptr<TempDir> dir_;
};

std::unique_ptr<TempDir> OutputCheckTest::dir_;

TEST_F(OutputCheckTest, CleanOutputsPassWithTheirSourcesTags) {
    for (const Format& f : kFormats)
        for (const Source& s : kSources) {
            SCOPED_TRACE(std::string(f.option) + " of " + s.name);
            const TagFields fields = ReadTagFields(source(s));
            ASSERT_EQ(fields.contains("title"), s.tagged);
            for (const bool whole : {true, false}) {
                const OutputCheck check = CheckOutput(source(s), output(f, s), whole, fields);
                EXPECT_TRUE(check.ok) << check.problem;
                EXPECT_EQ(check.problem, "");
            }
        }
}

// A file cut at 60% decodes short of the source. Where the container states
// its length up front (WAV's data size, FLAC's STREAMINFO, the MP3 info
// frame) the cut shows without the source too. An Ogg file's length is its
// last whole page's, so a cut Vorbis file is whole by itself; the Opus
// encoder's pages hold a second each, so 60% of this one keeps no audio
// page; a cut M4A has lost its index at the end. Neither opens.
TEST_F(OutputCheckTest, TruncatedOutputsFail) {
    struct Case {
        const Format& format;
        const char* wholeProblem;  // how the problem starts, compared with the source
        const char* statedProblem; // and by itself; nullptr when it passes
    };
    const Case cases[] = {
        {kFormats[0], "decodes to ", "the container claims "},
        {kFormats[1], "decodes to ", "the container claims "},
        {kFormats[2], "decodes to ", "the container claims "},
        {kFormats[3], "can't be decoded", "can't be decoded"},
        {kFormats[4], "decodes to ", nullptr},
        {kFormats[5], "can't be decoded", "can't be decoded"},
    };
    const Source& s = kSources[0];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format.option);
        const std::string cut = copy(c.format, s, "cut");
        fs::resize_file(cut, fs::file_size(cut) * 6 / 10);

        const OutputCheck whole = CheckOutput(source(s), cut, true, {});
        EXPECT_FALSE(whole.ok);
        EXPECT_EQ(whole.problem.rfind(c.wholeProblem, 0), 0u) << whole.problem;

        const OutputCheck alone = CheckOutput(source(s), cut, false, {});
        if (c.statedProblem) {
            EXPECT_FALSE(alone.ok);
            EXPECT_EQ(alone.problem.rfind(c.statedProblem, 0), 0u) << alone.problem;
        } else {
            EXPECT_TRUE(alone.ok) << alone.problem;
        }
    }
}

TEST_F(OutputCheckTest, ShortfallNamesBothCounts) {
    const std::string cut = copy(kFormats[2], kSources[0], "short");
    fs::resize_file(cut, fs::file_size(cut) * 3 / 4);
    const OutputCheck check = CheckOutput(source(kSources[0]), cut, true, {});
    EXPECT_EQ(check.problem, "decodes to " + std::to_string(ffmpegSampleCount(cut)) + " of " +
                                 std::to_string(ffmpegSampleCount(source(kSources[0]))) +
                                 " samples");
}

TEST_F(OutputCheckTest, FlippedFlacBytesFailTheMd5) {
    struct Case {
        const char* name;
        bool inStreamInfo; // the stored MD5 itself, else an audio byte mid-file
    };
    for (const Case c : {Case{"audio", false}, Case{"streaminfo", true}}) {
        SCOPED_TRACE(c.name);
        const std::string path = copy(kFormats[1], kSources[0], c.name);
        std::vector<uint8_t> bytes = readFile(path);
        ASSERT_GT(bytes.size(), 1000u);
        // "fLaC", the block header, then STREAMINFO, whose MD5 is its last 16 bytes.
        bytes[c.inStreamInfo ? 4 + 4 + 18 + 3 : bytes.size() / 2] ^= 0x10;
        writeFile(path, bytes);
        const OutputCheck check = CheckOutput(source(kSources[0]), path, true, {});
        EXPECT_FALSE(check.ok);
        EXPECT_EQ(check.problem, "FLAC MD5 mismatch");
    }
}

// The source's fields against what each format's output holds; WAV holds
// all four too, in its INFO list (INAM, IART, IPRD, ITRK) and its id3 chunk.
TEST_F(OutputCheckTest, TagsThatDifferFail) {
    struct Case {
        const char* key;
        const char* sourceValue;
        const char* problem; // nullptr: the values agree
    };
    const Case cases[] = {
        {"title", "Another Title", "tag title reads back as 'Tëst Title'"},
        {"artist", "somebody", "tag artist reads back as 'Somebody'"},
        {"album", "An Album ", "tag album reads back as 'An Album'"},
        {"tracknumber", "4", "tag tracknumber reads back as '3'"},
        {"tracknumber", "03", nullptr},
        {"tracknumber", "3/10", nullptr},
    };
    const Source& s = kSources[0];
    for (const Format& f : kFormats)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(f.option) + " " + c.key + "=" + c.sourceValue);
            TagFields fields = ReadTagFields(source(s));
            fields[c.key] = c.sourceValue;
            const OutputCheck check = CheckOutput(source(s), output(f, s), true, fields);
            EXPECT_EQ(check.ok, c.problem == nullptr);
            EXPECT_EQ(check.problem, c.problem ? c.problem : "");
        }
}

TEST_F(OutputCheckTest, AFieldTheOutputLacksFails) {
    // The second source has no album.
    TagFields fields = ReadTagFields(source(kSources[1]));
    ASSERT_FALSE(fields.contains("album"));
    fields["album"] = "Missing";
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.option);
        const OutputCheck check =
            CheckOutput(source(kSources[1]), output(f, kSources[1]), true, fields);
        EXPECT_EQ(check.problem, "tag album is missing");
    }
}

TEST_F(OutputCheckTest, WhatIsNoAudioCannotBeDecoded) {
    const std::string path = dir_->file("noise.mp3");
    writeFile(path, std::vector<uint8_t>(4096, 0));
    const OutputCheck check = CheckOutput(source(kSources[0]), path, true, {});
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.problem, "can't be decoded");
}

} // namespace
