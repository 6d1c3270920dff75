// The header of one Ogg page: 27 fixed bytes ("OggS", version, flags,
// granule position, serial number, sequence number, CRC, segment count) and
// the segment table of one lacing value per segment. A packet ends at the
// first lacing value below 255.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace bytes {

// The fixed bytes of a page header, before the segment table.
inline constexpr size_t kOggFixedHeaderBytes = 27;

struct OggPageHeader {
    uint8_t version = 0;
    uint8_t flags = 0;
    uint64_t granule = 0;
    uint32_t serial = 0;
    uint32_t sequence = 0;
    uint32_t checksum = 0;
    std::span<const uint8_t> lacing; // the segment table, inside the parsed bytes

    // Header bytes, segment table included.
    size_t size() const { return kOggFixedHeaderBytes + lacing.size(); }
    // Payload bytes: the sum of the lacing values (at most 255 * 255).
    uint64_t bodySize() const;
};

// How many lacing values follow the 27 fixed bytes at the start of
// `bytes`, so a reader knows how much more to read for the whole header.
// Nothing when there are fewer than 27 bytes or they don't begin with "OggS".
std::optional<size_t> oggSegmentCount(std::span<const uint8_t> bytes);

// The page header at the start of `bytes`, its segment table included.
// Nothing when the bytes are short of either or don't begin with "OggS".
std::optional<OggPageHeader> parseOggPageHeader(std::span<const uint8_t> bytes);

} // namespace bytes
