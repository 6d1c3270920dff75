// The strings inside ID3v2 frame data. Text encodings: 0 ISO-8859-1,
// 1 UTF-16 with a byte order mark (the order met first carries over to later
// strings of the frame without one), 2 UTF-16 big-endian, 3 UTF-8. Strings
// end at a zero byte (a zero 16-bit unit for 1 and 2) or at the end of the
// data.
#pragma once

#include "streams/text_codec.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tags::frame_strings {

inline constexpr uint8_t kLatin1 = 0, kUtf16 = 1, kUtf16BE = 2, kUtf8 = 3;

// Reads one string from `data` at `pos`, moving `pos` past its terminator.
// `bigEndian` carries the byte order of encoding 1 from string to string.
inline std::u16string readString(std::span<const uint8_t> data, size_t& pos, uint8_t encoding,
                                 bool& bigEndian) {
    if (encoding == kUtf16 || encoding == kUtf16BE) {
        size_t end = pos;
        while (end + 1 < data.size() && !(data[end] == 0 && data[end + 1] == 0))
            end += 2;
        if (end + 1 >= data.size()) end = data.size(); // unterminated: to the end
        size_t start = pos;
        if (encoding == kUtf16 && end - start >= 2) {
            if (data[start] == 0xFE && data[start + 1] == 0xFF) {
                bigEndian = true;
                start += 2;
            } else if (data[start] == 0xFF && data[start + 1] == 0xFE) {
                bigEndian = false;
                start += 2;
            }
        }
        std::u16string s =
            fromUtf16(data.subspan(start, end - start), encoding == kUtf16BE || bigEndian);
        pos = std::min(data.size(), end + 2);
        return s;
    }
    size_t end = pos;
    while (end < data.size() && data[end] != 0)
        ++end;
    const auto bytes = data.subspan(pos, end - pos);
    pos = std::min(data.size(), end + 1);
    return encoding == kUtf8 ? fromUtf8(bytes) : fromLatin1(bytes);
}

// The text encoding a frame's first byte names; an unknown one is read as
// ISO-8859-1 rather than refused.
inline uint8_t encodingOf(const std::vector<uint8_t>& data) {
    return data.empty() || data[0] > kUtf8 ? kLatin1 : data[0];
}

inline void appendTerminator(std::vector<uint8_t>& out, uint8_t encoding) {
    out.push_back(0);
    if (encoding == kUtf16) out.push_back(0);
}

// One string in the layout of `encoding` (1 with FF FE when `bom`).
inline void appendString(std::vector<uint8_t>& out, const std::u16string& text, uint8_t encoding,
                         bool bom, bool terminate = true) {
    if (encoding == kUtf16) {
        if (bom) {
            out.push_back(0xFF);
            out.push_back(0xFE);
        }
        appendUtf16le(out, text);
    } else {
        const std::string bytes = encoding == kUtf8 ? toUtf8(text) : toLatin1(text);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    if (terminate) appendTerminator(out, encoding);
}

} // namespace tags::frame_strings
