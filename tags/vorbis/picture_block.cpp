/*
 * Builds, parses and compares picture blocks. Parsing has two steps: the layout step walks the
 * numbers and texts without needing the picture, then the full parse checks that the picture fits
 * and decodes the texts. Building and comparing share one head builder, so both follow the same
 * layout. Layout and parsed picture are views into the caller's bytes, which must outlive them.
 */
#include "vorbis/picture_block.hpp"

#include "streams/byte_io.hpp"
#include "streams/text_codec.hpp"

#include <algorithm>

namespace tags {

namespace {

// The block up to the picture's bytes: the numbers and both texts.
std::vector<uint8_t> buildHead(const TPictureBlockInfo& Info, size_t PictureSize,
                               bool LowerCaseMIMEType, size_t Reserve) {
    std::u16string mimeText = Info.MIMEType;
    if (LowerCaseMIMEType)
        for (char16_t& c : mimeText)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    const std::string mime = toUtf8(mimeText);
    const std::string description = toUtf8(Info.Description);
    std::vector<uint8_t> start;
    // 32 is the eight 32-bit numbers. `Reserve` leaves room for what the caller appends after the
    // head.
    start.reserve(32 + mime.size() + description.size() + Reserve);
    ByteWriter w(std::move(start));
    w.u32be(Info.PictureType).u32be(static_cast<uint32_t>(mime.size())).text(mime);
    w.u32be(static_cast<uint32_t>(description.size())).text(description);
    w.u32be(Info.Width).u32be(Info.Height).u32be(Info.ColorDepth).u32be(Info.NoOfColors);
    w.u32be(static_cast<uint32_t>(PictureSize));
    return w.take();
}

} // namespace

std::optional<TPictureBlockLayout> ParsePictureBlockLayout(std::span<const uint8_t> head) {
    ByteReader r(head);
    TPictureBlockLayout l;
    const auto type = r.u32be();
    const auto mimeLength = r.u32be();
    if (!type || !mimeLength) return std::nullopt;
    const auto mime = r.bytes(*mimeLength);
    if (!mime) return std::nullopt;
    const auto descriptionLength = r.u32be();
    if (!descriptionLength) return std::nullopt;
    const auto description = r.bytes(*descriptionLength);
    if (!description) return std::nullopt;
    const auto width = r.u32be(), height = r.u32be(), depth = r.u32be(), colours = r.u32be(),
               size = r.u32be();
    // All five reads need four bytes, so once one runs short the later ones do too; testing the
    // last covers them all.
    if (!size) return std::nullopt;
    l.PictureType = *type;
    l.MIMEType = *mime;
    l.Description = *description;
    l.Width = *width;
    l.Height = *height;
    l.ColorDepth = *depth;
    l.NoOfColors = *colours;
    // With the 10-byte "image/jpeg" and no description this is 32 + 10 = 42.
    l.PictureOffset = head.size() - r.remaining();
    l.PictureSize = *size;
    return l;
}

std::optional<TPictureBlock> ParsePictureBlock(std::span<const uint8_t> block) {
    const auto l = ParsePictureBlockLayout(block);
    // The offset can't exceed the block's size, so the subtraction doesn't wrap. Bytes after the
    // picture are accepted and left out of the result.
    if (!l || l->PictureSize > block.size() - l->PictureOffset) return std::nullopt;
    TPictureBlock p;
    p.Info.PictureType = l->PictureType;
    p.Info.MIMEType = fromLatin1(l->MIMEType);
    p.Info.Description = fromUtf8(l->Description);
    p.Info.Width = l->Width;
    p.Info.Height = l->Height;
    p.Info.ColorDepth = l->ColorDepth;
    p.Info.NoOfColors = l->NoOfColors;
    p.Info.SizeOfPictureData = l->PictureSize;
    p.Picture = block.subspan(l->PictureOffset, l->PictureSize);
    return p;
}

std::vector<uint8_t> BuildPictureBlock(const TPictureBlockInfo& Info,
                                       std::span<const uint8_t> Picture, bool LowerCaseMIMEType) {
    // Reserved up front: the picture is most of the block, and growing into
    // it would copy it once more.
    std::vector<uint8_t> block = buildHead(Info, Picture.size(), LowerCaseMIMEType, Picture.size());
    block.insert(block.end(), Picture.begin(), Picture.end());
    return block;
}

bool IsPictureBlockOf(std::span<const uint8_t> Block, const TPictureBlockInfo& Info,
                      std::span<const uint8_t> Picture, bool LowerCaseMIMEType) {
    // A block shorter than the picture can't match, so no head is built for it.
    if (Block.size() < Picture.size()) return false;
    const std::vector<uint8_t> head = buildHead(Info, Picture.size(), LowerCaseMIMEType, 0);
    // The size comparison must come first: it keeps both byte comparisons inside `Block`.
    return Block.size() == head.size() + Picture.size() &&
           std::equal(head.begin(), head.end(), Block.begin()) &&
           std::equal(Picture.begin(), Picture.end(), Block.begin() + head.size());
}

} // namespace tags
