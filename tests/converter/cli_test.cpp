// klangor-cli as a user runs it: folders and files, the folder rule, exit
// codes, failures reported per file while the others convert.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testing_support;

namespace {

const std::string kCli = std::string(KLANGOR_BIN_DIR) + "/klangor-cli";

TEST(KlangorCli, ConvertsATreeKeepsItsShapeAndReportsEachFailure) {
    TempDir dir;
    const std::string album = dir.file("My \"Album\"");
    std::filesystem::create_directories(album + "/CD2");
    for (const char* name : {"/1 one.flac", "/2.flac", "/CD2/3.flac"})
        ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + quote(album + name) + " synth 1 sine 440"),
                  0);
    writeFile(album + "/cover.jpg", {1, 2, 3}); // not audio: not converted

    // Beside the album, with the top folder named after the format.
    EXPECT_EQ(run(quote(kCli) + " -j 2 --format opus --bitrate 96 " + quote(album) + " >/dev/null"),
              0);
    for (const char* name : {"/1 one.opus", "/2.opus", "/CD2/3.opus"})
        EXPECT_TRUE(std::filesystem::exists(album + ".opus" + name)) << name;
    EXPECT_FALSE(std::filesystem::exists(album + ".opus/cover.opus"));
    EXPECT_EQ(capture("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " +
                      quote(album + ".opus/CD2/3.opus")),
              "opus\n");

    // A second run makes new names instead of overwriting; --skip-existing
    // leaves them; a missing input fails alone.
    const std::string out = dir.file("out");
    EXPECT_EQ(run(quote(kCli) + " --format flac " + quote(album + "/2.flac") + " -o " + quote(out) +
                  " >/dev/null"),
              0);
    EXPECT_EQ(run(quote(kCli) + " --format flac " + quote(album + "/2.flac") + " -o " + quote(out) +
                  " >/dev/null"),
              0);
    EXPECT_TRUE(std::filesystem::exists(out + "/2 (1).flac"));
    EXPECT_EQ(run(quote(kCli) + " --skip-existing --format flac " + quote(album + "/2.flac") +
                  " -o " + quote(out) + " >/dev/null"),
              0);
    EXPECT_FALSE(std::filesystem::exists(out + "/2 (2).flac"));
    const std::string errors = capture(
        quote(kCli) + " --format flac " + quote(dir.file("missing.flac")) + " " +
        quote(album + "/1 one.flac") + " -o " + quote(out) + " 2>&1 >/dev/null; echo rc=$?");
    EXPECT_NE(errors.find("missing.flac: Input file could not be opened."), std::string::npos)
        << errors;
    EXPECT_NE(errors.find("rc=1"), std::string::npos) << errors;
    EXPECT_TRUE(std::filesystem::exists(out + "/1 one.flac"));

    // The plan without converting, and bad options.
    EXPECT_EQ(capture(quote(kCli) + " --dry-run " + quote(album + "/2.flac")),
              album + "/2.flac -> " + album + "/2.mp3\n");
    EXPECT_EQ(run(quote(kCli) + " --format wma x 2>/dev/null"), 2)
        << "the exit status of a usage error";
}

TEST(KlangorCli, CtrlCStopsAndRemovesThePartialOutputs) {
    TempDir dir;
    const std::string wav = dir.file("long.wav");
    ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + quote(wav) + " synth 600 pinknoise"), 0);
    const std::string status =
        capture("(" + quote(kCli) + " --format mp3 " + quote(wav) + " >/dev/null 2>&1 & pid=$!; " +
                "sleep 1; kill -INT $pid; wait $pid; echo $?)");
    EXPECT_EQ(status, "130\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("long.mp3")));
}

} // namespace
