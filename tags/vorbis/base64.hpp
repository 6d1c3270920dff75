// Base64 with the standard alphabet and "=" padding, no line breaks (how
// Vorbis comments carry pictures and binary values).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tags {

std::string EncodeBase64(std::span<const uint8_t> bytes);
// Nothing when the text holds a character outside the alphabet or its
// length is impossible. White space (line breaks some writers add) is
// skipped; missing "=" padding at the end is accepted.
std::optional<std::vector<uint8_t>> DecodeBase64(std::span<const uint8_t> text);

} // namespace tags
