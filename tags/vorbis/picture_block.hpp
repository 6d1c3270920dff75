// The FLAC picture block: a FLAC file's PICTURE metadata block, and, in
// Base64, the METADATA_BLOCK_PICTURE field of Ogg comments. All numbers are
// 32-bit big-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tags {

struct TPictureBlockInfo {
    uint32_t PictureType = 0; // 3 front cover, 4 back cover, ... as in ID3v2
    std::u16string MIMEType;
    std::u16string Description;
    uint32_t Width = 0, Height = 0, ColorDepth = 0, NoOfColors = 0;
    uint32_t SizeOfPictureData = 0;
};

struct TPictureBlock {
    TPictureBlockInfo Info;
    std::span<const uint8_t> Picture; // inside the block that was parsed
};

// The fields in front of the picture, undecoded, and where the picture
// starts. `head` may end anywhere after the picture's length: the picture
// itself need not be there, so a block can be judged without reading it.
// Nothing when `head` ends before the picture's length.
struct TPictureBlockLayout {
    uint32_t PictureType = 0;
    std::span<const uint8_t> MIMEType, Description; // inside `head`
    uint32_t Width = 0, Height = 0, ColorDepth = 0, NoOfColors = 0;
    size_t PictureOffset = 0; // from the block's start
    uint32_t PictureSize = 0;
};
std::optional<TPictureBlockLayout> ParsePictureBlockLayout(std::span<const uint8_t> head);

// Nothing when a length runs past the block. The MIME type is read one byte
// per character, the description as UTF-8.
std::optional<TPictureBlock> ParsePictureBlock(std::span<const uint8_t> block);

// The block for a picture. The MIME type is written lower-cased when asked
// (Ogg comments do so), both texts as UTF-8 with their byte counts;
// `Info.SizeOfPictureData` is ignored in favour of the picture's size.
std::vector<uint8_t> BuildPictureBlock(const TPictureBlockInfo& Info,
                                       std::span<const uint8_t> Picture, bool LowerCaseMIMEType);

// Whether `Block` holds exactly what BuildPictureBlock makes of these, byte
// for byte; without building a copy of the picture.
bool IsPictureBlockOf(std::span<const uint8_t> Block, const TPictureBlockInfo& Info,
                      std::span<const uint8_t> Picture, bool LowerCaseMIMEType);

} // namespace tags
