// The fuzz_open_file seeds as regression cases: every file in
// tests/fuzz/corpus/open_file is worked through every path that reads it.
// The real files of each format open every way and deliver samples to their
// end; the inputs the fuzzer found (crash-*) are run as the fuzzer ran them
// and only have to come back, which the sanitizer build checks for memory
// faults on the way.
#include "open_any_bytes.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <ostream>

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

constexpr const char* kCorpus = KLANGOR_OPEN_FILE_CORPUS;
constexpr const char* kFoundByFuzzer = "crash-";

struct Seed {
    std::string name;
    std::string path;
};

void PrintTo(const Seed& seed, std::ostream* os) {
    *os << seed.name;
}

std::vector<Seed> seeds() {
    std::vector<Seed> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(kCorpus, ec))
        if (entry.is_regular_file()) out.push_back({entry.path().filename(), entry.path()});
    std::sort(out.begin(), out.end(), [](const Seed& a, const Seed& b) { return a.name < b.name; });
    return out;
}

bool foundByFuzzer(const Seed& seed) {
    return seed.name.rfind(kFoundByFuzzer, 0) == 0;
}

// The formats the README names under "Decoding", with the start of their
// seeds' names; make_open_file_corpus.py writes at least one of each.
struct Format {
    const char* name;
    const char* seedPrefix;
};
constexpr Format kFormats[] = {{"WAV", "wav_"},
                               {"WAVE_FORMAT_EXTENSIBLE", "wav_extensible"},
                               {"RF64", "rf64"},
                               {"Wave64", "wave64"},
                               {"AIFF", "aiff"},
                               {"FLAC", "flac"},
                               {"Ogg FLAC", "ogg_flac"},
                               {"MP3", "mp3"},
                               {"MP2", "mp2"},
                               {"MP1", "mp1"},
                               {"Ogg Vorbis", "ogg_vorbis"},
                               {"Opus", "opus"},
                               {"AAC in ADTS", "aac_adts"},
                               {"AAC in MP4", "aac_mp4"},
                               {"ALAC", "alac"},
                               {"WavPack", "wavpack"},
                               {"Monkey's Audio", "monkeys_audio"},
                               {"Musepack", "musepack"},
                               {"TTA", "tta"},
                               {"AC-3", "ac3"},
                               {"WMA", "wma"},
                               {"DSF", "dsf"},
                               {"DSDIFF", "dsdiff"},
                               {"Speex", "speex"},
                               {"ADX", "adx"},
                               {"a tracker module", "mod_"}};

TEST(SeedCorpus, HoldsASeedOfEveryDecodedFormat) {
    const std::vector<Seed> all = seeds();
    for (const Format& format : kFormats) {
        const bool present = std::any_of(all.begin(), all.end(), [&](const Seed& s) {
            return s.name.rfind(format.seedPrefix, 0) == 0;
        });
        EXPECT_TRUE(present) << "no seed of " << format.name << " in " << kCorpus;
    }
}

class SeedFile : public ::testing::TestWithParam<Seed> {
protected:
    void SetUp() override { initAudioLayer(); }
};

TEST_P(SeedFile, OpensAndDecodesToItsEndOrAtLeastComesBack) {
    const Seed& seed = GetParam();
    if (foundByFuzzer(seed)) {
        exerciseFile(seed.path, kFuzzerEffort); // coming back is what it takes
        return;
    }
    const OpenResult r = exerciseFile(seed.path);
    ASSERT_EQ(r.channels.size(), std::size(kOpenWays)) << "opens every way";
    for (const ChannelResult& c : r.channels) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
        EXPECT_GT(c.delivered, 0u) << "delivers samples";
        EXPECT_TRUE(c.ended) << "comes to its end";
        if (c.flags & BASS_STREAM_PRESCAN) {
            EXPECT_EQ(c.length, c.delivered) << "the pre-scanned length is the decoded length";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OpenFileCorpus, SeedFile, ::testing::ValuesIn(seeds()), NameFromField());

} // namespace
