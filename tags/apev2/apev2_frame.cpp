// One APE item: its text, lists and several values, and the picture a
// binary item may hold.
#include "apev2/apev2_tag.hpp"

#include "container/tag.hpp"
#include "streams/text_codec.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace tags {

namespace {

std::span<const uint8_t> bytesOf(const TMemoryStream& s) {
    return {s.Bytes().data(), s.Bytes().size()};
}

void store(TMemoryStream& s, const std::string& bytes) {
    s.Clear();
    s.WriteExact(bytes.data(), bytes.size());
}

// UTF-8, or the 8-bit code page when the bytes are no UTF-8 or give no text.
std::u16string decodeText(std::span<const uint8_t> bytes) {
    if (IsValidUtf8(bytes)) {
        std::u16string text = fromUtf8(bytes);
        if (!text.empty() || bytes.empty()) return text;
    }
    return fromWindows1252(bytes);
}

// The UTF-8 bytes of a text; the 8-bit code page when UTF-8 gives none.
std::string encodeText(const std::u16string& text) {
    std::string bytes = toUtf8(text);
    return bytes.empty() ? toWindows1252(text) : bytes;
}

} // namespace

void TAPEv2Frame::Clear() {
    Format = ffUnknown;
    Stream.Clear();
}

bool TAPEv2Frame::Assign(const TAPEv2Frame& Source) {
    if (this == &Source) return true;
    Name = Source.Name;
    Format = Source.Format;
    Stream.Bytes() = Source.Stream.Bytes();
    Stream.SeekTo(0);
    return true;
}

int TAPEv2Frame::GetIndex() const {
    if (!Parent) return -1;
    for (size_t i = 0; i < Parent->Frames.size(); ++i)
        if (Parent->Frames[i].get() == this) return static_cast<int>(i);
    return -1;
}

std::u16string TAPEv2Frame::GetAsText() {
    AlreadyParsed = true;
    if (Format == ffBinary) return u"BINARY " + SizeText(Stream.Bytes().size());
    const std::vector<std::u16string> values = GetValues();
    std::u16string text;
    for (const std::u16string& value : values) {
        if (!text.empty()) text += u"\r\n";
        text += value;
    }
    while (!text.empty() && text.back() < 33)
        text.pop_back();
    return text;
}

std::u16string TAPEv2Frame::GetAsTextANSI() const {
    return fromWindows1252(bytesOf(Stream));
}

std::vector<std::u16string> TAPEv2Frame::GetValues() const {
    std::vector<std::u16string> values;
    if (Format == ffBinary) return values;
    const std::span<const uint8_t> bytes = bytesOf(Stream);
    for (size_t start = 0; start < bytes.size();) {
        const auto zero = std::find(bytes.begin() + static_cast<ptrdiff_t>(start), bytes.end(), 0);
        const auto end = static_cast<size_t>(zero - bytes.begin());
        if (end > start) values.push_back(decodeText(bytes.subspan(start, end - start)));
        start = end + 1;
    }
    return values;
}

void TAPEv2Frame::SetAsText(const std::u16string& Text) {
    store(Stream, encodeText(Text));
    Stream.SeekTo(0);
    Format = ffText;
}

void TAPEv2Frame::SetValues(const std::vector<std::u16string>& Values) {
    std::string bytes;
    for (const std::u16string& value : Values) {
        if (value.empty()) continue;
        if (!bytes.empty()) bytes += '\0';
        bytes += encodeText(value);
    }
    store(Stream, bytes);
    Stream.SeekTo(0);
    Format = ffText;
}

void TAPEv2Frame::SetAsList(const std::vector<std::u16string>& List) {
    SetAsText(NameValueListText(List));
}

void TAPEv2Frame::GetAsList(std::vector<std::u16string>& List) const {
    List = NameValueListEntries(decodeText(bytesOf(Stream)));
}

bool TAPEv2Frame::IsCoverArt() const {
    if (Format != ffBinary) return false;
    if (upperAscii(Name).rfind(u"COVER ART", 0) == 0) return true;
    TAPEv2CoverArtInfo info;
    return CoverArtOf(*this, info) && info.PictureFormat != tpfUnknown;
}

// --- pictures and their item names

namespace {

// The picture signatures. "BM" may just as well begin a description, so it
// is not believed where one could stand.
struct Signature {
    const char* bytes;
    size_t size;
    TTagPictureFormat format;
    bool couldBeText;
};
constexpr Signature kSignatures[] = {
    {"\xFF\xD8", 2, tpfJPEG, false},
    {"\x89PNG", 4, tpfPNG, false},
    {"GIF8", 4, tpfGIF, false},
    {"BM", 2, tpfBMP, true},
};

// The format of the picture that starts at `at`; signatures that could be
// text count only when `textual` (no description can stand there).
std::optional<TTagPictureFormat> signatureAt(std::span<const uint8_t> value, size_t at,
                                             bool textual) {
    for (const Signature& s : kSignatures)
        if ((textual || !s.couldBeText) && value.size() >= at && value.size() - at >= s.size &&
            std::memcmp(value.data() + at, s.bytes, s.size) == 0)
            return s.format;
    return std::nullopt;
}

// The item names of the picture types, as taggers write them.
constexpr const char16_t* kCoverArtNames[] = {
    u"Cover Art (Other)",
    u"Cover Art (Icon)",
    u"Cover Art (Other Icon)",
    u"Cover Art (Front)",
    u"Cover Art (Back)",
    u"Cover Art (Leaflet)",
    u"Cover Art (Media)",
    u"Cover Art (Lead Artist)",
    u"Cover Art (Artist)",
    u"Cover Art (Conductor)",
    u"Cover Art (Band)",
    u"Cover Art (Composer)",
    u"Cover Art (Lyricist)",
    u"Cover Art (Recording Location)",
    u"Cover Art (During Recording)",
    u"Cover Art (During Performance)",
    u"Cover Art (Video Capture)",
    u"Cover Art (Fish)",
    u"Cover Art (Illustration)",
    u"Cover Art (Band Logotype)",
    u"Cover Art (Publisher Logotype)",
};

} // namespace

