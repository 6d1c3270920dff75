// Layer III frames out of the bit reservoir and back: LAME's streams of
// every kind repack to streams that decode to the same samples, frames of
// two streams join into one that decodes without error, and a frame whose
// main data can't fit is refused.
#include "lame_tag.hpp"
#include "mp3_frames.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace bass::mp3;
using namespace testing_support;

namespace {

// The frames of a LAME file after its Info/Xing frame, which it leaves out
// where a frame is too small to hold it.
std::vector<uint8_t> audioFrames(const std::vector<uint8_t>& file) {
    const std::optional<FrameHeader> first = ParseHeader(file);
    EXPECT_TRUE(first);
    if (!first) return {};
    // The tag follows the side information; LAME doesn't count a CRC there.
    const auto tag = file.begin() + static_cast<std::ptrdiff_t>(4 + first->sideBytes);
    const bool info = std::equal(tag, tag + 4, "Info") || std::equal(tag, tag + 4, "Xing");
    if (!info) return file;
    return {file.begin() + static_cast<std::ptrdiff_t>(first->frameBytes), file.end()};
}

std::vector<uint8_t> packAll(std::span<const Frame> frames) {
    Packer packer;
    std::vector<uint8_t> out;
    for (const Frame& f : frames) {
        EXPECT_TRUE(packer.Add(f));
        const std::vector<uint8_t> ready = packer.TakeComplete();
        out.insert(out.end(), ready.begin(), ready.end());
    }
    const std::vector<uint8_t> rest = packer.TakeAll();
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

struct Stream {
    const char* name;
    const char* source; // sox options for the source
    const char* lame;   // LAME's options
};

const Stream kStreams[] = {
    {"320 CBR", "-r 44100 -c 2", "-b 320"},
    {"V0", "-r 44100 -c 2", "-V 0"},
    {"128 with CRC", "-r 48000 -c 2", "-b 128 -p"},
    {"mono 64", "-r 32000 -c 1", "-m m -b 64"},
    {"MPEG-2 22 kHz", "-r 22050 -c 2", "-b 64"},
    {"MPEG-2.5 8 kHz with CRC", "-r 8000 -c 1", "-b 16 -p"},
};

class Mp3Frames : public ::testing::TestWithParam<Stream> {};

TEST_P(Mp3Frames, RepackToTheSameSamplesAndAgainToTheSameBytes) {
    const Stream& s = GetParam();
    const std::string mp3 = fixture(std::string(s.name) + ".mp3",
                                    std::string("sox -R -n ") + s.source +
                                        " -b 16 \"$OUT.wav\" synth 6 pinknoise vol 0.4 synth 6 "
                                        "sine mix 200-5000 tremolo 5 && lame --quiet " +
                                        s.lame + " \"$OUT.wav\" \"$OUT\"");
    const std::vector<uint8_t> file = readFile(mp3);
    const std::vector<uint8_t> original = audioFrames(file);
    const std::optional<std::vector<Frame>> frames = Unpack(original);
    ASSERT_TRUE(frames);
    ASSERT_GT(frames->size(), 40u);
    size_t borrowing = 0; // frames whose main data begins in earlier frames
    for (const Frame& f : *frames)
        if (f.mainData.size() > f.header.payloadBytes()) ++borrowing;
    EXPECT_GT(borrowing, 0u) << "the stream uses its reservoir";

    const std::vector<uint8_t> repacked = packAll(*frames);
    ASSERT_EQ(repacked.size(), original.size()) << "frames keep their sizes";
    TempDir dir;
    std::vector<uint8_t> whole(file.begin(),
                               file.end() - static_cast<std::ptrdiff_t>(original.size()));
    whole.insert(whole.end(), repacked.begin(), repacked.end());
    writeFile(dir.file("repacked.mp3"), whole);
    EXPECT_EQ(run("ffmpeg -v error -xerror -err_detect crccheck+explode -i " +
                  quote(dir.file("repacked.mp3")) + " -f null -"),
              0);
    EXPECT_TRUE(ffmpegDecode(dir.file("repacked.mp3"), "s16le") == ffmpegDecode(mp3, "s16le"))
        << "the same samples";
    const std::optional<std::vector<Frame>> again = Unpack(repacked);
    ASSERT_TRUE(again);
    EXPECT_TRUE(packAll(*again) == repacked);

    // Arriving in parts cut anywhere, the frames come apart the same.
    Unpacker unpacker;
    std::vector<Frame> inParts;
    std::vector<uint8_t> waiting;
    for (size_t at = 0; at < original.size(); at += 1000) {
        const size_t end = std::min(original.size(), at + 1000);
        waiting.insert(waiting.end(), original.begin() + static_cast<std::ptrdiff_t>(at),
                       original.begin() + static_cast<std::ptrdiff_t>(end));
        size_t used = 0;
        ASSERT_TRUE(unpacker.Take(waiting, inParts, used));
        waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(used));
    }
    EXPECT_TRUE(waiting.empty());
    ASSERT_EQ(inParts.size(), frames->size());
    EXPECT_TRUE(packAll(inParts) == repacked);
}

INSTANTIATE_TEST_SUITE_P(Streams, Mp3Frames, ::testing::ValuesIn(kStreams), NameFromField());

TEST(Mp3Frames, TwoStreamsJoinWhereTheReservoirHoldsTheSecondsMainData) {
    const auto encode = [](const char* name, const char* tone) {
        return fixture(name, std::string("sox -R -n -r 44100 -c 2 -b 16 \"$OUT.wav\" synth 4 ") +
                                 tone + " && lame --quiet -b 192 \"$OUT.wav\" \"$OUT\"");
    };
    const std::vector<Frame> a = *Unpack(audioFrames(readFile(encode("a.mp3", "pinknoise"))));
    const std::vector<Frame> b = *Unpack(audioFrames(readFile(encode("b.mp3", "sine 300-3000"))));
    // All of the first, then the second from a frame that borrows from the
    // frames before it in its own stream.
    size_t from = 30;
    while (from < b.size() && b[from].mainData.size() <= b[from].header.payloadBytes())
        ++from;
    ASSERT_LT(from, b.size());
    Packer packer;
    std::vector<uint8_t> joined;
    for (const Frame& f : a)
        ASSERT_TRUE(packer.Add(f));
    // Once one of the second's frames begins as far back as in its own
    // stream, every later one does too, so it fits.
    size_t added = 0, caughtUp = 0;
    for (size_t i = from; i < b.size(); ++i, ++added) {
        if (!packer.Add(b[i])) break;
        if (caughtUp != 0) {
            EXPECT_TRUE(packer.LastAsFar()) << "frame " << i;
        }
        if (caughtUp == 0 && packer.LastAsFar()) caughtUp = i;
    }
    ASSERT_EQ(added, b.size() - from) << "frame " << from + added << " did not fit";
    EXPECT_NE(caughtUp, 0u) << "the second stream catches up with its own reservoir";
    joined = packer.TakeAll();
    TempDir dir;
    writeFile(dir.file("joined.mp3"), joined);
    EXPECT_EQ(run("ffmpeg -v error -xerror -i " + quote(dir.file("joined.mp3")) + " -f null -"), 0);
    EXPECT_EQ(ffmpegSampleCount(dir.file("joined.mp3")),
              static_cast<int64_t>(1152 * (a.size() + added)));
}

TEST(Mp3Frames, AFrameThatNeedsMoreReservoirThanThereIsIsRefused) {
    const std::string mp3 =
        fixture("refusal.mp3", std::string("sox -R -n -r 44100 -c 2 -b 16 \"$OUT.wav\" synth 6 "
                                           "pinknoise vol 0.4 synth 6 sine mix 200-5000 tremolo 5 "
                                           "&& lame --quiet -b 320 \"$OUT.wav\" \"$OUT\""));
    const std::vector<Frame> frames = *Unpack(audioFrames(readFile(mp3)));
    size_t refused = 0, taken = 0;
    for (const Frame& f : frames) {
        Packer fresh; // nothing before it: only its own frame holds its main data
        const bool fits = f.mainData.size() <= f.header.payloadBytes();
        EXPECT_EQ(fresh.Add(f), fits);
        (fits ? taken : refused) += 1;
        if (!fits) {
            EXPECT_TRUE(fresh.TakeAll().empty()) << "nothing added";
        }
    }
    EXPECT_GT(refused, 0u);
    EXPECT_GT(taken, 0u);
    // Frames that aren't Layer III, or cut short, are not unpacked.
    std::vector<uint8_t> cut = audioFrames(readFile(mp3));
    cut.resize(cut.size() - 10);
    EXPECT_FALSE(Unpack(cut));
    const uint8_t layer2[] = {0xFF, 0xFD, 0x90, 0x00};
    EXPECT_FALSE(ParseHeader(layer2));
}

TEST(Mp3Frames, TheFrameCrcMatchesLamesOwn) {
    const std::string mp3 =
        fixture("crc.mp3", std::string("sox -R -n -r 48000 -c 2 -b 16 \"$OUT.wav\" synth 6 "
                                       "pinknoise vol 0.4 synth 6 sine mix 200-5000 tremolo "
                                       "5 && lame --quiet -b 128 -p \"$OUT.wav\" \"$OUT\""));
    const std::vector<Frame> frames = *Unpack(audioFrames(readFile(mp3)));
    for (const Frame& f : frames) {
        ASSERT_TRUE(f.header.crc);
        EXPECT_EQ(FrameCrc(f.head, f.header.sideBytes), f.head[4] << 8 | f.head[5]);
    }
}

TEST(LameTag, AnInfoFrameCompletedForLamesOwnStreamIsTheOneLameWrote) {
    for (const char* lame : {"-b 320", "-V 2", "-b 64 -m m"}) {
        SCOPED_TRACE(lame);
        const std::string mp3 = fixture(
            std::string("tagged ") + lame + ".mp3",
            std::string("sox -R -n -r 44100 -c 2 -b 16 \"$OUT.wav\" synth 5.5 pinknoise vol 0.4 && "
                        "lame --quiet ") +
                lame + " \"$OUT.wav\" \"$OUT\"");
        const std::vector<uint8_t> file = readFile(mp3);
        const FrameHeader info = *ParseHeader(file);
        const std::vector<uint8_t> lames(
            file.begin(), file.begin() + static_cast<std::ptrdiff_t>(info.frameBytes));
        const std::vector<uint8_t> audio = audioFrames(file);
        std::vector<uint32_t> sizes;
        std::vector<uint16_t> rates;
        for (size_t at = 0; at < audio.size(); at += sizes.back()) {
            rates.push_back(
                static_cast<uint16_t>(ParseHeader(std::span(audio).subspan(at))->bitrate));
            sizes.push_back(
                static_cast<uint32_t>(ParseHeader(std::span(audio).subspan(at))->frameBytes));
        }
        // LAME's frame with the counts, table, padding and checksums of
        // another stream: completing it for this one gives LAME's back.
        std::vector<uint8_t> frame = lames;
        const size_t x = 4 + info.sideBytes;
        for (size_t i = x + 8; i < x + 116; ++i)
            frame[i] = 0x5A;
        frame[x + 143] ^= 0x3C;
        for (size_t i = x + 148; i < x + 156; ++i)
            frame[i] = 0xA5;
        const uint64_t samples = 5.5 * 44100;
        ASSERT_TRUE(CompleteInfoFrame(frame, {sizes, rates, samples, 1152, LameCrc(audio)}));
        EXPECT_TRUE(frame == lames);
        // Numbers its fields can't hold are refused.
        EXPECT_FALSE(CompleteInfoFrame(frame, {sizes, rates, samples + 100000, 1152, 0}));
        std::vector<uint8_t> notInfo(audio.begin(), audio.begin() + sizes[0]);
        EXPECT_FALSE(CompleteInfoFrame(notInfo, {sizes, rates, samples, 1152, 0}));
    }
}

} // namespace
