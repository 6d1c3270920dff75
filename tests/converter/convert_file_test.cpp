// One conversion through the bound engine: reserved unique names, results,
// cancelling, and what stays behind.
#include "binding/encoder_library.hpp"
#include "driver/aac_encoders.hpp"
#include "driver/convert_file.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

using namespace klangor;
using namespace testing_support;

namespace {

// One second of a 440 Hz sine, 16-bit stereo at 44.1 kHz; -R keeps sox's random numbers, and so
// its output, the same from run to run.
std::string tone() {
    return fixture("tone.wav", "sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" synth 1 sine 440");
}

// XDG_DATA_HOME pointed elsewhere for as long as the object lives.
class DataHome {
public:
    explicit DataHome(const std::string& folder) {
        // Copied into a string before setenv runs, because the pointer getenv returns may not
        // survive the change.
        if (const char* saved = std::getenv("XDG_DATA_HOME")) saved_ = saved;
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    ~DataHome() {
        // Unset and set to an empty string are different states, so a variable that was absent is
        // removed again rather than left empty.
        if (saved_)
            ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    // A copy would put the variable back a second time, at the end of its own life.
    DataHome(const DataHome&) = delete;
    DataHome& operator=(const DataHome&) = delete;

private:
    std::optional<std::string> saved_;
};

// A stand-in for faac or qaac: it takes every sample it is sent and writes
// its own name into the file after "-o" (the seventh argument of both
// command lines).
void standIn(const std::string& path, const char* name) {
    // cat drains standard input, so the sending side does not hit a closed pipe. Counting for
    // faac: -b 256 -q 1000 - -o FILE makes FILE $7, and qaac's --abr 256 --quality 2 - -o FILE
    // does the same. printf adds no line end, so the tests can compare the whole file with the
    // bare name.
    const std::string script =
        std::string("#!/bin/sh\ncat >/dev/null\nprintf ") + name + " > \"$7\"\n";
    writeFile(path, std::vector<uint8_t>(script.begin(), script.end()));
    ::chmod(path.c_str(), 0755);
}

std::string text(const std::string& path) {
    const std::vector<uint8_t> bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Counts direct entries only: a subfolder is one, whatever it holds.
size_t filesIn(const TempDir& dir) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir.path()),
                                             std::filesystem::directory_iterator()));
}

TEST(ConvertFile, WithoutTheEngineOrAFormatNothingIsWritten) {
    TempDir dir;
    ConverterSettings s;
    s.SelectFormat(2);
    // Holds only while no engine is loaded, which is why the tests that load one free it at their
    // end.
    ASSERT_FALSE(Encoders().bound);
    ConvertOutcome o = ConvertFile(s, tone(), dir.file("out.flac"));
    EXPECT_TRUE(o.engineMissing);
    EXPECT_NE(o.result, 0);
    // -1 means no format. The result is then E_INVALIDARG, even though the engine is still missing
    // too; the cast is needed because the constant does not fit a positive int32_t.
    s.SelectFormat(-1);
    o = ConvertFile(s, tone(), dir.file("out.flac"));
    EXPECT_EQ(o.result, static_cast<int32_t>(0x80070057));
    EXPECT_EQ(filesIn(dir), 0u);
}

TEST(ConvertFile, UniqueReservedNamesFailuresAndCancelLeaveNothingHalfMade) {
    ASSERT_TRUE(LoadEncoderLibrary(std::string(KLANGOR_BIN_DIR) + "/libWavorin.so"));
    TempDir dir;
    ConverterSettings s;
    s.SelectFormat(2); // FLAC
    const std::string out = dir.file("sub/out.flac");
    ConvertOutcome o = ConvertFile(s, tone(), out);
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.finalOutput, out) << "missing folders are made";
    // The same target again: the first file is kept and the number goes before the extension.
    o = ConvertFile(s, tone(), out);
    EXPECT_EQ(o.finalOutput, dir.file("sub/out (1).flac"));
    EXPECT_EQ(capture("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " +
                      quote(o.finalOutput)),
              "flac\n");

    // Parallel jobs aimed at one name each get their own.
    std::vector<ConvertOutcome> outcomes(3);
    std::vector<std::thread> jobs;
    // Each thread writes only its own element, and the vector already has its full size, so the
    // references stay valid until the joins.
    for (auto& outcome : outcomes)
        jobs.emplace_back([&] { outcome = ConvertFile(s, tone(), dir.file("same.flac")); });
    for (auto& j : jobs)
        j.join();
    // A set drops duplicates, so a size of 3 means that no two jobs were given the same name.
    std::set<std::string> names;
    for (const auto& outcome : outcomes) {
        EXPECT_EQ(outcome.result, 0);
        names.insert(outcome.finalOutput);
    }
    EXPECT_EQ(names.size(), 3u);

