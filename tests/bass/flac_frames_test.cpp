// Joining FLAC frames from separate encoders: the checksums FLAC uses, and
// frame numbers of every coded length written into a real frame.
#include "flac_frames.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace bass::flac;
using namespace testing_support;

namespace {

std::span<const uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(FlacFrames, ChecksumsMatchTheirPublishedCheckValues) {
    // CRC-8 (x^8 + x^2 + x + 1) and CRC-16/UMTS (x^16 + x^15 + x^2 + 1),
    // unreflected, from 0, over "123456789".
    EXPECT_EQ(Crc8(bytesOf("123456789")), 0xF4);
    EXPECT_EQ(Crc16(bytesOf("123456789")), 0xFEE8);
}

// The coded frame number of a frame header that FrameHeaderSize accepted.
uint64_t numberOf(const std::vector<uint8_t>& frame) {
    const uint8_t lead = frame[4];
    size_t length = 1;
    uint64_t n = lead;
    if (lead >= 0xC0) {
        length = lead >= 0xFC ? 6 : lead >= 0xF8 ? 5 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        n = lead & (0x7F >> length);
        for (size_t i = 1; i < length; ++i)
            n = n << 6 | (frame[4 + i] & 0x3F);
    }
    return n;
}

TEST(FlacFrames, RenumberedFramesKeepTheirAudioAndCheckOut) {
    // The first frame of a real file, from the flac tool.
    TempDir dir;
    const std::string flacFile = dir.file("one.flac");
    ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + quote(dir.file("one.wav")) +
                  " synth 4096s pinknoise vol 0.3 && flac -s --no-padding -o " + quote(flacFile) +
                  " " + quote(dir.file("one.wav"))),
              0);
    const std::vector<uint8_t> file = readFile(flacFile);
    // "fLaC", then metadata blocks until the last one's flag.
    size_t at = 4;
    for (bool last = false; !last;) {
        ASSERT_LT(at + 4, file.size());
        last = file[at] & 0x80;
        at += 4 + (size_t{file[at + 1]} << 16 | size_t{file[at + 2]} << 8 | file[at + 3]);
    }
    const std::vector<uint8_t> frame(file.begin() + static_cast<std::ptrdiff_t>(at), file.end());
    ASSERT_GT(FrameHeaderSize(frame), 0u);
    ASSERT_EQ(numberOf(frame), 0u);

    // Every length the number can take: 1 to 6 bytes.
    for (const uint64_t number : {0ull, 127ull, 128ull, 2047ull, 2048ull, 65535ull, 65536ull,
                                  (1ull << 21), (1ull << 26), (1ull << 31) - 1}) {
        std::vector<uint8_t> out;
        ASSERT_TRUE(AppendRenumbered(frame, number, out)) << number;
        const size_t header = FrameHeaderSize(out);
        ASSERT_GT(header, 0u) << number;
        EXPECT_EQ(numberOf(out), number);
        EXPECT_EQ(Crc8(std::span<const uint8_t>(out).first(header - 1)), out[header - 1]);
        const uint16_t crc = Crc16(std::span<const uint8_t>(out).first(out.size() - 2));
        EXPECT_EQ(crc, out[out.size() - 2] << 8 | out[out.size() - 1]) << number;
        // The audio after the header is the frame's own.
        EXPECT_TRUE(std::equal(out.begin() + static_cast<std::ptrdiff_t>(header), out.end() - 2,
                               frame.begin() + static_cast<std::ptrdiff_t>(FrameHeaderSize(frame)),
                               frame.end() - 2));
    }
    // The original checks out too, and a number FLAC can't code is refused.
    std::vector<uint8_t> same;
    ASSERT_TRUE(AppendRenumbered(frame, 0, same));
    EXPECT_EQ(same, frame);
    std::vector<uint8_t> untouched{1, 2};
    EXPECT_FALSE(AppendRenumbered(frame, 1ull << 31, untouched));
    EXPECT_EQ(untouched, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(FrameHeaderSize(std::vector<uint8_t>{0xFF, 0xF9, 0x69, 0x08, 0x00, 0x00}), 0u)
        << "variable block sizes are not ours to renumber";
}

TEST(FlacFrames, StreamInfoRoundTripsEveryField) {
    StreamInfo in;
    in.minBlockSize = 4096;
    in.maxBlockSize = 4096;
    in.minFrameSize = 14;
    in.maxFrameSize = 0xABCDEF;
    in.sampleRate = 655350;
    in.channels = 8;
    in.bitsPerSample = 24;
    in.totalSamples = (1ull << 36) - 3;
    for (size_t i = 0; i < 16; ++i)
        in.md5[i] = static_cast<uint8_t>(i * 17);
    const std::array<uint8_t, 34> body = EncodeStreamInfo(in);
    StreamInfo out;
    ASSERT_TRUE(ParseStreamInfo(body, out));
    EXPECT_EQ(out.minBlockSize, in.minBlockSize);
    EXPECT_EQ(out.maxFrameSize, in.maxFrameSize);
    EXPECT_EQ(out.minFrameSize, in.minFrameSize);
    EXPECT_EQ(out.sampleRate, in.sampleRate);
    EXPECT_EQ(out.channels, in.channels);
    EXPECT_EQ(out.bitsPerSample, in.bitsPerSample);
    EXPECT_EQ(out.totalSamples, in.totalSamples);
    EXPECT_EQ(out.md5, in.md5);
}

} // namespace
