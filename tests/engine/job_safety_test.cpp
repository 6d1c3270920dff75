// An encode job writes only into the file its encoder wrote and reports a
// conversion that didn't happen as one: outputs replaced by links, deleted or
// left without their tags by a failed write give 10 and touch nothing else.
// Long opens and level passes listen to Cancel.
#include "WavorinProgressSink.hpp"
#include "engine_library.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

using namespace testing_support;

namespace {

std::u16string u(const std::string& s) {
    return utf16(s);
}

// A sink that runs `action` at its first percentage above 0 (the encode has
// begun) and answers `answer` to every call; every value it hears is kept,
// the 0 % questions of a slow open or level pass too.
class ActingProgress final : public wavorin::StackProgressSink {
public:
    ActingProgress(std::function<void()> action, HRESULT answer)
        : action_(std::move(action)), answer_(answer) {}
    HRESULT ProgressCallback(double progress, uint64_t) override {
        if (progress > 0 && action_) std::exchange(action_, nullptr)();
        seen.push_back(progress);
        return answer_;
    }
    std::vector<double> seen;

private:
    std::function<void()> action_;
    HRESULT answer_;
};

// A FLAC source with a title, so that every output gets a tag step.
std::string taggedFlac() {
    return fixture("tagged.flac",
                   "sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" synth 3 sine 440 && "
                   "metaflac --set-tag=TITLE=Title --set-tag=ARTIST=Artist \"$OUT\"");
}

HRESULT encode(const std::string& format, const std::string& in, const std::string& out,
               IProgress* progress, bool transferTags = true) {
    Engine& e = Engine::get();
    const auto f = format == "mp3"    ? e.fileMP3
                   : format == "flac" ? e.fileFLAC
                   : format == "opus" ? e.fileOpus
                                      : e.fileWAV;
    return f(u(in).c_str(), u(out).c_str(), format == "mp3" ? u"-b 128" : u"", 0, 0,
             transferTags ? 1 : 0, 0, 0, 0, progress, 0);
}

const std::vector<uint8_t> kVictim = {'n', 'o', 't', ' ', 'y', 'o', 'u', 'r', 's'};

class JobSafety : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(Engine::get().handle, nullptr) << dlerror(); }
    TempDir dir;
};

TEST_F(JobSafety, AnOutputReplacedOrRemovedDuringTheEncodeIsNoConversion) {
    const std::string victim = dir.file("victim");
    struct Row {
        const char* what;
        const char* format;
        // Done to the output (in dir/sub) while the encoder writes it.
        void (*act)(const std::string& out, const std::string& victim);
        bool transferTags = true; // without, only the check after the encode can tell
    } rows[] = {
        {"a link put in its place", "mp3",
         [](const std::string& out, const std::string& v) {
             std::filesystem::rename(out, out + ".away");
             std::filesystem::create_symlink(v, out);
         }},
        {"a link put in its place", "flac",
         [](const std::string& out, const std::string& v) {
             std::filesystem::remove(out);
             std::filesystem::create_symlink(v, out);
         }},
        {"a link put in its place", "wav",
         [](const std::string& out, const std::string& v) {
             std::filesystem::remove(out);
             std::filesystem::create_symlink(v, out);
         }},
        {"another file put in its place", "opus",
         [](const std::string& out, const std::string&) {
             std::filesystem::remove(out);
             writeFile(out, {1, 2, 3});
         }},
        {"deleted", "mp3",
         [](const std::string& out, const std::string&) { std::filesystem::remove(out); }},
        {"deleted, tag transfer off", "mp3",
         [](const std::string& out, const std::string&) { std::filesystem::remove(out); }, false},
        {"a link put in its place, tag transfer off", "wav",
         [](const std::string& out, const std::string& v) {
             std::filesystem::remove(out);
             std::filesystem::create_symlink(v, out);
         },
         false},
        {"its folder deleted", "flac",
         [](const std::string& out, const std::string&) {
             std::filesystem::remove_all(std::filesystem::path(out).parent_path());
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.format) + ", " + r.what);
        writeFile(victim, kVictim);
        std::filesystem::create_directories(dir.file("sub"));
        const std::string out = dir.file("sub/out." + std::string(r.format));
        ActingProgress progress([&] { r.act(out, victim); }, 0);
        EXPECT_EQ(encode(r.format, taggedFlac(), out, &progress, r.transferTags), 10);
        EXPECT_EQ(readFile(victim), kVictim);
        std::filesystem::remove_all(dir.file("sub"));
    }
}

TEST_F(JobSafety, AnOutputNameThatIsALinkIsNotWrittenThrough) {
    const std::string victim = dir.file("victim"), out = dir.file("out.mp3");
    writeFile(victim, kVictim);
    std::filesystem::create_symlink(victim, out);
    EXPECT_EQ(encode("mp3", taggedFlac(), out, nullptr), 10);
    EXPECT_EQ(readFile(victim), kVictim);
    EXPECT_TRUE(std::filesystem::is_symlink(out));
}

