// Bad input never crashes, hangs or touches the source; channels on separate
// threads don't disturb each other.
#include "bass.h"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sys/stat.h>
#include <thread>

using namespace testing_support;

namespace {

// Four seconds at 44100 Hz give 176400 frames, or 705600 bytes as 16-bit stereo. The seek offsets
// and length bounds in the tests below are worked out from these numbers, so a change here has to
// be carried into them.
const std::string kFlac = "sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" synth 4 sine 440 sine 554";
const std::string kMp3 = "sox -R -n -r 44100 -c 2 -b 16 \"$OUT.wav\" synth 4 sine 440 sine 554 && "
                         "lame --quiet -b 128 \"$OUT.wav\" \"$OUT\"";

// Chooses which half of the bad-input test a row goes through: either no handle at all, or a
// channel that opens, delivers samples and then stops.
enum class Expect { Refused, ReadsThenEnds };

// One row of the table. Each row brings its own maker, so the input is built afresh inside the
// running test's temporary folder.
struct BadInput {
    const char* name;
    // Makes the input in `dir` and returns its path.
    std::string (*make)(const TempDir& dir);
    Expect expect;
    // Read only for Refused rows; the others leave it 0.
    int error;              // the error code of a refusal
    // Read only for ReadsThenEnds rows, and scaled by 4 s at 44100 Hz whatever the file holds. So
    // 0.45 asks for 79380 frames, and the 0.2 of the Monkey's Audio row asks for 35280 of its
    // 160000.
    double minimumFraction; // of the intact file's samples delivered before the end
};

// Works on a copy in memory and writes it under a new name, so the shared fixture stays whole for
// the other tests.
std::string truncated(const TempDir& dir, const std::string& source, const char* name) {
    auto bytes = readFile(source);
    bytes.resize(bytes.size() / 2);
    writeFile(dir.file(name), bytes);
    return dir.file(name);
}

// The lambdas capture nothing, which is what lets them convert to the plain function pointer in
// `make`.
const BadInput kBadInputs[] = {
    {"missing file", [](const TempDir& d) { return d.file("nothing.flac"); }, Expect::Refused,
     BASS_ERROR_FILEOPEN, 0},
    {"folder", [](const TempDir& d) { return d.path().string(); }, Expect::Refused,
     BASS_ERROR_FILEOPEN, 0},
    {"empty file",
     [](const TempDir& d) {
         writeFile(d.file("empty.mp3"), {});
         return d.file("empty.mp3");
     },
     Expect::Refused, BASS_ERROR_FILEFORM, 0},
    {"text file",
     [](const TempDir& d) {
         std::string text;
         for (int i = 0; i < 200; ++i)
             text += "These are not the samples you are looking for.\n";
         writeFile(d.file("notes.txt"), std::vector<uint8_t>(text.begin(), text.end()));
         return d.file("notes.txt");
     },
     Expect::Refused, BASS_ERROR_FILEFORM, 0},
    {"text file named .mp3",
     [](const TempDir& d) {
         // The byte 'x' is 0x78, so no MPEG sync pattern, which starts with 0xFF, occurs anywhere
         // and only the name suggests MP3.
         std::string text(20000, 'x');
         writeFile(d.file("fake.mp3"), std::vector<uint8_t>(text.begin(), text.end()));
         return d.file("fake.mp3");
     },
     Expect::Refused, BASS_ERROR_FILEFORM, 0},
    {"random bytes named .flac",
     [](const TempDir& d) {
         // The standard fixes the output of mt19937 for a given seed, so these are the same 50000
         // bytes on every run.
         std::mt19937 rng(7);
         std::vector<uint8_t> bytes(50000);
         for (auto& b : bytes)
             b = static_cast<uint8_t>(rng());
         writeFile(d.file("noise.flac"), bytes);
         return d.file("noise.flac");
     },
     Expect::Refused, BASS_ERROR_FILEFORM, 0},
    {"truncated FLAC",
     [](const TempDir& d) { return truncated(d, fixture("ok.flac", kFlac), "cut.flac"); },
     Expect::ReadsThenEnds, 0, 0.45},
    {"truncated MP3",
     [](const TempDir& d) { return truncated(d, fixture("ok.mp3", kMp3), "cut.mp3"); },
     Expect::ReadsThenEnds, 0, 0.45},
    // Its header states all 160000 samples (20 s at 8 kHz): it ends where its
    // bytes do all the same.
    {"truncated Monkey's Audio",
     [](const TempDir& d) {
         // The macro is a string literal joined to the path at compile time. This input is a
         // stored file, not one generated by a command.
         return truncated(d, KLANGOR_BASS_TESTS "/files/frames-mac399-normal.ape", "cut.ape");
     },
     Expect::ReadsThenEnds, 0, 0.2},
    {"MP3 with garbage in the middle",
     [](const TempDir& d) {
         auto bytes = readFile(fixture("ok.mp3", kMp3));
         std::mt19937 rng(11);
         // The range needs a file of at least 6000 bytes to stay inside it. At 128 kbps, 3000
         // bytes are about 0.19 s, or seven frames, while the row's 0.8 lets up to 35280 sample
         // frames (0.8 s) go missing.
         for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 3000; ++i)
             bytes[i] = static_cast<uint8_t>(rng());
         writeFile(d.file("damaged.mp3"), bytes);
         return d.file("damaged.mp3");
     },
     Expect::ReadsThenEnds, 0, 0.8},
    {"FLAC with garbage in the middle",
     [](const TempDir& d) {
         auto bytes = readFile(fixture("ok.flac", kFlac));
         std::mt19937 rng(13);
         for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 3000; ++i)
             bytes[i] = static_cast<uint8_t>(rng());
         writeFile(d.file("damaged.flac"), bytes);
         return d.file("damaged.flac");
     },
     Expect::ReadsThenEnds, 0, 0.8},
};

