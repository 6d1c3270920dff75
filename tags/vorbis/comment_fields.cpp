/*
 * Reads a Vorbis comment list into names and values, and writes single fields; the vendor and the
 * count are left to the caller. Parsed fields are appended to those already in `out`.
 */
#include "vorbis/comment_fields.hpp"

#include <algorithm>

namespace tags {

CommentParse ParseCommentFields(std::span<const uint8_t> list, TCommentFields& out) {
    bytes::VorbisCommentWalker comments(list);
    const auto vendor = comments.vendor();
    out.Vendor.assign(vendor.begin(), vendor.end());
    while (const auto field = comments.next()) {
        const auto eq = std::find(field->begin(), field->end(), uint8_t{'='});
        if (eq == field->end()) continue;
        TCommentField f;
        f.Name.assign(field->begin(), eq);
        for (char& c : f.Name)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        f.Value.assign(eq + 1, field->end());
        out.Fields.push_back(std::move(f));
    }
    out.End = comments.end();
    return comments.status();
}

void AppendCommentField(ByteWriter& out, const std::string& name, std::span<const uint8_t> value) {
    // The length counts the "=" too: "TITLE" with a 3-byte value gives 9.
    out.u32le(static_cast<uint32_t>(name.size() + 1 + value.size()));
    out.text(name).u8('=').bytes(value);
}

} // namespace tags
