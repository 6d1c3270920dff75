// Hand-built WAV files for the tests: chunks byte by byte, so that a test
// can make every size lie and put every chunk where it wants.
#pragma once

#include "tag_test_support.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

namespace wav_bytes {

using tag_testing::Bytes;

// A chunk with its body's size (or `size`) and a pad byte after an odd body.
inline Bytes chunk(const std::string& id, const Bytes& body, std::optional<uint32_t> size = {},
                   uint8_t pad = 0) {
    Bytes out = tag_testing::text(id);
    tag_testing::put32(out, size.value_or(static_cast<uint32_t>(body.size())));
    tag_testing::append(out, body);
    if (body.size() % 2 == 1) out.push_back(pad);
    return out;
}

inline Bytes list(const std::string& type, std::initializer_list<Bytes> items) {
    Bytes body = tag_testing::text(type);
    for (const Bytes& i : items)
        tag_testing::append(body, i);
    return chunk("LIST", body);
}

// PCM at 8000 Hz, one channel, `blockAlign` bytes per sample.
inline Bytes fmtChunk(uint16_t blockAlign = 2) {
    Bytes body;
    tag_testing::put16(body, 1);
    tag_testing::put16(body, 1);
    tag_testing::put32(body, 8000);
    tag_testing::put32(body, 8000u * blockAlign);
    tag_testing::put16(body, blockAlign);
    tag_testing::put16(body, static_cast<uint16_t>(8 * blockAlign));
    return chunk("fmt ", body);
}

// Samples that differ byte by byte, so a shifted copy shows.
inline Bytes samples(size_t n) {
    Bytes s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<uint8_t>(i * 7 + 3);
    return s;
}

inline Bytes dataChunk(size_t n = 400) {
    return chunk("data", samples(n));
}

inline Bytes riff(std::initializer_list<Bytes> chunks) {
    Bytes body = tag_testing::text("WAVE");
    for (const Bytes& c : chunks)
        tag_testing::append(body, c);
    Bytes out = tag_testing::text("RIFF");
    tag_testing::put32(out, static_cast<uint32_t>(body.size()));
    tag_testing::append(out, body);
    return out;
}

} // namespace wav_bytes