class BadInputs : public ::testing::TestWithParam<BadInput> {
protected:
    void SetUp() override { initAudioLayer(); }
};

// Runs each row through a plain open and a prescanned float open, and compares the source's bytes
// and modification time only after both, so a change made by either would show.
TEST_P(BadInputs, GiveAClearResultAndLeaveTheSourceAlone) {
    TempDir dir;
    const BadInput& c = GetParam();
    const std::string path = c.make(dir);
    const auto before = readFile(path);
    struct stat st {};
    // False for the missing file, which has no times to compare at the end.
    const bool exists = stat(path.c_str(), &st) == 0;
    const auto mtime = st.st_mtim;

    for (DWORD flags : {DWORD{BASS_STREAM_DECODE},
                        DWORD{BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT}}) {
        const DWORD ch = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, flags);
        // The error code is read before the module loader is tried, because that second call may
        // set a code of its own. With no handle to read or free, the loop moves on to the next
        // flags.
        if (c.expect == Expect::Refused) {
            EXPECT_EQ(ch, 0u);
            EXPECT_EQ(BASS_ErrorGetCode(), c.error);
            EXPECT_EQ(BASS_MusicLoad(FALSE, path.c_str(), 0, 0, BASS_MUSIC_DECODE, 44100), 0u);
            continue;
        }
        ASSERT_NE(ch, 0u) << BASS_ErrorGetCode();
        BASS_CHANNELINFO info{};
        BASS_ChannelGetInfo(ch, &info);
        // Counting in frames lets one pair of bounds serve both opens: a stereo frame takes 4
        // bytes as 16-bit samples and 8 as floats.
        const size_t frameBytes = info.chans * ((flags & BASS_SAMPLE_FLOAT) ? 4 : 2);
        const auto data = readAll(ch);
        EXPECT_EQ(BASS_ChannelGetData(ch, nullptr, 0), 0u) << "nothing buffered ahead";
        EXPECT_EQ(BASS_ChannelIsActive(ch), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
        EXPECT_GE(data.size() / frameBytes, static_cast<size_t>(c.minimumFraction * 4 * 44100));
        // The ceiling is 177552 frames: the full four seconds plus one MP3 frame of 1152, so
        // damage may not make a file grow noticeably longer.
        EXPECT_LE(data.size() / frameBytes, size_t{4 * 44100 + 1152});
        // Reading on after the end keeps answering -1.
        char scratch[64];
        EXPECT_EQ(BASS_ChannelGetData(ch, scratch, sizeof scratch), static_cast<DWORD>(-1));
        EXPECT_TRUE(BASS_StreamFree(ch));
    }
    EXPECT_TRUE(readFile(path) == before);
    if (exists) {
        stat(path.c_str(), &st);
        EXPECT_EQ(st.st_mtim.tv_sec, mtime.tv_sec);
        EXPECT_EQ(st.st_mtim.tv_nsec, mtime.tv_nsec);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputs, ::testing::ValuesIn(kBadInputs), NameFromField());

// Returns nothing when the open fails and makes no test assertions itself, so it can run on worker
// threads while the caller judges the result.
std::vector<uint8_t> decodeFile(const std::string& path) {
    const DWORD ch =
        BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
    if (!ch) return {};
    // Seek around on the way so that the index and the decoder are exercised too.
    BASS_ChannelSetPosition(ch, 44100 * 4 * 2, BASS_POS_BYTE);
    // The seek before this one went to byte 352800, two seconds in. Coming back to 0 makes the
    // returned data cover the whole file again.
    BASS_ChannelSetPosition(ch, 0, BASS_POS_BYTE);
    auto data = readAll(ch, 8192);
    BASS_StreamFree(ch);
    return data;
}

TEST(Threads, TwoChannelsOnTwoThreadsGiveTheSameBytesAsOneAtATime) {
    initAudioLayer();
    const std::string flac = fixture("ok.flac", kFlac);
    const std::string mp3 = fixture("ok.mp3", kMp3);
    // The reference results come from one channel at a time. The checks that they aren't empty
    // matter, since two failed opens would otherwise compare equal.
    const auto flacAlone = decodeFile(flac);
    const auto mp3Alone = decodeFile(mp3);
    ASSERT_FALSE(flacAlone.empty());
    ASSERT_FALSE(mp3Alone.empty());
    for (int round = 0; round < 3; ++round) {
        std::vector<uint8_t> a, b;
        std::thread ta([&] { a = decodeFile(flac); });
        std::thread tb([&] { b = decodeFile(mp3); });
        // Both threads write into locals of this loop through references, so both must be joined
        // before the vectors are compared or go out of scope.
        ta.join();
        tb.join();
        EXPECT_TRUE(a == flacAlone);
        EXPECT_TRUE(b == mp3Alone);
    }
}

// The failed open leaves a file error on this thread first; a different failure on a second thread
// must then neither see it nor replace it.
TEST(Threads, ErrorCodesArePerThread) {
    initAudioLayer();
    EXPECT_EQ(BASS_StreamCreateFile(FALSE, "/nonexistent/x.flac", 0, 0, BASS_STREAM_DECODE), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
    // Starts at a value that is not the expected code, so the check also shows that the thread
    // stored its result.
    int other = -2;
    std::thread t([&] {
        BASS_ChannelGetInfo(0x7FFFFFF0, nullptr);
        other = BASS_ErrorGetCode();
    });
    t.join();
    EXPECT_EQ(other, BASS_ERROR_HANDLE);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN) << "the other thread's error is its own";
}

} // namespace

