// klangor-cli's option parser: every spelling getopt_long allows, and every
// wrong value refused with a one-line reason.
#include "cli_options.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

using namespace klangor::cli;

// What one parse leaves behind. Each parse() fills a fresh one, so no test sees options or an
// error text left over from the parse before.
struct Outcome {
    Parsed parsed;
    Options options;
    std::string error;
};

Outcome parse(std::initializer_list<const char*> args) {
    // text owns the characters and argv only points into them. The vector has to be complete
    // before the first pointer is taken: a later insertion could move the strings and leave the
    // pointers dangling.
    std::vector<std::string> text = {"klangor-cli"};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& t : text)
        argv.push_back(t.data());
    // As in main(), a null pointer ends the array, and the count passed on leaves it out: for
    // {"-V"} argc is 2 and argv has three entries.
    argv.push_back(nullptr);
    Outcome r;
    r.parsed = ParseOptions(static_cast<int>(text.size()), argv.data(), r.options, r.error);
    return r;
}

TEST(CliOptions, EverySpellingOfAnOptionReadsTheSame) {
    const std::initializer_list<const char*> spellings[] = {
        {"--format=flac", "--jobs=4", "--output=out", "in.wav"},
        {"--format", "flac", "--jobs", "4", "--output", "out", "in.wav"},
        {"-f", "FLAC", "-j4", "-oout", "in.wav"},
        {"-ffLaC", "-j", "4", "in.wav", "-o", "out"}, // options after an input too
    };
    for (const auto& args : spellings) {
        const Outcome r = parse(args);
        ASSERT_EQ(r.parsed, Parsed::Run) << r.error;
        EXPECT_EQ(r.options.settings.outputFolder, "out");
        EXPECT_EQ(r.options.jobs, 4u);
        EXPECT_EQ(r.options.inputs, std::vector<std::string>{"in.wav"});
        // The index counts from 0 in the list 512 416 320 256 192 160 128 96 64 56 48, so 320 is
        // 2, and --bitrate=128 further down gives 6.
        EXPECT_EQ(r.options.settings.bitRateIndex, 2) << "320 stays the default";
    }
    // Bundled short options, and "--" ending the options.
    const Outcome bundled = parse({"-qn0", "--files-from=-", "--", "-odd name", "--json"});
    ASSERT_EQ(bundled.parsed, Parsed::Run) << bundled.error;
    EXPECT_EQ(bundled.options.verbosity, Verbosity::Quiet);
    EXPECT_TRUE(bundled.options.dryRun);
    EXPECT_TRUE(bundled.options.nulSeparated);
    // -qn0 is -q, -n and -0 in one word. After "--" even a word that looks like an option is an
    // input, so --json ends up in the inputs and the flag stays off.
    EXPECT_FALSE(bundled.options.json);
    EXPECT_EQ(bundled.options.inputs, (std::vector<std::string>{"-odd name", "--json"}));
    EXPECT_EQ(parse({"-v", "x"}).options.verbosity, Verbosity::Verbose);
    EXPECT_EQ(parse({"--bitrate=128", "x"}).options.settings.bitRateIndex, 6);
    // Help is settled as soon as it is read. If the parser went on, the unknown option behind it
    // would turn the result into an error.
    EXPECT_EQ(parse({"--help", "--bogus-after-help-is-never-read"}).parsed, Parsed::Help);
    EXPECT_EQ(parse({"-V"}).parsed, Parsed::Version);
    EXPECT_EQ(parse({"--files-from", "list.txt"}).parsed, Parsed::Run) << "inputs from the list";
    // --delete-orphans is accepted only with --update, and --loudness-album only with --loudness,
    // so each pair has to stand on one command line.
    const Outcome library = parse({"--update", "--delete-orphans", "--shard=2/3", "--verify",
                                   "--loudness=-16.5", "--loudness-album", "x"});
    ASSERT_EQ(library.parsed, Parsed::Run) << library.error;
    EXPECT_TRUE(library.options.update && library.options.deleteOrphans && library.options.verify);
    EXPECT_EQ(library.options.shard, 2u);
    EXPECT_EQ(library.options.shards, 3u);
    EXPECT_EQ(library.options.loudness, -16.5);
    EXPECT_TRUE(library.options.loudnessAlbum);
    EXPECT_EQ(parse({"--replaygain=ALBUM", "x"}).options.replayGain, Options::ReplayGain::Album);
}

