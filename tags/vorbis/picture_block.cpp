#include "vorbis/picture_block.hpp"

#include "streams/byte_io.hpp"
#include "streams/text_codec.hpp"

namespace tags {

std::optional<TPictureBlock> ParsePictureBlock(std::span<const uint8_t> block) {
    ByteReader r(block);
    TPictureBlock p;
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
    if (!size) return std::nullopt;
    const auto picture = r.bytes(*size);
    if (!picture) return std::nullopt;
    p.Info.PictureType = *type;
    p.Info.MIMEType = fromLatin1(*mime);
    p.Info.Description = fromUtf8(*description);
    p.Info.Width = *width;
    p.Info.Height = *height;
    p.Info.ColorDepth = *depth;
    p.Info.NoOfColors = *colours;
    p.Info.SizeOfPictureData = *size;
    p.Picture = *picture;
    return p;
}

std::vector<uint8_t> BuildPictureBlock(const TPictureBlockInfo& Info,
                                       std::span<const uint8_t> Picture, bool LowerCaseMIMEType) {
    std::u16string mimeText = Info.MIMEType;
    if (LowerCaseMIMEType)
        for (char16_t& c : mimeText)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    const std::string mime = toUtf8(mimeText);
    const std::string description = toUtf8(Info.Description);
    ByteWriter w;
    w.u32be(Info.PictureType).u32be(static_cast<uint32_t>(mime.size())).text(mime);
    w.u32be(static_cast<uint32_t>(description.size())).text(description);
    w.u32be(Info.Width).u32be(Info.Height).u32be(Info.ColorDepth).u32be(Info.NoOfColors);
    w.u32be(static_cast<uint32_t>(Picture.size())).bytes(Picture);
    return w.take();
}

} // namespace tags
