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
    std::u16string text =
        fromUtf16(std::span<const uint8_t>(bytes).first(bytes.size() & ~size_t{1}), false);
    std::erase(text, u'\0');
    return text;
}

// A GUID's text form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::u16string guidText(const std::vector<uint8_t>& b) {
    if (b.size() != 16) return u"";
    char out[40];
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
    Format = asfString;
    Stream.Clear();
}

bool TWMATagFrame::Assign(const TWMATagFrame& Source) {
    if (this == &Source) return true;
    Name = Source.Name;
    Format = Source.Format;
    Stream.Bytes() = Source.Stream.Bytes();
    Stream.SeekTo(0);
    return true;
}

int TWMATagFrame::GetIndex() const {
    if (!Parent) return -1;
    for (size_t i = 0; i < Parent->Frames.size(); ++i)
        if (Parent->Frames[i].get() == this) return static_cast<int>(i);
    return -1;
}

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

void TWMATagFrame::SetAsText(const std::u16string& Text) {
    Format = asfString;
    Stream.Clear();
    appendUtf16le(Stream.Bytes(), Text);
}

void TWMATagFrame::GetAsList(std::vector<std::u16string>& List) const {
    List.clear();
    const std::u16string text = GetAsText();
    std::vector<std::u16string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(u"\r\n", start);
        if (end == std::u16string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    for (size_t i = 0; i + 1 < lines.size(); i += 2)
        List.push_back(lines[i] + u"=" + lines[i + 1]);
}

void TWMATagFrame::SetAsList(const std::vector<std::u16string>& List) {
    std::u16string text;
    for (const std::u16string& entry : List) {
        const size_t eq = entry.find(u'=');
        text += entry.substr(0, eq) + u"\r\n";
        if (eq != std::u16string::npos) text += entry.substr(eq + 1);
        text += u"\r\n";
    }
    SetAsText(text);
}

uint64_t TWMATagFrame::GetAsInteger() const {
    if (const auto number = numberOf(Format, Stream.Bytes())) return *number;
    if (Format != asfString) return 0;
    const std::string digits = toUtf8(trimmed(textOf(Stream.Bytes())));
    uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9' || n > UINT64_MAX / 10 - 1) break;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
}

bool TWMATagFrame::IsCoverArt() const {
    return sameText(Name, kPicture);
}

// --- TWMATag

void TWMATag::Clear() {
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
    Damaged = header.Damaged;
    FFacts = header.Facts;
    FCodecInfo = FFacts.CodecName;
    FCodecDescription = FFacts.CodecDescription;
    for (TASFAttribute& attribute : header.Attributes) {
        TWMATagFrame* frame = AddFrame(attribute.Name);
        frame->Format = attribute.Type;
        frame->Stream.Bytes() = std::move(attribute.Value);
        if (NormalizeRatingTo255 && sameText(frame->Name, kRating) && frame->Format == asfDWord) {
            const uint64_t rating = std::min<uint64_t>(frame->GetAsInteger(), 99);
            const auto scaled = static_cast<uint32_t>(std::lround(rating / 99.0 * 255));
            frame->Stream.Clear();
            ByteWriter w;
            w.u32le(scaled);
            frame->Stream.Bytes() = w.take();
        }
    }
    Loaded = !Frames.empty();
    return kOk;
}

int TWMATag::SaveToFile(const std::u16string&) {
    return kNotSupported;
}

int TWMATag::SaveToStream(TStream&) {
    return kNotSupported;
}

void TWMATag::Assign(const TWMATag& Source) {
    if (this == &Source) return;
    Clear();
    FileName = Source.FileName;
    Loaded = Source.Loaded;
    Damaged = Source.Damaged;
    FFileSize = Source.FFileSize;
    FCodecInfo = Source.FCodecInfo;
    FCodecDescription = Source.FCodecDescription;
    NormalizeRatingTo255 = Source.NormalizeRatingTo255;
    FFacts = Source.FFacts;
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

TWMATagFrame* TWMATag::AddFrame(const std::u16string& Name) {
    Frames.push_back(std::make_unique<TWMATagFrame>(this));
    Frames.back()->Name = Name;
    return Frames.back().get();
}

std::u16string TWMATag::ReadFrameByNameAsText(const std::u16string& Name) const {
    const TWMATagFrame* frame = find(Name);
    return frame ? frame->GetAsText() : u"";
}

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

bool TWMATag::DeleteFrame(int Index) {
    if (Index < 0 || Index >= Count()) return false;
    Frames.erase(Frames.begin() + Index);
    return true;
}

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
    while (const auto unit = r.u16le()) {
        if (*unit == 0) return text;
        text += static_cast<char16_t>(*unit);
    }
    return std::nullopt;
}

} // namespace

bool TWMATag::GetCoverArtFromFrame(int Index, TWMAPicture& Picture) const {
    Picture = {};
    if (Index < 0 || Index >= Count()) return false;
    const TWMATagFrame& frame = *Frames[static_cast<size_t>(Index)];
    if (!frame.IsCoverArt() || frame.Format != asfBinary) return false;
    ByteReader r(frame.Stream.Bytes());
    const auto type = r.u8();
    const auto size = r.u32le();
    if (!type || !size) return false;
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

void TWMATag::ReSetAlreadyParsedState() {
    for (const auto& frame : Frames)
        frame->AlreadyParsed = false;
}

int64_t TWMATag::CalculateTagSize() const {
    // Name length, name with its 0, type and value length, value.
    int64_t size = 0;
    for (const auto& frame : Frames)
        size += 2 + static_cast<int64_t>(frame->Name.size() + 1) * 2 + 4 +
                static_cast<int64_t>(frame->Stream.Bytes().size());
    return size;
}

int64_t TWMATag::Duration() const {
    const uint64_t preroll =
        FFacts.Preroll > UINT64_MAX / 10000 ? UINT64_MAX : FFacts.Preroll * 10000;
    const uint64_t played = FFacts.PlayDuration > preroll ? FFacts.PlayDuration - preroll : 0;
    return static_cast<int64_t>(played / 10000);
}

} // namespace tags
