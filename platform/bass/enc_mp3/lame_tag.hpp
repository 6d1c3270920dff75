// The LAME info frame (a Xing or Info header with LAME's extension) brought
// to what a file joined from several encoders' frames holds: frame count,
// byte count, seek table, end padding, music length and both checksums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace bass::mp3 {

// CRC-16 as LAME's tag uses it (x^16 + x^15 + x^2 + 1, reflected, from 0),
// carried on from `crc`.
uint16_t LameCrc(std::span<const uint8_t> bytes, uint16_t crc = 0);

struct StreamFacts {
    std::span<const uint32_t> frameBytes;   // every audio frame's size, in order
    std::span<const uint16_t> frameBitrate; // and its bit rate in kbit/s
    uint64_t samples = 0;                   // the input's length per channel
    uint32_t frameSamples = 0;              // 1152, or 576 in MPEG-2 and 2.5
    uint16_t musicCrc = 0;                  // LameCrc of every audio frame
};

// Rewrites `frame` (the info frame LAME made, with its own encoder's counts)
// for the stream `facts` describe. False when the frame isn't LAME's info
// frame or the numbers don't fit its fields.
bool CompleteInfoFrame(std::vector<uint8_t>& frame, const StreamFacts& facts);

} // namespace bass::mp3