std::u16string APEv2CoverArtName(uint32_t pictureType) {
    return pictureType < std::size(kCoverArtNames) ? kCoverArtNames[pictureType]
                                                   : kCoverArtNames[0];
}

uint32_t APEv2CoverArtType(const std::u16string& name) {
    for (uint32_t i = 0; i < std::size(kCoverArtNames); ++i)
        if (sameText(name, kCoverArtNames[i])) return i;
    return PictureTypeFromName(name);
}

bool TAPEv2Tag::GetCoverArtInfo(int Index, TAPEv2CoverArtInfo& Info) const {
    if (Index < 0 || Index >= Count()) return false;
    return CoverArtOf(*Frames[static_cast<size_t>(Index)], Info);
}

bool CoverArtOf(const TAPEv2Frame& frame, TAPEv2CoverArtInfo& Info) {
    if (frame.Format != ffBinary) return false;
    const std::span<const uint8_t> value = bytesOf(frame.Stream);
    Info = {};
    // A picture stored without its description starts the value; else the
    // description runs to the first zero byte and the picture follows it.
    // The picture is not looked for further on: the bytes of any picture
    // hold what looks like the start of another somewhere.
    size_t from = 0;
    if (!signatureAt(value, 0, /*textual=*/false)) {
        const auto zero = std::find(value.begin(), value.end(), 0);
        if (zero != value.end()) {
            Info.Description = decodeText(value.first(static_cast<size_t>(zero - value.begin())));
            from = static_cast<size_t>(zero - value.begin()) + 1;
        }
    }
    if (const auto format = signatureAt(value, from, /*textual=*/true))
        Info.PictureFormat = *format;
    Info.Data = value.data() + from;
    Info.DataSize = value.size() - from;
    return true;
}

bool TAPEv2Tag::GetCoverArtFromFrame(int Index, TStream& PictureStream, std::u16string& Description,
                                     TTagPictureFormat& PictureFormat) {
    TAPEv2CoverArtInfo info;
    if (!GetCoverArtInfo(Index, info)) return false;
    Description = info.Description;
    PictureFormat = info.PictureFormat;
    return PictureStream.WriteExact(info.Data, static_cast<size_t>(info.DataSize));
}

namespace {

// Description, zero byte and the whole picture stream.
bool storePicture(TAPEv2Frame& frame, TStream& picture, const std::u16string& description) {
    std::string bytes = encodeText(description);
    bytes += '\0';
    const int64_t size = picture.GetSize();
    if (size < 0 || !picture.SeekTo(0)) return false;
    const std::vector<uint8_t> data = picture.ReadBytes(static_cast<size_t>(size));
    picture.SeekTo(0);
    if (data.size() != static_cast<size_t>(size)) return false;
    bytes.append(data.begin(), data.end());
    store(frame.Stream, bytes);
    frame.Stream.SeekTo(0);
    frame.Format = ffBinary;
    return true;
}

} // namespace

int TAPEv2Tag::AddCoverArtFrame(const std::u16string& Name, TStream& PictureStream,
                                const std::u16string& Description) {
    TAPEv2Frame* frame = AddFrame(Name);
    if (!storePicture(*frame, PictureStream, Description)) {
        Frames.pop_back();
        return -1;
    }
    return Count() - 1;
}

bool TAPEv2Tag::SetCoverArtFrame(int Index, TStream& PictureStream,
                                 const std::u16string& Description) {
    return Index >= 0 && Index < Count() &&
           storePicture(*Frames[static_cast<size_t>(Index)], PictureStream, Description);
}

int TAPEv2Tag::CoverArtCount() const {
    return static_cast<int>(
        std::count_if(Frames.begin(), Frames.end(), [](const auto& f) { return f->IsCoverArt(); }));
}

int TAPEv2Tag::GetFrameIndexOfCoverArtIndex(int CoverArtIndex) const {
    int seen = 0;
    for (size_t i = 0; i < Frames.size(); ++i)
        if (Frames[i]->IsCoverArt() && seen++ == CoverArtIndex) return static_cast<int>(i);
    return -1;
}

void TAPEv2Tag::DeleteAllCoverArts() {
    std::erase_if(Frames, [](const auto& f) { return f->IsCoverArt(); });
}

} // namespace tags
