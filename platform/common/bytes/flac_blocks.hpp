// The metadata blocks of a FLAC stream: after "fLaC", block after block of
// a 4-byte header (last-block flag, 7-bit type, 24-bit big-endian length)
// and the block's data. Ogg FLAC carries the same header at the start of
// each metadata packet.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace bytes {

inline constexpr size_t kFlacBlockHeaderBytes = 4;
inline constexpr uint8_t kFlacStreamInfo = 0;
inline constexpr uint8_t kFlacVorbisComment = 4;

struct FlacBlockHeader {
    uint8_t type = 0;
    bool last = false;   // no metadata block follows
    uint32_t length = 0; // data bytes after the header
};

// The block header at the start of `bytes`; nothing when they are short.
std::optional<FlacBlockHeader> parseFlacBlockHeader(std::span<const uint8_t> bytes);

struct FlacBlock {
    FlacBlockHeader header;
    int64_t data = 0; // where the block's data starts
    int64_t end() const { return data + header.length; }
};

// Follows the blocks of a stream one header after another, without reading
// anything itself: the caller reads the header bytes at `next()` and hands
// them to `take`. Lengths are taken as they are; whether a block fits in
// the file is the caller's to check.
class FlacBlockWalker {
public:
    // `firstHeader`: where the first block header starts, right after "fLaC".
    explicit FlacBlockWalker(int64_t firstHeader) : next_(firstHeader) {}

    // Where the next block header starts; after the last block, where the
    // audio starts.
    int64_t next() const { return next_; }
    // Whether the block taken last had the last-block flag.
    bool finished() const { return finished_; }
    // The block whose header bytes were read at `next()`, and on to the one
    // after it. Nothing when the bytes are short or the walk is finished.
    std::optional<FlacBlock> take(std::span<const uint8_t> header);

private:
    int64_t next_;
    bool finished_ = false;
};

} // namespace bytes
