// The Vorbis comment layout that Ogg comment packets and FLAC VORBIS_COMMENT
// blocks share: a vendor string and "NAME=value" fields, each behind a
// 32-bit little-endian length.
#pragma once

#include "bytes/vorbis_comments.hpp"
#include "streams/byte_io.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tags {

struct TCommentField {
    std::string Name;           // upper-cased ASCII letters, UTF-8
    std::vector<uint8_t> Value; // the bytes after the first "="
};

// Truncated: the bytes ended before the fields the count announced;
// BadLength: a length runs past the end of the bytes.
using CommentParse = bytes::CommentListRead;

struct TCommentFields {
    std::string Vendor; // UTF-8
    std::vector<TCommentField> Fields;
    size_t End = 0; // offset just after the last field read
};

// Reads vendor and fields from `list`, which starts at the vendor length.
// Fields without "=" and empty fields are dropped. What was read before a
// failure is kept in `out`.
CommentParse ParseCommentFields(std::span<const uint8_t> list, TCommentFields& out);

// Appends a field's length and "NAME=value" bytes.
void AppendCommentField(ByteWriter& out, const std::string& name, std::span<const uint8_t> value);

} // namespace tags
