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

// Nothing when a length runs past the block. The MIME type is read one byte
// per character, the description as UTF-8.
std::optional<TPictureBlock> ParsePictureBlock(std::span<const uint8_t> block);

// The block for a picture. The MIME type is written lower-cased when asked
// (Ogg comments do so), both texts as UTF-8 with their byte counts;
// `Info.SizeOfPictureData` is ignored in favour of the picture's size.
std::vector<uint8_t> BuildPictureBlock(const TPictureBlockInfo& Info,
                                       std::span<const uint8_t> Picture, bool LowerCaseMIMEType);

} // namespace tags
