// One conversion through the bound engine: reserved unique names, results,
// cancelling, and what stays behind.
#include "binding/encoder_library.hpp"
#include "driver/convert_file.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <thread>

using namespace klangor;
using namespace testing_support;

namespace {

std::string tone() {
    return fixture("tone.wav", "sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" synth 1 sine 440");
}

size_t filesIn(const TempDir& dir) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir.path()),
                                             std::filesystem::directory_iterator()));
}

TEST(ConvertFile, WithoutTheEngineOrAFormatNothingIsWritten) {
    TempDir dir;
    ConverterSettings s;
    s.SelectFormat(2);
    ASSERT_FALSE(Encoders().bound);
    ConvertOutcome o = ConvertFile(s, tone(), dir.file("out.flac"));
    EXPECT_TRUE(o.engineMissing);
    EXPECT_NE(o.result, 0);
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
    o = ConvertFile(s, tone(), out);
    EXPECT_EQ(o.finalOutput, dir.file("sub/out (1).flac"));
    EXPECT_EQ(capture("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " +
                      quote(o.finalOutput)),
              "flac\n");

    // Parallel jobs aimed at one name each get their own.
    std::vector<ConvertOutcome> outcomes(3);
    std::vector<std::thread> jobs;
    for (auto& outcome : outcomes)
        jobs.emplace_back([&] { outcome = ConvertFile(s, tone(), dir.file("same.flac")); });
    for (auto& j : jobs)
        j.join();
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

} // namespace
