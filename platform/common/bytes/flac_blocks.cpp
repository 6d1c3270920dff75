/*
 * Decodes FLAC metadata block headers and moves a walker from one header offset to the next by
 * adding up their lengths.
 */
#include "bytes/flac_blocks.hpp"

#include "bytes/byte_reader.hpp"

namespace bytes {

std::optional<FlacBlockHeader> parseFlacBlockHeader(std::span<const uint8_t> bytes) {
    ByteReader r(bytes);
    const auto typeAndLast = r.u8();
    const auto length = r.u24be();
    if (!typeAndLast || !length) return std::nullopt;
    return FlacBlockHeader{static_cast<uint8_t>(*typeAndLast & 0x7F), (*typeAndLast & 0x80) != 0,
                           *length};
}

std::optional<FlacBlock> FlacBlockWalker::take(std::span<const uint8_t> header) {
    const auto h = parseFlacBlockHeader(header);
    // A refused header changes nothing, so the offset stays valid.
    if (finished_ || !h) return std::nullopt;
    // A header at 4 with length 34 gives data at 8 and the next header at 42.
    const FlacBlock block{*h, next_ + static_cast<int64_t>(kFlacBlockHeaderBytes)};
    next_ = block.end();
    finished_ = h->last;
    return block;
}

} // namespace bytes
