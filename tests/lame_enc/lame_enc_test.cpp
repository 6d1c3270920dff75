// liblame_enc.so on its own: streams that decoders play gaplessly once the
// VBR header is written, and the calls it refuses.
#include "lame_enc.h"

#include "test_support.hpp"

#include <cstring>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// One flag sets both bWriteVBRHeader and bEnableVBR, so a caller gets either a VBR stream with the
// header frame or a CBR stream without it. The resample rate equals the input rate, so the frame
// counts of the source carry over to the output.
BE_CONFIG config(uint32_t rate, int mode, bool vbrHeader) {
    BE_CONFIG c{};
    c.dwConfig = BE_CONFIG_LAME;
    c.dwStructVersion = 1;
    c.dwStructSize = sizeof c;
    c.dwSampleRate = c.dwReSampleRate = rate;
    c.nMode = mode;
    c.dwBitrate = c.dwMaxBitrate = 128;
    c.nPreset = BE_NO_PRESET;
    c.dwMpegVersion = 1;
    c.bWriteVBRHeader = vbrHeader;
    c.bEnableVBR = vbrHeader;
    c.nVBRQuality = 2;
    c.nQuality = 5;
    return c;
}

// Encodes 16-bit samples from a sox-made WAV file; returns the MP3 bytes.
std::vector<uint8_t> encode(const BE_CONFIG& c, const std::string& wav) {
    std::vector<uint8_t> bytes = readFile(wav);
    // Dropping a fixed 44 bytes relies on sox writing the plain 16-bit PCM header with no extra
    // chunks; a longer header would be encoded as samples. The file must exist, since erasing 44
    // bytes from an empty vector is undefined.
    bytes.erase(bytes.begin(), bytes.begin() + 44);
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    uint32_t chunk = 0, bufferSize = 0;
    HBE_STREAM h = 0;
    EXPECT_EQ(beInitStream(&c, &chunk, &bufferSize, &h), BE_ERR_SUCCESSFUL);
    std::vector<uint8_t> out, buffer(bufferSize);
    // The stride shows that chunk counts 16-bit values over all channels, not frames, so a stereo
    // frame uses up two of them. The last call passes what is left, which may be less than chunk.
    for (size_t at = 0; at < pcm.size(); at += chunk) {
        uint32_t n = 0;
        const auto samples = static_cast<uint32_t>(std::min<size_t>(chunk, pcm.size() - at));
        EXPECT_EQ(beEncodeChunk(h, samples, pcm.data() + at, buffer.data(), &n), BE_ERR_SUCCESSFUL);
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    }
    // The flush returns what the encoder still holds back, through the same buffer. It has to come
    // before beCloseStream, after which the handle is refused.
    uint32_t n = 0;
    EXPECT_EQ(beDeinitStream(h, buffer.data(), &n), BE_ERR_SUCCESSFUL);
    out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    EXPECT_EQ(beCloseStream(h), BE_ERR_SUCCESSFUL);
    return out;
}

// Encoder delay and padding make the decoded stream longer than its source: 3 s is 132300 frames,
// which takes at least 115 MP3 frames of 1152, or 132480. The same file is counted before and
// after beWriteVBRHeader, so the drop to exactly 132300 comes from the header.
TEST(LameEnc, TheVbrHeaderMakesTheStreamGapless) {
    TempDir dir;
    const std::string wav = dir.file("in.wav");
    ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + quote(wav) + " synth 3 pinknoise vol 0.3"), 0);
    const std::vector<uint8_t> mp3 = encode(config(44100, BE_MP3_MODE_JSTEREO, true), wav);
    // A small ID3v2 tag in front (10-byte header, 20 bytes of padding) is skipped.
    std::vector<uint8_t> tagged{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
    tagged.resize(30, 0);
    tagged.insert(tagged.end(), mp3.begin(), mp3.end());
    for (const auto& [name, bytes] : {std::pair{"plain.mp3", &mp3}, {"tagged.mp3", &tagged}}) {
        const std::string out = dir.file(name);
        writeFile(out, *bytes);
        EXPECT_GT(ffmpegSampleCount(out), 3 * 44100) << "the placeholder trims nothing";
        ASSERT_EQ(beWriteVBRHeader(out.c_str()), BE_ERR_SUCCESSFUL) << name;
        EXPECT_EQ(ffmpegSampleCount(out), 3 * 44100) << name;
    }
    // A stream without the header frame: nothing to overwrite, the file stays.
    const std::string cbr = dir.file("cbr.mp3");
    writeFile(cbr, encode(config(44100, BE_MP3_MODE_JSTEREO, false), wav));
    const std::vector<uint8_t> before = readFile(cbr);
    EXPECT_NE(beWriteVBRHeader(cbr.c_str()), BE_ERR_SUCCESSFUL);
    EXPECT_EQ(readFile(cbr), before);
    EXPECT_NE(beWriteVBRHeader(dir.file("missing.mp3").c_str()), BE_ERR_SUCCESSFUL);
}

TEST(LameEnc, RefusesRecordsAndHandlesItDoesNotKnow) {
    uint32_t chunk = 0, bufferSize = 0;
    HBE_STREAM h = 0;
    BE_CONFIG c = config(44100, BE_MP3_MODE_MONO, false);
    struct Row {
        const char* what;
        void (*spoil)(BE_CONFIG&);
        uint32_t expected;
    } records[] = {
        {"another record kind", [](BE_CONFIG& r) { r.dwConfig = 0; }, BE_ERR_INVALID_FORMAT},
        {"a record too short", [](BE_CONFIG& r) { r.dwStructSize = 40; }, BE_ERR_INVALID_FORMAT},
        {"a preset", [](BE_CONFIG& r) { r.nPreset = 5; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
        {"an unknown mode", [](BE_CONFIG& r) { r.nMode = 4; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
    };
    // A row spoils one field in a fresh copy of a valid config, so a refusal points to that field.
    // The untouched config is accepted afterwards, with the same output variables.
    for (const Row& r : records) {
        BE_CONFIG spoilt = c;
        r.spoil(spoilt);
        EXPECT_EQ(beInitStream(&spoilt, &chunk, &bufferSize, &h), r.expected) << r.what;
    }

    ASSERT_EQ(beInitStream(&c, &chunk, &bufferSize, &h), BE_ERR_SUCCESSFUL);
    EXPECT_EQ(chunk, 1152u) << "one MPEG-1 frame of mono samples";
    // One sample more than a chunk, so the oversized count below still lies inside the vector.
    std::vector<int16_t> pcm(chunk + 1, 0);
    std::vector<uint8_t> out(bufferSize);
    uint32_t n = 0;
    EXPECT_EQ(beEncodeChunk(h, chunk + 1, pcm.data(), out.data(), &n), BE_ERR_BUFFER_TOO_SMALL);
    // h + 1 is a handle that beInitStream did not return here. Both refused calls come before the
    // good one, which shows that they leave the stream usable.
    EXPECT_EQ(beEncodeChunk(h + 1, chunk, pcm.data(), out.data(), &n), BE_ERR_INVALID_HANDLE);
    EXPECT_EQ(beEncodeChunk(h, chunk, pcm.data(), out.data(), &n), BE_ERR_SUCCESSFUL);
    EXPECT_EQ(beCloseStream(h), BE_ERR_SUCCESSFUL);
    EXPECT_EQ(beCloseStream(h), BE_ERR_INVALID_HANDLE);
    EXPECT_EQ(beDeinitStream(h, out.data(), &n), BE_ERR_INVALID_HANDLE);
}

} // namespace