// Runs one conversion in a child whose files may not grow beyond `limitKiB`
// (as on a nearly full disk, writes past it fail); returns the result code.
std::string convertWithFileLimit(const std::string& format, const std::string& in,
                                 const std::string& out, const std::string& parameters,
                                 int limitKiB) {
    // An ignored SIGXFSZ stays ignored through exec: writes fail with EFBIG.
    return capture("bash -c " +
                   quote("ulimit -f " + std::to_string(limitKiB) + "; trap '' XFSZ; exec " +
                         quote(kBin + "/../tests/wavorin-run") + " " +
                         quote(kBin + "/libWavorin.so") + " " + quote(in) + " " + quote(out) + " " +
                         quote(parameters) + " '' " + format));
}

TEST_F(JobSafety, ATagStepThatCannotWriteGivesTenAndLeavesTheAudioAsEncoded) {
    // A 1 MB picture makes the tag far larger than the 2 s of audio. At
    // 48 kHz no output resamples, so encoding twice gives the same bytes
    // (resampling to 16 bits is dithered).
    const std::string source = dir.file("big-picture.mp3");
    writeFile(source, readFile(fixture("plain48.mp3", "sox -R -n -r 48000 -c 2 -b 16 \"$OUT.wav\" "
                                                      "synth 2 sine 440 && lame --quiet -b 128 "
                                                      "\"$OUT.wav\" \"$OUT\"")));
    ASSERT_EQ(run("/usr/bin/python3 -c " +
                  quote("import os, sys\n"
                        "from mutagen.id3 import ID3, TIT2, APIC\n"
                        "t = ID3()\n"
                        "t.add(TIT2(encoding=3, text='Title'))\n"
                        "t.add(APIC(encoding=3, mime='image/png', type=3, desc='', "
                        "data=os.urandom(1 << 20)))\n"
                        "t.save(sys.argv[1])\n") +
                  " " + quote(source)),
              0);
    // FLAC without padding: the room an encoder keeps for the tags would
    // put the picture's bytes ahead of the audio, where the limit stops the
    // encode itself.
    struct Row {
        const char* format;
        const char* extension;
        const char* parameters;
    } rows[] = {{"MP3", ".mp3", "-b 128"}, {"FLAC", ".flac", "-P 0"}, {"WAV", ".wav", ""}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.format);
        const std::string out = dir.file(std::string("limited") + r.extension);
        const std::string bare = dir.file(std::string("bare") + r.extension);
        EXPECT_EQ(convertWithFileLimit(r.format, source, out, r.parameters, 768), "10\n");
        // The same conversion without tags is what the limited one left.
        const auto f = std::string(r.format) == "MP3"    ? Engine::get().fileMP3
                       : std::string(r.format) == "FLAC" ? Engine::get().fileFLAC
                                                         : Engine::get().fileWAV;
        ASSERT_EQ(f(u(source).c_str(), u(bare).c_str(), u(r.parameters).c_str(), 0, 0, 0, 0, 0, 0,
                    nullptr, 0),
                  0);
        if (std::string(r.format) == "WAV") {
            // The INFO chunk, the first of a WAV output's two tag steps, fits;
            // the ID3 chunk's step is the one that fails.
            EXPECT_EQ(ffmpegDecode(out, "s16le"), ffmpegDecode(bare, "s16le"));
            const auto made = readFile(out);
            EXPECT_EQ(std::string(made.begin() + 12, made.begin() + 16), "LIST");
            EXPECT_EQ(made.size(), readFile(bare).size() + 26) << "LIST, INFO and the title";
        } else {
            EXPECT_EQ(readFile(out), readFile(bare));
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator{}),
                  3)
            << "no temporary copy stays behind";
        std::filesystem::remove(out);
        std::filesystem::remove(bare);
    }
}

TEST_F(JobSafety, CancelDuringALongOpenEndsTheJobWithNothingWritten) {
    // Zeros named .mp3: the open reads a few megabytes before it gives up,
    // long enough for the sink to be asked.
    const std::string zeros = dir.file("zeros.mp3");
    writeFile(zeros, {});
    std::filesystem::resize_file(zeros, 300ull << 20);
    const std::string out = dir.file("out.wav");
    ActingProgress progress(nullptr, 1);
    EXPECT_EQ(encode("wav", zeros, out, &progress), 0);
    EXPECT_EQ(progress.seen, std::vector<double>{0}) << "asked once, with 0 %";
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(JobSafety, CancelDuringTheLevelPassEndsTheJobWithNothingWritten) {
    // Ten minutes of FLAC: quick to open (its length is in its header), long
    // enough to measure for the sink to be asked.
    const std::string longSource =
        fixture("long.flac", "ffmpeg -v error -f lavfi -i anullsrc=r=44100:cl=stereo -t 600 "
                             "-c:a flac -compression_level 0 \"$OUT\"");
    const std::string out = dir.file("out.wav");
    ActingProgress progress(nullptr, 1);
    EXPECT_EQ(Engine::get().fileWAV(u(longSource).c_str(), u(out).c_str(), u"", 0, 0, 1, 0, 0, 1.0,
                                    &progress, 0),
              0);
    EXPECT_EQ(progress.seen, std::vector<double>{0}) << "asked once, with 0 %";
    EXPECT_FALSE(std::filesystem::exists(out));
}

} // namespace
