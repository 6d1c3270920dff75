#include "bytes/ogg_page.hpp"

#include "bytes/byte_reader.hpp"

#include <cstring>

namespace bytes {

namespace {

// Reads "OggS"; true when the rest of the fixed bytes are there to read.
bool opensPage(ByteReader& r) {
    const auto id = r.fourcc();
    return id && std::memcmp(id->data(), "OggS", 4) == 0 &&
           r.remaining() >= kOggFixedHeaderBytes - 4;
}

} // namespace

uint64_t OggPageHeader::bodySize() const {
    uint64_t n = 0;
    for (const uint8_t l : lacing)
        n += l;
    return n;
}

std::optional<size_t> oggSegmentCount(std::span<const uint8_t> bytes) {
    ByteReader r(bytes);
    if (!opensPage(r)) return std::nullopt;
    r.seek(kOggFixedHeaderBytes - 1); // the segment count is the last fixed byte
    return size_t{*r.u8()};
}

std::optional<OggPageHeader> parseOggPageHeader(std::span<const uint8_t> bytes) {
    ByteReader r(bytes);
    if (!opensPage(r)) return std::nullopt;
    OggPageHeader h;
    h.version = *r.u8();
    h.flags = *r.u8();
    h.granule = *r.u64le();
    h.serial = *r.u32le();
    h.sequence = *r.u32le();
    h.checksum = *r.u32le();
    const auto lacing = r.bytes(*r.u8());
    if (!lacing) return std::nullopt;
    h.lacing = *lacing;
    return h;
}

} // namespace bytes