namespace {

TEST(Robustness, AChannelKeepsReadingItsFileAfterTheNameHasGone) {
    initAudioLayer();
    TempDir dir;
    const std::string path = dir.file("gone.flac");
    for (DWORD flags :
         {DWORD{BASS_STREAM_DECODE}, DWORD{BASS_STREAM_DECODE | BASS_STREAM_PRESCAN}}) {
        // Works on a copy because the name gets deleted, and the fixture is shared. The removal
        // further down also clears the way for the second round, as copy_file fails when its
        // target exists.
        std::filesystem::copy_file(fixture("ok.flac", kFlac), path);
        const DWORD ch = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, flags);
        ASSERT_NE(ch, 0u);
        std::vector<char> first(8192), again(8192);
        ASSERT_EQ(BASS_ChannelGetData(ch, first.data(), 8192), 8192u);
        // On POSIX systems, removing a name leaves the data readable through descriptors already
        // open, so a channel that reopened by path would fail from here on.
        std::filesystem::remove(path);
        // Starting over, seeking far and reading to the end all use the file
        // the channel opened, whatever became of its name.
        ASSERT_TRUE(BASS_ChannelSetPosition(ch, 0, BASS_POS_BYTE));
        ASSERT_EQ(BASS_ChannelGetData(ch, again.data(), 8192), 8192u);
        EXPECT_EQ(first, again);
        // Byte 200000 is frame 50000, about 1.1 s in and well beyond the 8192 bytes read so far.
        EXPECT_TRUE(BASS_ChannelSetPosition(ch, 200000, BASS_POS_BYTE));
        readAll(ch);
        EXPECT_EQ(BASS_ChannelIsActive(ch), static_cast<DWORD>(BASS_ACTIVE_STOPPED));
        EXPECT_TRUE(BASS_StreamFree(ch));
    }
}