    // A missing source, and a cancelled job: their reserved names are gone.
    const size_t before = filesIn(dir);
    o = ConvertFile(s, dir.file("missing.wav"), dir.file("failed.flac"));
    EXPECT_EQ(o.result, 9);
    EXPECT_TRUE(o.finalOutput.empty());
    // Returning true from the progress callback asks for the cancel.
    o = ConvertFile(s, tone(), dir.file("cancelled.flac"), [](double) { return true; });
    EXPECT_TRUE(o.cancelled);
    EXPECT_TRUE(o.finalOutput.empty());
    EXPECT_EQ(filesIn(dir), before);
    // A sink that throws stops the encode; the exception comes out after it.
    EXPECT_THROW(ConvertFile(s, tone(), dir.file("thrown.flac"),
                             [](double) -> bool { throw std::runtime_error("sink"); }),
                 std::runtime_error);
    EXPECT_EQ(filesIn(dir), before);
    EXPECT_TRUE(FreeEncoderLibrary());
}

TEST(ConvertFile, OutsideEncodersAreLookedForInTheUserFolderFirst) {
    TempDir dir;
    // Declared after dir and so destroyed before it: the variable is restored while the folder
    // still exists.
    const DataHome home(dir.file("data"));
    EXPECT_EQ(EncoderFolders(),
              (std::vector<std::string>{dir.file("data") + "/Vostrel/Klangor/Encoders/",
                                        EncodersFolder()}));
    ASSERT_TRUE(MakeEncodersFolder(UserEncodersFolder()));
    ASSERT_FALSE(FindAacEncoders({EncodersFolder()}).faac.usable)
        << "nothing beside the test program may compete";
    // Both are on offer, so the text in the output tells which one ran.
    standIn(UserEncodersFolder() + "faac", "faac");
    standIn(UserEncodersFolder() + "qaac", "qaac");

    ASSERT_TRUE(LoadEncoderLibrary(std::string(KLANGOR_BIN_DIR) + "/libWavorin.so"));
    ConverterSettings s;
    s.SelectFormat(5); // MP4/AAC
    s.transferTags = false;
    ConvertOutcome o = ConvertFile(s, tone(), dir.file("out.m4a"));
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.finalOutput, dir.file("out.m4a"));
    EXPECT_EQ(text(o.finalOutput), "faac");
    EXPECT_EQ(o.problem, "");

    // A faac others could swap is passed over, and said why; qaac runs.
    ::chmod((UserEncodersFolder() + "faac").c_str(), 0775);
    // out.m4a exists by now, so this job gets another name; the text is therefore read through
    // finalOutput.
    o = ConvertFile(s, tone(), dir.file("out.m4a"));
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(text(o.finalOutput), "qaac");
    // The problem is a notice and not a failure: the result is still 0, and the reason is the one
    // the check gives for the refused faac.
    EXPECT_EQ(o.problem, CheckEncoderProgram(UserEncodersFolder() + "faac").reason);
    EXPECT_NE(o.problem.find("writable by group or others"), std::string::npos);
    EXPECT_TRUE(FreeEncoderLibrary());
}

TEST(ConvertFile, TheAddOnsOutputKeepsItsM4aName) {
    TempDir dir;
    const DataHome home(dir.file("data")); // no outside encoder anywhere
    // With neither faac nor qaac to be found the route falls to the add-on, so it has to be there.
    ASSERT_TRUE(ProbeAacAddOn());
    ASSERT_TRUE(LoadEncoderLibrary(std::string(KLANGOR_BIN_DIR) + "/libWavorin.so"));
    ConverterSettings s;
    s.SelectFormat(5);
    const ConvertOutcome o = ConvertFile(s, tone(), dir.file("out.m4a"));
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.finalOutput, dir.file("out.m4a"));
    EXPECT_EQ(capture("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " +
                      quote(o.finalOutput)),
              "aac\n");
    EXPECT_EQ(filesIn(dir), 1u) << "nothing else was written";
    EXPECT_TRUE(FreeEncoderLibrary());
}

} // namespace
