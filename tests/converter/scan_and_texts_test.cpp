// The folder scanner's walk, and the texts made from numbers.
#include "scan/files_process.hpp"
#include "texts/messages.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace klangor;
using namespace testing_support;

namespace {

// Album/{1.flac, 2.flac, CD2/3.flac, .hidden/4.flac, .cover.flac, notes.txt}
struct Album {
    TempDir dir;
    // Uses dir, so it has to stay declared after it: members are initialised in the order of their
    // declaration.
    std::string root = dir.file("Album");
    Album() {
        // Parents come first, because create_directory makes one level only.
        for (const char* folder : {"Album", "Album/CD2", "Album/.hidden"})
            std::filesystem::create_directory(dir.file(folder));
        // 2.flac is written before 1.flac, so a sorted result can't come from the order of
        // creation.
        for (const char* file : {"Album/2.flac", "Album/1.flac", "Album/CD2/3.flac",
                                 "Album/.hidden/4.flac", "Album/.cover.flac", "Album/notes.txt"})
            writeFile(dir.file(file), {1});
    }
    // Sets only the path and the file callback, so Criteria, Recurse and the accept callback of p
    // carry over from one walk to the next. Returns the paths relative to root. The default of -1
    // matches no count, so nothing is aborted.
    std::vector<std::string> walk(TFilesProcess& p, int abortAfter = -1) {
        std::vector<std::string> seen;
        p.Path = root;
        p.FileProcessCallback = [&](const std::string& f, int64_t, bool& abort) {
            seen.push_back(f.substr(root.size() + 1));
            if (static_cast<int>(seen.size()) == abortAfter) abort = true;
        };
        EXPECT_TRUE(p.Execute());
        return seen;
    }
};

TEST(FilesProcess, SubFoldersFirstNamesSortedHiddenFoldersSkipped) {
    Album a;
    TFilesProcess p;
    // The dot sorts before the digits, which puts .cover.flac ahead of 1.flac. A hidden file is
    // reported; only the hidden folder is left out.
    EXPECT_EQ(a.walk(p), (std::vector<std::string>{"CD2/3.flac", ".cover.flac", "1.flac", "2.flac",
                                                   "notes.txt"}));
    EXPECT_EQ(p.Count(), 5);

    p.Criteria = "*.flac";
    EXPECT_EQ(a.walk(p),
              (std::vector<std::string>{"CD2/3.flac", ".cover.flac", "1.flac", "2.flac"}))
        << "the pattern filters files, not folders";
    EXPECT_EQ(a.walk(p, 1), (std::vector<std::string>{"CD2/3.flac"})) << "abort after the first";

    // The pattern set above still holds, so notes.txt stays out here too.
    p.Recurse = false;
    EXPECT_EQ(a.walk(p), (std::vector<std::string>{".cover.flac", "1.flac", "2.flac"}));

    // Decides after the pattern has been applied as well: both have to let a file through.
    p.OnFileAcceptCallback = [](const std::string& f, bool&, bool& accept) {
        accept = f.find("2.flac") == std::string::npos;
    };
    EXPECT_EQ(a.walk(p), (std::vector<std::string>{".cover.flac", "1.flac"}));
}

TEST(FilesProcess, LinkCyclesEndAndMissingRootsGiveNothing) {
    Album a;
    std::filesystem::create_directory_symlink(a.root, a.root + "/CD2/back");
    std::filesystem::create_directory_symlink(a.dir.file("nowhere"), a.root + "/dangling");
    TFilesProcess p;
    EXPECT_EQ(a.walk(p).size(), 5u) << "the link back to Album is not walked again";
    // A root that doesn't exist is no error: Execute gives true, no file is reported, and the
    // finishing callback still runs.
    p.Path = a.dir.file("missing");
    int calls = 0;
    p.FileProcessCallback = [&](const std::string&, int64_t, bool&) { ++calls; };
    bool finished = false;
    p.OnProcessingFinished = [&] { finished = true; };
    EXPECT_TRUE(p.Execute());
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(finished);
    // A callback that throws costs its file only.
    p.Path = a.root;
    // Counts before it throws, so the 5 calls show that the walk went on after each exception.
    p.FileProcessCallback = [&](const std::string&, int64_t, bool&) {
        ++calls;
        throw 1;
    };
    EXPECT_TRUE(p.Execute());
    EXPECT_EQ(calls, 5);
}

TEST(Texts, TimeSpansErrorCodesAndEstimates) {
    // 90061 s is 86400 + 3600 + 60 + 1, one of each unit. A negative span is shown as zero.
    const std::pair<int64_t, const char*> spans[] = {{0, "00:00:00"},
                                                     {3725, "01:02:05"},
                                                     {86399, "23:59:59"},
                                                     {90061, "1 day 01:01:01"},
                                                     {2 * 86400, "2 days 00:00:00"},
                                                     {-5, "00:00:00"}};
    for (const auto& [seconds, text] : spans)
        EXPECT_EQ(TimeSpanText(seconds), text) << seconds;

    const std::pair<int32_t, const char*> codes[] = {
        {0, "Success."},
        {1, "Unknown error occured or catastrophic failure."},
        {3, "libbass.so could not be loaded."},
        {9, "Input file could not be opened."},
        {10, "Output file could not be created."},
        {static_cast<int32_t>(0x80070057), "Parameters specified are invalid."},
        {11, ""}};
    for (const auto& [code, text] : codes)
        EXPECT_EQ(ErrorCode2String(code), text) << code;

    // The estimate is elapsed time * (100 - percent) / percent: 10 * 75 / 25 gives 30 s, and 10 *
    // 37.5 / 62.5 gives 6 s. The percentage shown is cut to 62.
    EXPECT_EQ(RemainingTimeText(10, 25), "Estimated remaining time: 00:00:30, 25%");
    EXPECT_EQ(RemainingTimeText(10, 62.5), "Estimated remaining time: 00:00:06, 62%");
    EXPECT_EQ(RemainingTimeText(3, 0), "Estimated remaining time: ..., 0%");
    // At 0 % there is nothing to divide by, so no value is given and the text above shows dots.
    EXPECT_FALSE(RemainingSeconds(1, 0).has_value());
    // A vanishing percentage gives a long but representable span.
    EXPECT_EQ(RemainingSeconds(10, 1e-300), 32000000000);
}

} // namespace
