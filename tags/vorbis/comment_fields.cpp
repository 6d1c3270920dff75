#include "vorbis/comment_fields.hpp"

#include <algorithm>

namespace tags {

CommentParse ParseCommentFields(std::span<const uint8_t> bytes, TCommentFields& out) {
    ByteReader r(bytes);
    const auto vendorLength = r.u32le();
    if (!vendorLength) return CommentParse::Truncated;
    const auto vendor = r.bytes(*vendorLength);
    if (!vendor) return CommentParse::BadLength;
    out.Vendor.assign(vendor->begin(), vendor->end());
    out.End = r.position();
    const auto count = r.u32le();
    if (!count) return CommentParse::Truncated;
    out.End = r.position();
    for (uint32_t i = 0; i < *count; ++i) {
        const auto length = r.u32le();
        if (!length) return CommentParse::Truncated;
        const auto field = r.bytes(*length);
        if (!field) return CommentParse::BadLength;
        out.End = r.position();
        const auto eq = std::find(field->begin(), field->end(), uint8_t{'='});
        if (eq == field->end()) continue;
        TCommentField f;
        f.Name.assign(field->begin(), eq);
        for (char& c : f.Name)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        f.Value.assign(eq + 1, field->end());
        out.Fields.push_back(std::move(f));
    }
    return CommentParse::Ok;
}

void AppendCommentField(ByteWriter& out, const std::string& name, std::span<const uint8_t> value) {
    out.u32le(static_cast<uint32_t>(name.size() + 1 + value.size()));
    out.text(name).u8('=').bytes(value);
}

} // namespace tags
