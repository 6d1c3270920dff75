// What the FLAC add-on needs to join frames that separate libFLAC encoders
// wrote: the frame checksums, renumbering a frame of a fixed-blocksize
// stream, and the STREAMINFO block's fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace bass::flac {

// The frame header's CRC-8 (polynomial x^8 + x^2 + x + 1) and the whole
// frame's CRC-16 (x^16 + x^15 + x^2 + 1), both starting from 0.
uint8_t Crc8(std::span<const uint8_t> data);
uint16_t Crc16(std::span<const uint8_t> data);

// The size of a frame header up to and including its CRC-8, read from the
// header's own fields; 0 when `frame` doesn't start with a header of a
// fixed-blocksize stream (sync code, blocking bit clear, valid fields).
size_t FrameHeaderSize(std::span<const uint8_t> frame);

// Appends `frame` (a whole frame, header to CRC-16) to `out` with frame
// number `number` in its header, the header's CRC-8 recomputed and the
// CRC-16 carried over from the frame's own (so a frame that arrived damaged
// stays detectably damaged). False, with `out` unchanged, when the header
// can't be read.
bool AppendRenumbered(std::span<const uint8_t> frame, uint64_t number, std::vector<uint8_t>& out);

// The 34 bytes of a STREAMINFO block's body.
struct StreamInfo {
    uint16_t minBlockSize = 0, maxBlockSize = 0;
    uint32_t minFrameSize = 0, maxFrameSize = 0; // 24 bits each; 0: unknown
    uint32_t sampleRate = 0;                     // 20 bits
    unsigned channels = 0, bitsPerSample = 0;
    uint64_t totalSamples = 0; // 36 bits
    std::array<uint8_t, 16> md5{};
};
bool ParseStreamInfo(std::span<const uint8_t> body, StreamInfo& info);
std::array<uint8_t, 34> EncodeStreamInfo(const StreamInfo& info);

} // namespace bass::flac
