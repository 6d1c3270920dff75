#include "mp4/mp4_atoms.hpp"

#include "streams/byte_io.hpp"
#include "streams/text_codec.hpp"

#include <limits>

namespace tags {

namespace {

constexpr uint64_t kHeader = 8;
constexpr uint64_t kDataFixed = kHeader + 8; // header, type and reserved bytes

// Some writers end a text with zero characters; they are no part of it.
std::u16string withoutTrailingZeros(std::u16string text) {
    while (!text.empty() && text.back() == 0)
        text.pop_back();
    return text;
}

} // namespace

std::u16string MP4FourCCText(const TMP4FourCC& id) {
    std::u16string text;
    for (const char c : id)
        text += static_cast<char16_t>(static_cast<uint8_t>(c));
    return text;
}

// --- TMP4AtomData

uint64_t TMP4AtomData::ValueSize() const {
    return ValueSkipped() ? SkippedSize : Data.Bytes().size();
}

std::u16string TMP4AtomData::GetAsText() const {
    switch (DataType) {
    case mp4dtUTF8:
        return withoutTrailingZeros(fromUtf8(Data.Bytes()));
    case mp4dtUTF16:
        return withoutTrailingZeros(fromUtf16(Data.Bytes(), true));
    default:
        return {};
    }
}

std::optional<int64_t> TMP4AtomData::GetAsInteger() const {
    const std::vector<uint8_t>& bytes = Data.Bytes();
    if (DataType == mp4dtUTF8 || DataType == mp4dtUTF16) return std::nullopt;
    const auto v = ByteReader(bytes).uNbe(bytes.size());
    if (!v) return std::nullopt;
    if (DataType == mp4dtSigned && bytes.size() < 8 && (bytes.front() & 0x80) != 0)
        return static_cast<int64_t>(*v | ~uint64_t{0} << (8 * bytes.size()));
    return static_cast<int64_t>(*v);
}

void TMP4AtomData::GetAsList(std::vector<std::u16string>& List) const {
    List.clear();
    const std::u16string text = GetAsText();
    const std::u16string lineBreak = u"\r\n";
    std::vector<std::u16string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find(lineBreak, start);
        lines.push_back(text.substr(start, end == std::u16string::npos ? end : end - start));
        if (end == std::u16string::npos) break;
        start = end + lineBreak.size();
    }
    // Lines come in pairs; a last name without its value keeps an empty one.
    for (size_t i = 0; i < lines.size(); i += 2)
        List.push_back(lines[i] + u"=" + (i + 1 < lines.size() ? lines[i + 1] : u""));
}

std::u16string TMP4AtomData::GetAsShownText() const {
    if (DataType == mp4dtUTF8 || DataType == mp4dtUTF16) return GetAsText();
    const auto v = GetAsInteger();
    return v ? u16(std::to_string(*v).c_str()) : u"";
}

void TMP4AtomData::Clear() {
    Data.Clear();
    DataType = 0;
    TypeVersion = 0;
    Reserved = 0;
    SkippedPosition = -1;
    SkippedSize = 0;
}

void TMP4AtomData::Assign(const TMP4AtomData& Source) {
    Data.Bytes() = Source.Data.Bytes();
    Data.SeekTo(0);
    DataType = Source.DataType;
    TypeVersion = Source.TypeVersion;
    Reserved = Source.Reserved;
    SkippedPosition = Source.SkippedPosition;
    SkippedSize = Source.SkippedSize;
}

// --- mean and name

std::u16string TMP4AtomText::GetAsText() const {
    const std::vector<uint8_t>& bytes = Data.Bytes();
    if (bytes.size() <= 4) return {};
    return fromUtf8(std::span(bytes).subspan(4));
}

// --- TMP4Atom

TMP4AtomData* TMP4Atom::AddData() {
    Datas.push_back(std::make_unique<TMP4AtomData>(this));
    return Datas.back().get();
}

std::u16string TMP4Atom::GetAsText() const {
    return First() ? First()->GetAsShownText() : u"";
}

std::optional<int64_t> TMP4Atom::GetAsInteger() const {
    return First() ? First()->GetAsInteger() : std::nullopt;
}

bool TMP4Atom::GetAsBool() const {
    return First() && First()->GetAsBool();
}

void TMP4Atom::GetAsList(std::vector<std::u16string>& List) const {
    List.clear();
    if (First()) First()->GetAsList(List);
}

std::vector<std::u16string> TMP4Atom::GetValues() const {
    std::vector<std::u16string> values;
    for (const auto& data : Datas)
        if (std::u16string text = data->GetAsShownText(); !text.empty())
            values.push_back(std::move(text));
    return values;
}

uint64_t TMP4Atom::CalculateAtomSize() const {
    uint64_t size = kHeader;
    if (mean) size += kHeader + mean->Data.Bytes().size();
    if (name) size += kHeader + name->Data.Bytes().size();
    for (const auto& data : Datas)
        size += kDataFixed + data->ValueSize();
    for (const TMP4RawAtom& other : Others)
        size += kHeader + other.Payload.size();
    // Beyond 32 bits the item needs the 64-bit size after its type.
    if (size > std::numeric_limits<uint32_t>::max()) size += 8;
    return size;
}

void TMP4Atom::Clear() {
    mean.reset();
    name.reset();
    Datas.clear();
    Others.clear();
}

void TMP4Atom::Assign(const TMP4Atom& Source) {
    if (&Source == this) return;
    Clear();
    ID = Source.ID;
    Size = Source.Size;
    if (Source.mean) {
        mean = std::make_unique<TMP4Atommean>(this);
        mean->Assign(*Source.mean);
    }
    if (Source.name) {
        name = std::make_unique<TMP4Atomname>(this);
        name->Assign(*Source.name);
    }
    for (const auto& data : Source.Datas)
        AddData()->Assign(*data);
    Others = Source.Others;
}

void TMP4Atom::ReSetAlreadyParsedState() {
    AlreadyParsed = false;
    if (mean) mean->AlreadyParsed = false;
    if (name) name->AlreadyParsed = false;
    for (const auto& data : Datas)
        data->AlreadyParsed = false;
}

} // namespace tags
