// The extended headers of ID3v2.3 and ID3v2.4 tags, kept as read. A save
// never writes them (nor a footer).
#pragma once

#include <cstdint>
#include <vector>

namespace tags {

// Flags keeps the raw bits beside the decoded CRCPresent, and nothing in this class keeps the two
// in step.
class TID3v2ExtendedHeader3 {
public:
    uint32_t Size = 0;
    uint32_t CodedSize = 0;
    std::vector<uint8_t> Data; // the bytes after the flags
    uint16_t Flags = 0;
    bool CRCPresent = false;
    // Assigning a fresh object puts each field back to its initializer, so a field added with one
    // needs no extra line here.
    void Clear() { *this = TID3v2ExtendedHeader3(); }
};

// The order carries the meaning: the enumerators take 0 to 3, the two-bit values of the size limit
// in the ID3v2.4 restrictions byte, so reordering them would name the wrong limits.
enum TTagSizeRestriction {
    NoMoreThan128FramesAnd1MBTotalTagSize,
    NoMoreThan64FramesAnd128KBTotalTagSize,
    NoMoreThan32FramesAnd40KBTotalTagSize,
    NoMoreThan32FramesAnd4KBTotalTagSize
};
enum TTextEncodingRestriction { NoTextEncodingRestrictions, OnlyISO88591OrUTF8 };
enum TTextFieldsSizeRestriction {
    NoTextFieldsSizeRestrictions,
    NoStringLongerThan1024Characters,
    NoStringLongerThan128Characters,
    NoStringLongerThan30Characters
};
enum TImageEncodingRestriction { NoImageEncodingRestrictions, OnlyPNGOrJPEG };
enum TImageSizeRestriction {
    NoImageSizeRestrictions,
    AllImages256x256PixelsOrSmaller,
    AllImages64x64PixelsOrSmaller,
    AllImagesExactly64x64PixelsUnlessRequiredOtherwise
};

class TID3v2ExtendedHeader4 {
public:
    uint32_t Size = 0;
    uint8_t Flags = 0;
    uint8_t ExtendedFlagsDataSize = 0;
    std::vector<uint8_t> ExtendedFlagsData;
    bool TagIsAnUpdate = false, CRCPresent = false, TagRestrictions = false;
    uint8_t TagRestrictionsData = 0;
    // Value 0 is already a limit and the enum has no value for an unrestricted tag, so this field
    // means something only while TagRestrictions is true.
    TTagSizeRestriction TagSizeRestriction = NoMoreThan128FramesAnd1MBTotalTagSize;
    TTextEncodingRestriction TextEncodingRestrictions = NoTextEncodingRestrictions;
    TTextFieldsSizeRestriction TextFieldsSizeRestriction = NoTextFieldsSizeRestrictions;
    TImageEncodingRestriction ImageEncodingRestriction = NoImageEncodingRestrictions;
    TImageSizeRestriction ImageSizeRestriction = NoImageSizeRestrictions;
    void Clear() { *this = TID3v2ExtendedHeader4(); }
};

} // namespace tags
