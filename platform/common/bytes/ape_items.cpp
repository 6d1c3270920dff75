/*
 * Decodes APE tag footers and steps through tag items without copying: the spans returned point
 * into the caller's bytes, which must outlive them.
 */
#include "bytes/ape_items.hpp"

#include <algorithm>
#include <cstring>

namespace bytes {

namespace {

constexpr size_t kMinKey = 2, kMaxKey = 255;

} // namespace

std::optional<ApeFooter> parseApeFooter(std::span<const uint8_t> bytes) {
    ByteReader r(bytes);
    const auto preamble = r.bytes(8);
    if (!preamble || std::memcmp(preamble->data(), "APETAGEX", 8) != 0 ||
        r.remaining() < kApeFooterBytes - 8)
        return std::nullopt;
    // At least 24 bytes are left here, so these four reads, 16 bytes in all, can't come back
    // empty.
    ApeFooter f;
    f.version = *r.u32le();
    f.size = *r.u32le();
    f.count = *r.u32le();
    f.flags = *r.u32le();
    return f;
}

std::optional<ApeItem> ApeItemWalker::next() {
    const size_t start = r_.position();
    const auto valueSize = r_.u32le();
    const auto flags = r_.u32le();
    if (!valueSize || !flags) {
        r_.seek(start);
        return std::nullopt;
    }
    // The key runs to the first byte that is no printable ASCII: a zero
    // there ends a key of the right length, anything else breaks the item.
    const size_t keyStart = r_.position();
    const std::span<const uint8_t> rest = r_.rest();
    // One byte beyond the longest key, 256 in all, so the zero after a 255-character key is still
    // seen.
    const auto scanned = rest.first(std::min(rest.size(), kMaxKey + 1));
    const auto keyEnd = std::find_if(scanned.begin(), scanned.end(),
                                     [](uint8_t c) { return c < 0x20 || c > 0x7E; });
    const auto keyLength = static_cast<size_t>(keyEnd - scanned.begin());
    // rest() moved the reader to the end; this brings it back to the byte that stopped the scan.
    r_.seek(keyStart + keyLength);
    const auto zero = r_.u8();
    const auto value = zero && *zero == 0 && keyLength >= kMinKey && keyLength <= kMaxKey
                           ? r_.bytes(*valueSize)
                           : std::nullopt;
    // Going back to the start keeps position() just after the last whole item.
    if (!value) {
        r_.seek(start);
        return std::nullopt;
    }
    return ApeItem{*flags, rest.first(keyLength), *value};
}

} // namespace bytes
