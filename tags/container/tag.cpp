/*
 * Implements single fields and pictures, and tells picture formats from leading bytes or MIME
 * types. A field or picture stores no position: it searches its parent's list for its own address
 * and hands the index to the parent, which does the removal. Leaving the list destroys the object,
 * so its pointer must not be used after a successful removal. Without a parent the index is -1 and
 * removal returns false.
 */
#include "container/tag.hpp"

#include "container/tags.hpp"
#include "streams/byte_io.hpp"
#include "streams/text_codec.hpp"

#include <algorithm>

namespace tags {

// --- TTag

void TTag::Clear() {
    // ExtTagType, Parent and AlreadyParsed keep their values, so an emptied field still belongs to
    // its list.
    Name.clear();
    Value.clear();
    Language.clear();
    Description.clear();
}

bool TTag::Assign(const TTag* Source) {
    // Clearing comes first, so a null Source leaves an empty field and still returns true. Source
    // must be a different object from this one.
    Clear();
    if (Source) {
        Name = Source->Name;
        Value = Source->Value;
        Language = Source->Language;
        Description = Source->Description;
    }
    return true;
}

int TTag::GetIndex() const {
    if (!Parent) return -1;
    for (size_t i = 0; i < Parent->Tags.size(); ++i)
        if (Parent->Tags[i].get() == this) return static_cast<int>(i);
    return -1;
}

bool TTag::Remove() {
    // A field that is not in the list gives index -1, which the parent's range check turns into
    // false.
    return Parent && Parent->Remove(GetIndex());
}

bool TTag::Delete() {
    return Parent && Parent->Delete(GetIndex());
}

void TTag::SetAsList(const std::vector<std::u16string>& List) {
    Value = NameValueListText(List);
}

void TTag::GetAsList(std::vector<std::u16string>& List) const {
    List.clear();
    std::vector<std::u16string> lines;
    size_t start = 0;
    // A line break at the very end starts no further line. The CR is dropped separately from the
    // LF, so text with plain LF splits the same way.
    while (start < Value.size()) {
        size_t end = Value.find(u'\n', start);
        if (end == std::u16string::npos) end = Value.size();
        std::u16string line = Value.substr(start, end - start);
        if (!line.empty() && line.back() == u'\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    // Lines are taken in pairs and an odd last one is left out: the lines a, b, c give only "a=b".
    for (size_t i = 0; i + 1 < lines.size(); i += 2)
        List.push_back(lines[i] + u"=" + lines[i + 1]);
}

// --- TCoverArt

void TCoverArt::Clear() {
    Name.clear();
    Description.clear();
    MIMEType.clear();
    Stream.Clear();
    CoverType = 0;
    PictureFormat = tpfUnknown;
    Width = Height = ColorDepth = NoOfColors = 0;
}

bool TCoverArt::Assign(const TCoverArt& Source) {
    // Parent and AlreadyParsed are not copied, so the picture stays with its own container.
    Clear();
    Name = Source.Name;
    Stream.Bytes() = Source.Stream.Bytes();
    CoverType = Source.CoverType;
    Description = Source.Description;
    MIMEType = Source.MIMEType;
    PictureFormat = Source.PictureFormat;
    Width = Source.Width;
    Height = Source.Height;
    ColorDepth = Source.ColorDepth;
    NoOfColors = Source.NoOfColors;
    return true;
}

int TCoverArt::GetIndex() const {
    if (!Parent) return -1;
    for (size_t i = 0; i < Parent->CoverArts.size(); ++i)
        if (Parent->CoverArts[i].get() == this) return static_cast<int>(i);
    return -1;
}

bool TCoverArt::Delete() {
    return Parent && Parent->DeleteCoverArt(GetIndex());
}

// --- picture formats

namespace {

// The first two bytes decide most formats; TIFF needs four.
TTagPictureFormat formatFromHead(const uint8_t* b, size_t n) {
    // The bytes are read as little-endian, so they appear swapped in the constants: a JPEG starts
    // with FF D8 and is compared as 0xD8FF.
    ByteReader r({b, n});
    const auto two = r.u16le();
    if (!two) return tpfUnknown;
    if (two == 0x4947) return tpfGIF;
    if (two == 0x4D42) return tpfBMP;
    if (two == 0x5089) return tpfPNG;
    if (two == 0xD8FF) return tpfJPEG;
    r.seek(0);
    const auto four = r.u32le();
    // TIFF comes in two byte orders: 49 49 2A 00 reads as 0x002A4949, and 4D 4D 00 2A as
    // 0x2A004D4D.
    if (four == 0x002A4949 || four == 0x2A004D4D) return tpfTIFF;
    return tpfUnknown;
}

} // namespace

TTagPictureFormat PicturePointerType(const void* Picture, uint64_t DataSize) {
    if (!Picture || DataSize <= 2) return tpfUnknown;
    // The size is cut to 4 while still 64 bits wide, so narrowing it to size_t cannot drop high
    // bits of a huge size.
    return formatFromHead(static_cast<const uint8_t*>(Picture),
                          static_cast<size_t>(std::min<uint64_t>(DataSize, 4)));
}

TTagPictureFormat PictureStreamType(TStream* PictureStream) {
    if (!PictureStream || PictureStream->GetSize() <= 0) return tpfUnknown;
    uint8_t head[4] = {};
    const size_t n = PictureStream->SeekTo(0) ? PictureStream->Read(head, sizeof head) : 0;
    // Rewound so that the caller can read the picture from its start; the position it had before
    // the call is not restored.
    PictureStream->SeekTo(0);
    return formatFromHead(head, n);
}

TTagPictureFormat PictureFormatFromMIMEType(const std::u16string& MIMEType) {
    // Both spellings are accepted, but MIMETypeOfPictureFormat gives back only "image/jpeg".
    if (sameText(MIMEType, u"image/jpeg") || sameText(MIMEType, u"image/jpg")) return tpfJPEG;
    if (sameText(MIMEType, u"image/png")) return tpfPNG;
    if (sameText(MIMEType, u"image/bmp")) return tpfBMP;
    if (sameText(MIMEType, u"image/gif")) return tpfGIF;
    return tpfUnknown;
}

std::u16string MIMETypeOfPictureFormat(TTagPictureFormat Format) {
    switch (Format) {
    case tpfJPEG:
        return u"image/jpeg";
    case tpfPNG:
        return u"image/png";
    case tpfGIF:
        return u"image/gif";
    case tpfBMP:
        return u"image/bmp";
    default:
        return u"";
    }
}

uint32_t PictureTypeFromName(const std::u16string& Name) {
    // The index in this table is the returned ID3v2 picture type, so the order must not change:
    // "Cover (back)" stands at index 4. An unknown name gives the same 0 as "Other".
    static const char16_t* const kNames[] = {u"Other",
                                             u"32x32 pixels 'file icon' (PNG only)",
                                             u"Other file icon",
                                             u"Cover (front)",
                                             u"Cover (back)",
                                             u"Leaflet page",
                                             u"Media (e.g. label side of CD)",
                                             u"Lead artist/lead performer/soloist",
                                             u"Artist/performer",
                                             u"Conductor",
                                             u"Band/Orchestra",
                                             u"Composer",
                                             u"Lyricist/text writer",
                                             u"Recording Location",
                                             u"During recording",
                                             u"During performance",
                                             u"Movie/video screen capture",
                                             u"A bright coloured fish",
                                             u"Illustration",
                                             u"Band/artist logotype",
                                             u"Publisher/Studio logotype"};
    for (uint32_t i = 0; i < std::size(kNames); ++i)
        if (sameText(Name, kNames[i])) return i;
    return 0;
}

} // namespace tags
