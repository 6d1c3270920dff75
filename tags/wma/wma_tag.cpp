/*
 * Keeps a file's attributes as an ordered list of frames, each a name, a type and the raw bytes of
 * its value. Loading empties the tag, has the header read and turns each attribute into one frame,
 * in order. Nothing is decoded then: the text, number, GUID and picture getters read a frame's
 * bytes by its Format on demand, and the setters replace bytes and Format together, so the two
 * must always agree. Names may repeat, and a lookup by name finds the first match. Saving takes
 * name, Format and bytes straight from the frames.
 */
#include "wma/wma_tag.hpp"

#include "streams/byte_io.hpp"
#include "streams/text_codec.hpp"

#include "utf.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace tags {

namespace {

const std::u16string kPicture = u"WM/Picture";
const std::u16string kRating = u"WM/SharedUserRating";

// UTF-16LE text without its 0 characters.
std::u16string textOf(const std::vector<uint8_t>& bytes) {
    // An odd last byte is half a character and is left out: 7 bytes decode as 3 units.
    std::u16string text =
        fromUtf16(std::span<const uint8_t>(bytes).first(bytes.size() & ~size_t{1}), false);
    // Zeros go wherever they stand, not just at the end, so text after an inner 0 is joined on
    // rather than lost.
    std::erase(text, u'\0');
    return text;
}

// A GUID's text form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::u16string guidText(const std::vector<uint8_t>& b) {
    if (b.size() != 16) return u"";
    char out[40];
    // The first three groups are little-endian numbers, so their bytes are printed in reverse: 01
    // 02 03 04 shows as 04030201. The last eight bytes print in stored order. The text takes 38
    // characters and its 0, which fits the buffer.
    std::snprintf(out, sizeof out,
                  "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3],
                  b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return u16(out);
}

// A little-endian number of the type's width; nothing when the value is
// shorter.
std::optional<uint64_t> numberOf(uint16_t type, const std::vector<uint8_t>& bytes) {
    ByteReader r(bytes);
    switch (type) {
    case asfDWord:
    case asfBool:
        // A Bool takes four bytes here, the same width SetAsInteger writes. Bytes past the type's
        // width are ignored.
        return r.u32le();
    case asfQWord:
        return r.u64le();
    case asfWord:
        return r.u16le();
    default:
        return std::nullopt;
    }
}

} // namespace

// --- TWMATagFrame

void TWMATagFrame::Clear() {
    // Name and Parent stay: the frame remains in its tag as an empty string value.
    Format = asfString;
    Stream.Clear();
}

// Parent is left alone, so a copy belongs to the tag it was created in, not to the source's.
bool TWMATagFrame::Assign(const TWMATagFrame& Source) {
    if (this == &Source) return true;
    Name = Source.Name;
    Format = Source.Format;
    Stream.Bytes() = Source.Stream.Bytes();
    Stream.SeekTo(0);
    return true;
}

// Found by address, since names may repeat. The index holds only until a frame before this one is
// deleted.
int TWMATagFrame::GetIndex() const {
    if (!Parent) return -1;
    for (size_t i = 0; i < Parent->Frames.size(); ++i)
        if (Parent->Frames[i].get() == this) return static_cast<int>(i);
    return -1;
}

// Empty text can mean an empty value, a binary one, a GUID of the wrong length or a number cut
// short; callers that must tell these apart have to look at Format and the bytes.
std::u16string TWMATagFrame::GetAsText() const {
    const std::vector<uint8_t>& bytes = Stream.Bytes();
    switch (Format) {
    case asfString:
        return textOf(bytes);
    case asfGuid:
        return guidText(bytes);
    case asfBinary:
        return u"";
    default: {
        const auto number = numberOf(Format, bytes);
        return number ? u16(std::to_string(*number).c_str()) : u"";
    }
    }
}

// Turns a frame of any type into a string. No terminating 0 is stored: "AB" becomes the four bytes
// 41 00 42 00.
void TWMATagFrame::SetAsText(const std::u16string& Text) {
    Format = asfString;
    Stream.Clear();
    appendUtf16le(Stream.Bytes(), Text);
}

