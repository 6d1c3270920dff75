/*
 * Converts bytes to Base64 and back through a 24-bit number that holds three bytes or four 6-bit
 * digits. The big-endian reader and writer keep the first byte in the top bits. Encoding can't
 * fail; decoding gives either all the bytes or nothing.
 */
#include "vorbis/base64.hpp"

#include "streams/byte_io.hpp"

#include <algorithm>

namespace tags {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
} // namespace

std::string EncodeBase64(std::span<const uint8_t> bytes) {
    std::string out;
    // Rounded up to whole groups: 4 bytes take (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    ByteReader r(bytes);
    while (r.remaining() >= 3) {
        const uint32_t v = *r.u24be();
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    if (const size_t rest = r.remaining(); rest > 0) {
        // The last one or two bytes lead a group filled up with zeros.
        uint8_t group[3] = {};
        std::ranges::copy(r.rest(), group);
        const uint32_t v = *ByteReader(group).u24be();
        // A single byte 0x4D gives the digits 19 and 16, so "TQ==".
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += rest > 1 ? kAlphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::vector<uint8_t>> DecodeBase64(std::span<const uint8_t> text) {
    ByteWriter out;
    out.data().reserve(text.size() / 4 * 3);
    uint32_t bits = 0;
    int count = 0; // characters in `bits`
    size_t padding = 0;
    for (const uint8_t c : text) {
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int v = valueOf(c);
        if (v < 0 || padding > 0) return std::nullopt; // data after the padding
        bits = bits << 6 | static_cast<uint32_t>(v);
        // Emptied after four digits, `bits` never holds more than 24 bits.
        if (++count == 4) {
            out.u24be(bits);
            bits = 0;
            count = 0;
        }
    }
    // One leftover digit has six bits, too few for a byte.
    if (count == 1 || padding > 2) return std::nullopt;
    // The bits left over after the last whole byte are padding.
    if (count == 2) out.u8(static_cast<uint8_t>(bits >> 4));
    // Three digits carry 18 bits, of which the upper 16 are data: "TWE=" gives 4D 61.
    if (count == 3) out.u16be(static_cast<uint16_t>(bits >> 2));
    return out.take();
}

} // namespace tags
