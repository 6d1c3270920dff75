#include "lame_tag.hpp"

#include "mp3_frames.hpp"

#include <algorithm>
#include <cstring>

namespace bass::mp3 {

namespace {

void putU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v >> 24);
    b[at + 1] = static_cast<uint8_t>(v >> 16);
    b[at + 2] = static_cast<uint8_t>(v >> 8);
    b[at + 3] = static_cast<uint8_t>(v);
}

// Offsets from the Xing header's start, in LAME's layout: flags, frames,
// bytes, the 100-entry seek table, quality, then LAME's extension.
constexpr size_t kFrames = 8, kBytes = 12, kToc = 16, kLame = 120;
constexpr size_t kDelayPadding = kLame + 21, kMusicLength = kLame + 28, kMusicCrc = kLame + 32,
                 kTagCrc = kLame + 34;

} // namespace

uint16_t LameCrc(std::span<const uint8_t> bytes, uint16_t crc) {
    uint32_t c = crc;
    for (const uint8_t b : bytes) {
        c ^= b;
        for (int i = 0; i < 8; ++i)
            c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
    }
    return static_cast<uint16_t>(c);
}

bool CompleteInfoFrame(std::vector<uint8_t>& frame, const StreamFacts& facts) {
    const std::optional<FrameHeader> h = ParseHeader(frame);
    if (!h || frame.size() != h->frameBytes) return false;
    // The Xing header follows the side information (LAME counts no CRC).
    const size_t x = 4 + h->sideBytes;
    if (frame.size() < x + kTagCrc + 2) return false;
    if (std::memcmp(&frame[x], "Xing", 4) != 0 && std::memcmp(&frame[x], "Info", 4) != 0)
        return false;
    if (std::memcmp(&frame[x + kLame], "LAME", 4) != 0) return false;

    const uint64_t frames = facts.frameBytes.size();
    uint64_t bytes = frame.size();
    for (const uint32_t b : facts.frameBytes)
        bytes += b;
    const uint32_t delay =
        uint32_t{frame[x + kDelayPadding]} << 4 | uint32_t{frame[x + kDelayPadding + 1]} >> 4;
    const uint64_t coded = frames * facts.frameSamples;
    if (bytes > UINT32_MAX || frames > UINT32_MAX || coded < delay + facts.samples) return false;
    const uint64_t padding = coded - delay - facts.samples;
    if (padding > 0xFFF) return false;

    putU32(frame, x + kFrames, static_cast<uint32_t>(frames));
    putU32(frame, x + kBytes, static_cast<uint32_t>(bytes));
    // The seek table, as LAME makes it: at each percent of the frames, the
    // share of 256 of the stream's bit rates summed through that frame (the
    // first entry is 0).
    if (facts.frameBitrate.size() != frames) return false;
    uint64_t total = 0;
    for (const uint16_t kbps : facts.frameBitrate)
        total += kbps;
    uint64_t through = 0;
    size_t counted = 0;
    frame[x + kToc] = 0;
    for (size_t percent = 1; percent < 100; ++percent) {
        const uint64_t last = percent * frames / 100; // counted through this frame
        for (; counted <= last && counted < frames; ++counted)
            through += facts.frameBitrate[counted];
        frame[x + kToc + percent] =
            static_cast<uint8_t>(total ? std::min<uint64_t>(through * 256 / total, 255) : 0);
    }
    frame[x + kDelayPadding + 1] =
        static_cast<uint8_t>((frame[x + kDelayPadding + 1] & 0xF0) | (padding >> 8));
    frame[x + kDelayPadding + 2] = static_cast<uint8_t>(padding);
    putU32(frame, x + kMusicLength, static_cast<uint32_t>(bytes));
    frame[x + kMusicCrc] = static_cast<uint8_t>(facts.musicCrc >> 8);
    frame[x + kMusicCrc + 1] = static_cast<uint8_t>(facts.musicCrc);
    const uint16_t tagCrc = LameCrc(std::span<const uint8_t>(frame).first(x + kTagCrc));
    frame[x + kTagCrc] = static_cast<uint8_t>(tagCrc >> 8);
    frame[x + kTagCrc + 1] = static_cast<uint8_t>(tagCrc);
    return true;
}

} // namespace bass::mp3