TEST(Robustness, PositionsBeyondTheEndAreRefusedWithOrWithoutPrescan) {
    initAudioLayer();
    for (DWORD flags :
         {DWORD{BASS_STREAM_DECODE}, DWORD{BASS_STREAM_DECODE | BASS_STREAM_PRESCAN}}) {
        for (const std::string& source : {kFlac, kMp3}) {
            // The name must go with its command, as the other tests use the same pairs for these
            // fixtures.
            const std::string path = fixture(source == kFlac ? "ok.flac" : "ok.mp3", source);
            const DWORD ch = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, flags);
            const QWORD length = BASS_ChannelGetLength(ch, BASS_POS_BYTE);
            EXPECT_FALSE(BASS_ChannelSetPosition(ch, length * 10, BASS_POS_BYTE));
            EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
            // Nothing has been read yet, so a refused seek must leave the position at 0 and not at
            // some clamped place.
            EXPECT_EQ(BASS_ChannelGetPosition(ch, BASS_POS_BYTE), 0u);
            // The byte count for 1e300 seconds is far beyond 64 bits, so the conversion has to
            // report an error and not a wrapped number.
            EXPECT_EQ(BASS_ChannelSeconds2Bytes(ch, 1e300), static_cast<QWORD>(-1));
            EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
            BASS_StreamFree(ch);
        }
    }
}

} // namespace