void TWMATagFrame::GetAsList(std::vector<std::u16string>& List) const {
    List = NameValueListEntries(GetAsText());
}

void TWMATagFrame::SetAsList(const std::vector<std::u16string>& List) {
    SetAsText(NameValueListText(List));
}

// Number types are read by their width. A string gives its leading digits, so "5/12" is 5 and
// "abc" is 0. GUIDs, binary values and numbers cut short give 0.
uint64_t TWMATagFrame::GetAsInteger() const {
    if (const auto number = numberOf(Format, Stream.Bytes())) return *number;
    if (Format != asfString) return 0;
    const std::string digits = toUtf8(trimmed(textOf(Stream.Bytes())));
    uint64_t n = 0;
    for (char c : digits) {
        // Stopping at this bound keeps n * 10 + 9 within 64 bits; a longer number returns the
        // digits taken so far instead of wrapping round.
        if (c < '0' || c > '9' || n > UINT64_MAX / 10 - 1) break;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
}

// A value too wide for the type keeps its low bits: 70000 as a Word is stored as 4464.
void TWMATagFrame::SetAsInteger(uint64_t Value, uint16_t _Format) {
    ByteWriter w;
    switch (_Format) {
    case asfDWord:
        w.u32le(static_cast<uint32_t>(Value));
        break;
    case asfBool:
        w.u32le(Value != 0 ? 1 : 0);
        break;
    case asfQWord:
        w.u64le(Value);
        break;
    case asfWord:
        w.u16le(static_cast<uint16_t>(Value));
        break;
    default:
        // SetAsText has already made this a string, so return before the given type, which is no
        // number type, is put into Format.
        SetAsText(u16(std::to_string(Value).c_str()));
        return;
    }
    Format = _Format;
    Stream.Clear();
    Stream.Bytes() = w.take();
}

// Guid is written only on success and receives the bytes in stored order, not in the order
// guidText shows them.
bool TWMATagFrame::GetAsGUID(TASFGuid& Guid) const {
    const std::vector<uint8_t>& bytes = Stream.Bytes();
    if (Format != asfGuid || bytes.size() != Guid.size()) return false;
    std::copy(bytes.begin(), bytes.end(), Guid.begin());
    return true;
}

void TWMATagFrame::SetAsGUID(const TASFGuid& Guid) {
    Format = asfGuid;
    Stream.Clear();
    Stream.Bytes().assign(Guid.begin(), Guid.end());
}

// Judged by name alone. A frame that counts as a picture here may still be refused by
// GetCoverArtFromFrame, which also needs a binary value that parses.
bool TWMATagFrame::IsCoverArt() const {
    return sameText(Name, kPicture);
}

// On success this object is destroyed, as the parent's list owns it; nothing may touch the frame
// afterwards. A frame no longer in the list has index -1, which DeleteFrame rejects.
bool TWMATagFrame::Delete() {
    return Parent && Parent->DeleteFrame(GetIndex());
}

// --- TWMATag

void TWMATag::Clear() {
    // Destroys the frames, so pointers handed out earlier become invalid. The rating, date and
    // padding options are settings, not file data, and survive.
    Frames.clear();
    FileName.clear();
    Loaded = false;
    Damaged = false;
    FFileSize = 0;
    FCodecInfo.clear();
    FCodecDescription.clear();
    FFacts = {};
}

int TWMATag::LoadFromFile(const std::u16string& _FileName) {
    Clear();
    const auto file = TFileStream::Open(text::pathFromUtf16(_FileName), TFileStream::Mode::Read);
    if (!file) return kNoTag;
    const int result = LoadFromStream(*file);
    // Set only now because LoadFromStream clears the tag again, its file name included.
    if (result == kOk) FileName = _FileName;
    return result;
}

int TWMATag::LoadFromStream(TStream& Source) {
    Clear();
    FFileSize = Source.GetSize();
    TASFHeader header;
    switch (ReadASFHeader(Source, header)) {
    case TASFRead::NotASF:
        return kNoHeaderInfo;
    case TASFRead::Damaged:
        return kNoAttributeCount;
    case TASFRead::Ok:
        break;
    }
    // Damage alone does not fail the load: the attributes that were read are kept and the result
    // is still kOk.
    Damaged = header.Damaged;
    FFacts = header.Facts;
    FCodecInfo = FFacts.CodecName;
    FCodecDescription = FFacts.CodecDescription;
    for (TASFAttribute& attribute : header.Attributes) {
        TWMATagFrame* frame = AddFrame(attribute.Name);
        frame->Format = attribute.Type;
        frame->Stream.Bytes() = std::move(attribute.Value);
        // The file's 0 to 99 becomes 0 to 255 in memory, and saving scales it back: 50 loads as
        // 129 and is written as 50 again. The option must therefore be the same at load and save.
        // Format and bytes have to be in the frame before this, as GetAsInteger reads them.
        if (NormalizeRatingTo255 && sameText(frame->Name, kRating) && frame->Format == asfDWord) {
            const uint64_t rating = std::min<uint64_t>(frame->GetAsInteger(), 99);
            const auto scaled = static_cast<uint32_t>(std::lround(rating / 99.0 * 255));
            frame->Stream.Clear();
            ByteWriter w;
            w.u32le(scaled);
            frame->Stream.Bytes() = w.take();
        }
    }
    // A valid header without attributes returns kOk but leaves Loaded false.
    Loaded = !Frames.empty();
    return kOk;
}

void TWMATag::Assign(const TWMATag& Source) {
    // Without this check Clear would empty the source before it is copied.
    if (this == &Source) return;
    Clear();
    FileName = Source.FileName;
    Loaded = Source.Loaded;
    Damaged = Source.Damaged;
    FFileSize = Source.FFileSize;
    FCodecInfo = Source.FCodecInfo;
    FCodecDescription = Source.FCodecDescription;
    NormalizeRatingTo255 = Source.NormalizeRatingTo255;
    PreserveFileDateTime = Source.PreserveFileDateTime;
    PaddingToWrite = Source.PaddingToWrite;
    FFacts = Source.FFacts;
    // Frames are created by AddFrame and then filled, so that each has this tag as its Parent.
    for (const auto& frame : Source.Frames)
        AddFrame(frame->Name)->Assign(*frame);
}

const TWMATagFrame* TWMATag::find(const std::u16string& Name) const {
    for (const auto& frame : Frames)
        if (sameText(frame->Name, Name)) return frame.get();
    return nullptr;
}

bool TWMATag::FrameExists(const std::u16string& Name) const {
    return find(Name) != nullptr;
}

// Always appends, even when the name exists; that is how an attribute gets several values. Each
// frame has its own allocation, so the pointer survives later additions and is valid until the
// frame is deleted.
TWMATagFrame* TWMATag::AddFrame(const std::u16string& Name) {
    Frames.push_back(std::make_unique<TWMATagFrame>(this));
    Frames.back()->Name = Name;
    return Frames.back().get();
}

int TWMATag::GetAttribIndex(const std::u16string& Name) const {
    for (size_t i = 0; i < Frames.size(); ++i)
        if (sameText(Frames[i]->Name, Name)) return static_cast<int>(i);
    return -1;
}

// Empty text deletes every frame of the name and returns null, while other text changes just the
// first one and leaves further values as they are.
TWMATagFrame* TWMATag::SetTextFrameText(const std::u16string& Name, const std::u16string& Text) {
    if (Text.empty()) {
        DeleteFrameByName(Name);
        return nullptr;
    }
    const int at = GetAttribIndex(Name);
    TWMATagFrame* frame = at >= 0 ? Frames[static_cast<size_t>(at)].get() : AddFrame(Name);
    frame->SetAsText(Text);
    return frame;
}

TWMATagFrame* TWMATag::SetListFrameText(const std::u16string& Name,
                                        const std::vector<std::u16string>& List) {
    if (List.empty()) {
        DeleteFrameByName(Name);
        return nullptr;
    }
    const int at = GetAttribIndex(Name);
    TWMATagFrame* frame = at >= 0 ? Frames[static_cast<size_t>(at)].get() : AddFrame(Name);
    frame->SetAsList(List);
    return frame;
}

// Zero is stored like any other value; unlike the text and list setters, this one never deletes.
TWMATagFrame* TWMATag::SetAsInteger(const std::u16string& Name, uint64_t Value, uint16_t Format) {
    const int at = GetAttribIndex(Name);
    TWMATagFrame* frame = at >= 0 ? Frames[static_cast<size_t>(at)].get() : AddFrame(Name);
    frame->SetAsInteger(Value, Format);
    return frame;
}

std::u16string TWMATag::ReadFrameByNameAsText(const std::u16string& Name) const {
    const TWMATagFrame* frame = find(Name);
    return frame ? frame->GetAsText() : u"";
}

// True means the frame exists, even if its list turns out empty.
bool TWMATag::ReadFrameByNameAsList(const std::u16string& Name,
                                    std::vector<std::u16string>& List) const {
    List.clear();
    const TWMATagFrame* frame = find(Name);
    if (frame) frame->GetAsList(List);
    return frame != nullptr;
}

uint64_t TWMATag::ReadAsInteger(const std::u16string& Name) const {
    const TWMATagFrame* frame = find(Name);
    return frame ? frame->GetAsInteger() : 0;
}

// Later frames move down by one, so a loop that deletes by index should run from the end.
bool TWMATag::DeleteFrame(int Index) {
    if (Index < 0 || Index >= Count()) return false;
    Frames.erase(Frames.begin() + Index);
    return true;
}

// Removes all values of the name. Name must not refer to a frame's own Name, which could be
// destroyed while the rest are still being compared.
void TWMATag::DeleteFrameByName(const std::u16string& Name) {
    std::erase_if(Frames, [&](const auto& frame) { return sameText(frame->Name, Name); });
}

void TWMATag::DeleteAllCoverArts() {
    std::erase_if(Frames, [](const auto& frame) { return frame->IsCoverArt(); });
}

int TWMATag::CoverArtCount() const {
    return static_cast<int>(
        std::count_if(Frames.begin(), Frames.end(), [](const auto& f) { return f->IsCoverArt(); }));
}

// Counts pictures only: with Title, picture, Author, picture, cover art 1 is frame 3. A negative
// or too large index gives -1.
int TWMATag::GetFrameIndexOfCoverArtIndex(int CoverArtIndex) const {
    for (int i = 0, seen = 0; i < Count(); ++i) {
        if (!Frames[static_cast<size_t>(i)]->IsCoverArt()) continue;
        if (seen++ == CoverArtIndex) return i;
    }
    return -1;
}

namespace {

// UTF-16LE text up to and past its terminating 0; nothing when there is no
// terminator.
std::optional<std::u16string> terminatedText(ByteReader& r) {
    std::u16string text;
    // Ends without a result when less than a whole unit is left. An empty text with its terminator
    // is still a result, which callers rely on to tell it from a cut value.
    while (const auto unit = r.u16le()) {
        if (*unit == 0) return text;
        text += static_cast<char16_t>(*unit);
    }
    return std::nullopt;
}

} // namespace

bool TWMATag::GetCoverArtFromFrame(int Index, TWMAPicture& Picture) const {
    // Reset first, so a failed call never leaves an earlier picture in the caller's object.
    Picture = {};
    if (Index < 0 || Index >= Count()) return false;
    const TWMATagFrame& frame = *Frames[static_cast<size_t>(Index)];
    if (!frame.IsCoverArt() || frame.Format != asfBinary) return false;
    ByteReader r(frame.Stream.Bytes());
    const auto type = r.u8();
    const auto size = r.u32le();
    if (!type || !size) return false;
    // The fields have no offsets of their own: each starts where the last one ended, so each is
    // read only if the one before it was complete. Picture is filled after all of them succeed.
    auto mime = terminatedText(r);
    auto description = mime ? terminatedText(r) : std::nullopt;
    const auto data = description ? r.bytes(*size) : std::nullopt;
    if (!data) return false;
    Picture.PictureType = *type;
    Picture.MIMEType = std::move(*mime);
    Picture.Description = std::move(*description);
    Picture.Data.assign(data->begin(), data->end());
    return true;
}

namespace {

// A "WM/Picture" value: type, size, MIME type, description, the picture.
std::optional<std::vector<uint8_t>> pictureValue(const std::vector<uint8_t>& picture,
                                                 const std::u16string& mime, uint8_t type,
                                                 const std::u16string& description) {
    // The size field has 32 bits; a larger picture could not be described by it.
    if (picture.size() > UINT32_MAX) return std::nullopt;
    ByteWriter w;
    w.u8(type).u32le(static_cast<uint32_t>(picture.size()));
    // The reader finds the end of each text by its 0, so both need one, and neither may contain
    // another. With "image/png" and no description the picture starts at byte 27: 1 + 4 + 20 + 2.
    appendUtf16le(w.data(), mime + u'\0');
    appendUtf16le(w.data(), description + u'\0');
    w.bytes(picture);
    return w.take();
}

} // namespace

TWMATagFrame* TWMATag::AddCoverArtFrame(const std::vector<uint8_t>& Picture,
                                        const std::u16string& MIMEType, uint8_t PictureType,
                                        const std::u16string& Description) {
    // Built before the frame is added, so a refused picture leaves no empty frame behind.
    auto value = pictureValue(Picture, MIMEType, PictureType, Description);
    if (!value) return nullptr;
    TWMATagFrame* frame = AddFrame(kPicture);
    frame->Format = asfBinary;
    frame->Stream.Bytes() = std::move(*value);
    return frame;
}

TWMATagFrame* TWMATag::AddCoverArtFrame(TStream& PictureStream, const std::u16string& MIMEType,
                                        uint8_t PictureType, const std::u16string& Description) {
    // The whole stream is taken from its start, whatever its position was. A short read adds
    // nothing.
    const int64_t size = PictureStream.GetSize();
    if (size < 0 || static_cast<uint64_t>(size) > UINT32_MAX || !PictureStream.SeekTo(0))
        return nullptr;
    const std::vector<uint8_t> picture = PictureStream.ReadBytes(static_cast<size_t>(size));
    if (picture.size() != static_cast<size_t>(size)) return nullptr;
    return AddCoverArtFrame(picture, MIMEType, PictureType, Description);
}

bool TWMATag::SetCoverArtFrame(int CoverArtIndex, const std::vector<uint8_t>& Picture,
                               const std::u16string& MIMEType, uint8_t PictureType,
                               const std::u16string& Description) {
    const int at = GetFrameIndexOfCoverArtIndex(CoverArtIndex);
    auto value = pictureValue(Picture, MIMEType, PictureType, Description);
    if (at < 0 || !value) return false;
    TWMATagFrame& frame = *Frames[static_cast<size_t>(at)];
    // The frame is matched by name and may have held another type; it keeps its place in the list.
    frame.Format = asfBinary;
    frame.Stream.Clear();
    frame.Stream.Bytes() = std::move(*value);
    return true;
}

void TWMATag::ReSetAlreadyParsedState() {
    for (const auto& frame : Frames)
        frame->AlreadyParsed = false;
}

int64_t TWMATag::CalculateTagSize() const {
    // Name length, name with its 0, type and value length, value.
    int64_t size = 0;
    // "Title" with an 8-byte value counts 2 + 12 + 4 + 8 = 26 bytes. Object heads and padding are
    // not included.
    for (const auto& frame : Frames)
        size += 2 + static_cast<int64_t>(frame->Name.size() + 1) * 2 + 4 +
                static_cast<int64_t>(frame->Stream.Bytes().size());
    return size;
}

// Milliseconds. The play duration is in units of 100 ns and includes the preroll, which is in
// milliseconds, hence the factor 10000: 1830000000 with a preroll of 3000 gives 180000, three
// minutes.
int64_t TWMATag::Duration() const {
    // A preroll too large to convert is capped instead of wrapping, and the next step then gives
    // 0, as it does whenever the preroll is not shorter than the play duration.
    const uint64_t preroll =
        FFacts.Preroll > UINT64_MAX / 10000 ? UINT64_MAX : FFacts.Preroll * 10000;
    const uint64_t played = FFacts.PlayDuration > preroll ? FFacts.PlayDuration - preroll : 0;
    return static_cast<int64_t>(played / 10000);
}

} // namespace tags
