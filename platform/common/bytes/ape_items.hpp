// APEv2 tags: a 32-byte footer (and optionally the same as a header)
// around a list of items. Each item is a 32-bit little-endian value size,
// 32-bit flags, a key of 2 to 255 printable ASCII characters ended by a
// zero byte, and the value. Nothing here interprets a value.
#pragma once

#include "bytes/byte_reader.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace bytes {

// A footer and a header have the same size and layout.
inline constexpr size_t kApeFooterBytes = 32;

struct ApeFooter {
    uint32_t version = 0; // 2000 for APEv2, 1000 for APEv1
    uint32_t size = 0;    // items and footer, without a header
    uint32_t count = 0;   // items
    uint32_t flags = 0;

    bool hasHeader() const { return (flags & 0x80000000u) != 0; }
    bool isHeader() const { return (flags & 0x20000000u) != 0; }
};

// The footer or header at the start of `bytes`: "APETAGEX", version, size,
// item count, flags and 8 reserved bytes. Nothing when the bytes are short
// or don't begin with "APETAGEX"; the numbers are not checked.
std::optional<ApeFooter> parseApeFooter(std::span<const uint8_t> bytes);

enum class ApeItemType { Text = 0, Binary = 1, External = 2, Reserved = 3 };

struct ApeItem {
    uint32_t flags = 0;
    std::span<const uint8_t> key;   // without its zero byte
    std::span<const uint8_t> value; // text values are UTF-8, several separated by zero bytes

    ApeItemType type() const { return static_cast<ApeItemType>(flags >> 1 & 3); }
    bool readOnly() const { return (flags & 1) != 0; }
};

// Walks the items that precede a footer (or follow a header).
class ApeItemWalker {
public:
    explicit ApeItemWalker(std::span<const uint8_t> items) : r_(items) {}

    // The next item. Nothing when the bytes end inside it or its key is not
    // 2 to 255 printable ASCII characters ended by a zero byte: the items
    // after a broken one can't be found.
    std::optional<ApeItem> next();
    // Offset just after the last item given.
    size_t position() const { return r_.position(); }

private:
    ByteReader r_;
};

} // namespace bytes
