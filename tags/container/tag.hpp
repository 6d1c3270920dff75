// TTag: one named text field of the container; TCoverArt: one picture.
#pragma once

#include "container/tag_types.hpp"
#include "streams/stream.hpp"

#include <string>
#include <vector>

namespace tags {

class TTags;

class TTag {
public:
    explicit TTag(TTags* _Parent) : Parent(_Parent) {}

    std::u16string Name; // compared ignoring the case of ASCII letters
    // A list-valued field keeps its entries as lines ended by CR LF.
    std::u16string Value;
    std::u16string Language; // three letters (ID3v2); three blanks for other ID3v2 frames
    std::u16string Description;
    TExtTagType ExtTagType = ettUnknown;
    TTags* Parent;
    bool AlreadyParsed = false;

    void Clear();
    // Copies name, value, language and description (not ExtTagType).
    bool Assign(const TTag* Source);
    int GetIndex() const;
    bool Remove();
    bool Delete();
    // name=value entries become "name CR LF value CR LF" each.
    void SetAsList(const std::vector<std::u16string>& List);
    // The reverse: pairs of lines become name=value entries.
    void GetAsList(std::vector<std::u16string>& List) const;
};

class TCoverArt {
public:
    explicit TCoverArt(TTags* _Parent) : Parent(_Parent) {}

    std::u16string Name;
    TMemoryStream Stream; // the encoded picture
    std::u16string Description;
    uint32_t CoverType = 0; // ID3v2 picture type: 3 front cover, 4 back cover, ...
    std::u16string MIMEType;
    TTagPictureFormat PictureFormat = tpfUnknown;
    uint32_t Width = 0, Height = 0, ColorDepth = 0, NoOfColors = 0;
    TTags* Parent;
    bool AlreadyParsed = false;

    void Clear();
    bool Assign(const TCoverArt& Source);
    int GetIndex() const;
    bool Delete();
};

// Picture format from the first bytes of a picture.
TTagPictureFormat PictureStreamType(TStream* PictureStream);
TTagPictureFormat PicturePointerType(const void* Picture, uint64_t DataSize);
// Picture format from a MIME type, ignoring case.
TTagPictureFormat PictureFormatFromMIMEType(const std::u16string& MIMEType);
// The reverse: "image/jpeg", "image/png", "image/gif" or "image/bmp"; empty
// for any other format.
std::u16string MIMETypeOfPictureFormat(TTagPictureFormat Format);
// ID3v2 picture type from its name ("Cover (front)" is 3); 0 when unknown.
uint32_t PictureTypeFromName(const std::u16string& Name);

} // namespace tags