TEST(CliOptions, WrongValuesAreRefusedWithTheirReason) {
    // The texts are compared whole, so a changed wording has to be changed here too. In a bundle
    // the message names only the letter that failed: -qx gives -x. A value starts after the first
    // "=", so --format=mp3=x asks for the format "mp3=x". A flag given a value, as in
    // --dry-run=yes, counts as an unknown option.
    const struct {
        std::initializer_list<const char*> args;
        const char* error;
    } cases[] = {
        {{"-j", "abc", "x"}, "jobs must be a whole number from 1 to 1024: abc"},
        {{"-j0", "x"}, "jobs must be a whole number from 1 to 1024: 0"},
        {{"--jobs=2.5", "x"}, "jobs must be a whole number from 1 to 1024: 2.5"},
        {{"--format=wma", "x"}, "unknown format: wma (one of mp3 opus flac ogg wav aac)"},
        {{"-b", "100", "x"},
         "unknown bit rate: 100 (one of 512 416 320 256 192 160 128 96 64 56 48)"},
        {{"--resolution=-", "x"}, "unknown resolution: -"},
        {{"--channels=0", "x"}, "channels must be 1 to 256: 0"},
        {{"--rate", "44k", "x"}, "the rate is a whole number of Hz: 44k"},
        {{"--bogus", "x"}, "unknown option: --bogus"},
        {{"--format=mp3=x", "x"}, "unknown format: mp3=x (one of mp3 opus flac ogg wav aac)"},
        {{"-qx", "y"}, "unknown option: -x"},
        {{"--json", "-xq", "y"}, "unknown option: -x"},
        {{"--dry-run=yes", "y"}, "unknown option: --dry-run"},
        {{"x", "--format"}, "--format needs a value"},
        {{"x", "-j"}, "-j needs a value"},
        {{"-o", "", "x"}, "the output folder's name is empty"},
        {{}, "no input"},
        {{"-0", "x"}, "-0 applies to --files-from, which is missing"},
        {{"--shard=3/2", "x"}, "--shard wants K/N with 1 <= K <= N, such as 2/4: 3/2"},
        {{"--shard=0/2", "x"}, "--shard wants K/N with 1 <= K <= N, such as 2/4: 0/2"},
        {{"--shard=2", "x"}, "--shard wants K/N with 1 <= K <= N, such as 2/4: 2"},
        {{"--loudness=-80", "x"}, "--loudness wants LUFS from -70 to 0, such as -18: -80"},
        {{"--loudness", "loud", "x"}, "--loudness wants LUFS from -70 to 0, such as -18: loud"},
        {{"--replaygain=disc", "x"}, "unknown ReplayGain mode: disc (one of track album)"},
        {{"--name=", "x"}, "the name template is empty"},
        {{"--delete-orphans", "x"}, "--delete-orphans works with --update"},
        {{"--loudness-album", "x"}, "--loudness-album works with --loudness"},
        {{"--loudness=-18", "--replaygain=track", "x"},
         "--loudness and --replaygain exclude each other"},
        {{"--update", "--skip-existing", "x"}, "--update and --skip-existing exclude each other"},
        {{"--loudness=-18", "--normalize", "x"}, "--loudness and --normalize exclude each other"},
        {{"--max-art=8", "x"}, "--max-art wants a size from 16 to 10000 pixels: 8"},
    };
    for (const auto& c : cases) {
        const Outcome r = parse(c.args);
        EXPECT_EQ(r.parsed, Parsed::Error) << c.error;
        EXPECT_EQ(r.error, c.error);
    }
}

} // namespace