namespace {

// Bytes this process has read from files so far (the kernel's count).
uint64_t bytesReadByProcess() {
    // Each line is a name with its colon, then a number, so reading in pairs yields "rchar:" as a
    // key. That counter covers read calls by all threads of the process, including data served
    // from the page cache. The result is 0 if the entry can't be found.
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// A file of `bytes` zeros after `head`, without writing the zeros to disk.
std::string zerosAfter(const TempDir& dir, const char* name, const std::vector<uint8_t>& head,
                       uint64_t bytes) {
    const std::string path = dir.file(name);
    writeFile(path, head);
    // Growing a file this way makes the added part read as zeros, and file systems with sparse
    // files allocate no blocks for it.
    std::filesystem::resize_file(path, head.size() + bytes);
    return path;
}

constexpr uint64_t k300MB = 300ull << 20;

TEST(BoundedOpens, ALargeFileOfZerosIsRefusedAfterReadingAFewMegabytes) {
    initAudioLayer();
    TempDir dir;
    const std::string zeros = zerosAfter(dir, "zeros.mp3", {}, k300MB);
    const uint64_t before = bytesReadByProcess();
    EXPECT_EQ(BASS_StreamCreateFile(FALSE, zeros.c_str(), 0, 0,
                                    BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT),
              0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
    // The module loader would read the whole file into memory to look at it.
    EXPECT_EQ(BASS_MusicLoad(FALSE, zeros.c_str(), 0, 0, BASS_MUSIC_DECODE, 44100), 0u);
    // The count started before both opens, so they share this limit of 64 MiB. A single pass over
    // the 300 MiB by either one would break it.
    EXPECT_LT(bytesReadByProcess() - before, 64ull << 20);
}

TEST(BoundedOpens, AudioFollowedByJunkEndsWhereTheJunkBegins) {
    initAudioLayer();
    TempDir dir;
    const std::vector<uint8_t> mp3 = readFile(fixture("ok.mp3", kMp3));
    const std::string padded = zerosAfter(dir, "padded.mp3", mp3, k300MB);
    const uint64_t before = bytesReadByProcess();
    const DWORD ch = BASS_StreamCreateFile(FALSE, padded.c_str(), 0, 0,
                                           BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
    ASSERT_NE(ch, 0u);
    // Within a frame or two: where the stream ends in the junk is the
    // decoder's guess.
    const QWORD length = BASS_ChannelGetLength(ch, BASS_POS_BYTE);
    // The tolerance of 0.06 s is 2646 samples, a little over two MP3 frames of 1152. The stated
    // length and the samples really decoded are held to it separately.
    EXPECT_NEAR(BASS_ChannelBytes2Seconds(ch, length), 4.0, 0.06);
    EXPECT_NEAR(BASS_ChannelBytes2Seconds(ch, readAll(ch).size()), 4.0, 0.06);
    EXPECT_TRUE(BASS_StreamFree(ch));
    EXPECT_LT(bytesReadByProcess() - before, 128ull << 20) << "the pre-scan and the decode";
}

// Counts the questions and gives a preset answer. The function is static because the callback is a
// plain pointer; the object reaches it through `user`, which must point to a CancelCheck that is
// still alive.
struct CancelCheck {
    int asked = 0;
    BOOL answer = FALSE;
    static BOOL ask(void* user) {
        auto& self = *static_cast<CancelCheck*>(user);
        ++self.asked;
        return self.answer;
    }
};

TEST(BoundedOpens, AnOpenAsksTheThreadsCancelCheckAndStopsWhenTold) {
    initAudioLayer();
    const std::string flac = fixture("ok.flac", kFlac);
    CancelCheck check;
    ASSERT_TRUE(BASS_SetOpenCancel(&CancelCheck::ask, &check));

    check.answer = TRUE;
    EXPECT_EQ(BASS_StreamCreateFile(FALSE, flac.c_str(), 0, 0, BASS_STREAM_DECODE), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_CANCELLED);
    // Exactly one question: the open gives up at the first TRUE and doesn't ask again.
    EXPECT_EQ(check.asked, 1);

    // Assigns in place, so the registered address stays valid while the count returns to 0 and the
    // answer to FALSE.
    check = CancelCheck{};
    const DWORD ch = BASS_StreamCreateFile(FALSE, flac.c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(ch, 0u);
    // Only a lower bound, since how often a successful open asks is left free; the exact count is
    // kept as the baseline for the checks that follow.
    EXPECT_GE(check.asked, 1);
    // Decoding (here on the layer's own reading thread) never asks it.
    const int askedByOpen = check.asked;
    readAll(ch);
    EXPECT_EQ(check.asked, askedByOpen);
    BASS_StreamFree(ch);

    // Another thread's opens don't ask this thread's check; removing it ends it.
    std::thread([&] {
        const DWORD other = BASS_StreamCreateFile(FALSE, flac.c_str(), 0, 0, BASS_STREAM_DECODE);
        EXPECT_NE(other, 0u);
        BASS_StreamFree(other);
    }).join();
    EXPECT_EQ(check.asked, askedByOpen);
    // Unregisters before `check` goes out of scope, so later opens on this thread can't call into
    // a dead object.
    ASSERT_TRUE(BASS_SetOpenCancel(nullptr, nullptr));
    const DWORD last = BASS_StreamCreateFile(FALSE, flac.c_str(), 0, 0, BASS_STREAM_DECODE);
    EXPECT_NE(last, 0u);
    BASS_StreamFree(last);
    EXPECT_EQ(check.asked, askedByOpen);
}

} // namespace

namespace {

TEST(BoundedOpens, AFileOfHalfAMillionPacketsSeeksExactlyWithItsThinnedIndex) {
    initAudioLayer();
    // 2 s of 8 kbps MP3 in 72-byte frames without a bit reservoir, repeated
    // into 10 hours: more packets than the index keeps. After the first
    // repetition every one decodes to the same samples.
    const std::vector<uint8_t> once =
        readFile(fixture("tiny-frames.mp3", "sox -R -n -r 8000 -c 1 -b 16 \"$OUT.wav\" synth 2 "
                                            "sine 300 sine 500 vol 0.5 && lame --quiet -m m -b 8 "
                                            "--resample 8 --nores -t \"$OUT.wav\" \"$OUT\""));
    ASSERT_EQ(once.size() % 72, 0u) << "whole frames only";
    // Each frame holds 576 samples, so a repetition is a whole number of frames and the same
    // offset falls at the same place within a frame in every one.
    const uint64_t period = once.size() / 72 * 576; // samples per repetition
    TempDir dir;
    const std::string path = dir.file("ten-hours.mp3");
    std::vector<uint8_t> all;
    // Rounding down and adding one gives at least 530000 frames. A 30-frame source makes 17667
    // repetitions, or 530010 frames. The source may not be longer than that, or repetition 17500
    // below would lie past the end.
    const size_t repetitions = 530000 / (once.size() / 72) + 1;
    all.reserve(once.size() * repetitions);
    for (size_t i = 0; i < repetitions; ++i)
        all.insert(all.end(), once.begin(), once.end());
    writeFile(path, all);

    const DWORD ch =
        BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
    ASSERT_NE(ch, 0u);
    // Takes a position in samples and returns the half second from there. The file is mono 16-bit,
    // hence two bytes per sample and 8000 bytes for 4000 samples.
    auto samplesAt = [&](uint64_t sample) {
        std::vector<int16_t> s(4000);
        EXPECT_TRUE(BASS_ChannelSetPosition(ch, sample * 2, BASS_POS_BYTE));
        EXPECT_EQ(BASS_ChannelGetData(ch, s.data(), 8000), 8000u);
        return s;
    };
    // 1234 is two frames of 576 plus 82 samples, so the seek has to land inside a frame; stopping
    // at a frame boundary would give different samples.
    const uint64_t offset = 1234;
    const std::vector<int16_t> expected = samplesAt(period + offset);
    // Checks near the start, around the middle and close to the end, where an error building up
    // across the index would be largest. The last value leaves one whole repetition after it.
    for (uint64_t k : {uint64_t{2}, uint64_t{9001}, uint64_t{17500}, repetitions - 2})
        EXPECT_EQ(samplesAt(k * period + offset), expected) << "repetition " << k;
    BASS_StreamFree(ch);
}

} // namespace
