// MPEG audio Layer III frames taken apart and packed back together.
//
// A Layer III frame's main data (its scale factors and Huffman codes) does
// not have to sit in the frame itself: it may begin up to 511 bytes (255 in
// MPEG-2 and 2.5) earlier, in room the frames before it left unused, the bit
// reservoir; the side information's main_data_begin says how far back.
// Encoded apart, two runs of frames can't simply be put one after the
// other: each assumed the reservoir its own encoder had. Unpack takes every
// frame's main data out of the reservoir; a Packer lays the frames of any
// runs back into one stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace bass::mp3 {

// What a frame header says.
struct FrameHeader {
    int version = 0;       // 1: MPEG-1, 2: MPEG-2, 3: MPEG-2.5
    bool crc = false;      // a CRC-16 follows the header
    uint32_t bitrate = 0;  // kbit/s
    uint32_t rate = 0;     // Hz
    unsigned channels = 0; // 1 or 2
    size_t frameBytes = 0; // header to the next header
    size_t sideBytes = 0;  // the side information
    size_t headBytes() const { return 4 + (crc ? 2 : 0) + sideBytes; } // up to the payload
    size_t payloadBytes() const { return frameBytes - headBytes(); }
    size_t maxMainDataBegin() const { return version == 1 ? 511 : 255; }
};

// The header at the start of `bytes`, when it is one of Layer III with a
// bit rate and sample rate the tables hold (free format is not).
std::optional<FrameHeader> ParseHeader(std::span<const uint8_t> bytes);

// A frame with its main data out of the reservoir.
struct Frame {
    FrameHeader header;
    std::vector<uint8_t> head;     // header, CRC and side information, as found
    std::vector<uint8_t> mainData; // whole bytes; the last may end in unused bits
    size_t begin = 0;              // its main_data_begin in the stream it came from
};

// The main data's length in bits (the part2_3_length of every granule and
// channel), read from a frame's side information.
size_t MainDataBits(const FrameHeader& header, std::span<const uint8_t> side);

// The frames of `stream` (frames back to back, from its first header),
// each with its own main data; nothing when the stream isn't such frames or
// a frame's main data lies outside what the stream holds (before its start,
// as in a stream cut from another, or past its own frame).
std::optional<std::vector<Frame>> Unpack(std::span<const uint8_t> stream);

// Unpack for a stream that arrives in parts: each part's frames are taken
// apart with the reservoir the earlier parts left.
class Unpacker {
public:
    // Appends the whole frames at the start of `bytes` to `frames` and says
    // how many bytes they took; a frame not yet complete is left for the
    // next part. False, with the frames so far appended, as for Unpack.
    bool Take(std::span<const uint8_t> bytes, std::vector<Frame>& frames, size_t& used);

private:
    // The payloads of the frames so far, back to back (the last 511 bytes
    // at least): the reservoir the main data is read from.
    std::vector<uint8_t> payloads_;
};

// Lays frames into a stream one after the other, each frame's main data as
// early as the reservoir allows, with main_data_begin (and the CRC, where
// there is one) written again. The bytes of a frame are final once the main
// data laid so far has passed its end; they are handed out as they are.
class Packer {
public:
    // Adds `frame`; false, with nothing added, when its main data can't
    // be placed before its own frame ends.
    bool Add(const Frame& frame);
    // Whether the frame added last begins at least as far back as it did in
    // the stream it came from. Once one does, every frame that followed it
    // there fits after it here too: the room each of them finds is at least
    // what it found there.
    bool LastAsFar() const { return lastAsFar_; }
    // The frames no later frame's main data can reach.
    std::vector<uint8_t> TakeComplete();
    // Every frame not yet taken.
    std::vector<uint8_t> TakeAll();

private:
    struct Pending {
        std::vector<uint8_t> head;
        uint64_t payloadEnd = 0; // where its payload ends in the payloads' sequence
    };
    std::vector<Pending> pending_;
    std::vector<uint8_t> payloads_; // the pending frames' payloads, back to back
    uint64_t base_ = 0;             // the position of payloads_[0] in the sequence
    uint64_t dataEnd_ = 0;          // where the main data laid so far ends
    bool lastAsFar_ = false;
};

// MPEG audio's CRC-16 (x^16 + x^15 + x^2 + 1, from 0xFFFF) over the header's
// last two bytes and the side information.
uint16_t FrameCrc(std::span<const uint8_t> head, size_t sideBytes);

} // namespace bass::mp3
