// Damaged variants of real files (flipped bytes in headers and bodies, cuts,
// repeated blocks) never crash or hang the layer. Deterministic, so a failure
// reproduces; run under the sanitizers in CI.
#include "open_any_bytes.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace testing_support;

namespace {

struct Source {
    const char* name;
    const char* command;
};

const Source kSources[] = {
    {"m.mp3", "sox -R -n -r 44100 -c 2 -b 16 \"$OUT.wav\" synth 1 sine 440 && ffmpeg -v error -i "
              "\"$OUT.wav\" "
              "-metadata title=T -id3v2_version 3 -write_id3v1 1 -c:a libmp3lame \"$OUT\""},
    {"m.flac", "sox -R -n -r 44100 -c 2 -b 16 \"$OUT.wav\" synth 1 sine 440 && flac -s -T TITLE=T "
               "-o \"$OUT\" \"$OUT.wav\""},
    {"m.ogg", "sox -R -n -r 44100 -c 2 -b 16 \"$OUT.wav\" synth 1 sine 440 && oggenc -Q -t T -o "
              "\"$OUT\" \"$OUT.wav\""},
    {"m.opus", "sox -R -n -r 48000 -c 2 -b 16 \"$OUT.wav\" synth 1 sine 440 && opusenc --quiet "
               "--title T \"$OUT.wav\" \"$OUT\""},
    {"m.m4a", "ffmpeg -v error -f lavfi -i sine=440:d=1 -c:a aac -metadata title=T \"$OUT\""},
    {"m.wav", "sox -R -n -r 44100 -c 2 -b 24 \"$OUT\" synth 1 sine 440"},
    {"m.wv", "ffmpeg -v error -f lavfi -i sine=440:d=1 -c:a wavpack -metadata title=T \"$OUT\""},
};

std::vector<uint8_t> mutate(const std::vector<uint8_t>& original, std::mt19937& rng, int kind) {
    std::vector<uint8_t> b = original;
    auto pick = [&](size_t limit) {
        return static_cast<size_t>(rng() % std::max<size_t>(limit, 1));
    };
    switch (kind) {
    case 0: // flip bytes in the first 4 KiB, where headers and tags live
        for (int i = 0; i < 8; ++i)
            b[pick(std::min<size_t>(b.size(), 4096))] ^= static_cast<uint8_t>(1 + rng() % 255);
        break;
    case 1: // flip bytes anywhere
        for (int i = 0; i < 32; ++i)
            b[pick(b.size())] = static_cast<uint8_t>(rng());
        break;
    case 2: // cut at a random point
        b.resize(pick(b.size()));
        break;
    case 3: { // repeat a block in the middle
        const size_t at = pick(b.size()), len = std::min<size_t>(pick(2048) + 1, b.size() - at);
        b.insert(b.begin() + static_cast<long>(at), original.begin() + static_cast<long>(at),
                 original.begin() + static_cast<long>(at + len));
        break;
    }
    default: // sizes and counts set to their extremes
        for (int i = 0; i < 4; ++i) {
            const size_t at = pick(std::min<size_t>(b.size(), 512));
            for (size_t j = at; j < std::min(b.size(), at + 4); ++j)
                b[j] = 0xFF;
        }
    }
    return b;
}

TEST(Mutations, DamagedFilesNeverCrashOrHang) {
    initAudioLayer();
    TempDir dir;
    std::mt19937 rng(20261213);
    for (const Source& s : kSources) {
        const auto original = readFile(fixture(s.name, s.command));
        ASSERT_FALSE(original.empty()) << s.name;
        const unsigned long long intact = exerciseFile(fixture(s.name, s.command)).bytesRead;
        for (int i = 0; i < 60; ++i) {
            const std::string path = dir.file(std::to_string(i) + "-" + s.name);
            writeFile(path, mutate(original, rng, i % 5));
            SCOPED_TRACE(path);
            const OpenResult r = exerciseFile(path);
            // A damaged file may decode to less or a little more, never to a flood.
            EXPECT_LE(r.bytesRead, intact * 4 + 4 * 1024 * 1024);
        }
    }
}

} // namespace
