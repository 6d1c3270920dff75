/*
 * Builds, reads and serialises the items of an MP4 item list in memory. Setters encode a value
 * into a byte buffer and record its type; getters decode that buffer by type on each call, so no
 * decoded copy can go stale. An item forwards single-value calls to its first data atom and owns
 * its children through unique pointers. Sizes are worked out from the innermost atom outwards,
 * because each header is written before its contents, so the size calculation and the writer must
 * count the same bytes.
 */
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

// The wider header counts towards the size itself. A payload of 0xFFFFFFF7 gives 0xFFFFFFFF and
// still fits 32 bits; one byte more gives 0x100000000, which becomes 0x100000008 with the 64-bit
// field.
uint64_t MP4AtomSize(uint64_t payload) {
    const uint64_t size = kHeader + payload;
    return size > std::numeric_limits<uint32_t>::max() ? size + 8 : size;
}

void AppendMP4AtomHeader(std::vector<uint8_t>& Out, const TMP4FourCC& type, uint64_t size) {
    ByteWriter w(std::move(Out));
    // This matches the choice made in MP4AtomSize, whose results are never between 0x100000000 and
    // 0x100000007, so the header length written is the one already counted in `size`.
    const bool large = size > std::numeric_limits<uint32_t>::max();
    w.u32be(large ? 1 : static_cast<uint32_t>(size));
    w.bytes({reinterpret_cast<const uint8_t*>(type.data()), type.size()});
    if (large) w.u64be(size);
    Out = w.take();
}

std::u16string MP4FourCCText(const TMP4FourCC& id) {
    std::u16string text;
    // Going through uint8_t avoids sign extension where char is signed: 0xA9 must become U+00A9,
    // not U+FFA9.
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
    // Fills the bits above the stored bytes with ones: the single byte 0xFE becomes
    // 0xFFFFFFFFFFFFFFFE, which is -2. Eight bytes need no filling, and a shift by 64 would be
    // undefined.
    if (DataType == mp4dtSigned && bytes.size() < 8 && (bytes.front() & 0x80) != 0)
        return static_cast<int64_t>(*v | ~uint64_t{0} << (8 * bytes.size()));
    return static_cast<int64_t>(*v);
}

void TMP4AtomData::GetAsList(std::vector<std::u16string>& List) const {
    List = NameValueListEntries(GetAsText());
}

std::u16string TMP4AtomData::GetAsShownText() const {
    if (DataType == mp4dtUTF8 || DataType == mp4dtUTF16) return GetAsText();
    const auto v = GetAsInteger();
    return v ? u16(std::to_string(*v).c_str()) : u"";
}

void TMP4AtomData::SetAsBytes(std::vector<uint8_t> Bytes, uint32_t Type) {
    // Also drops a skipped position and size; otherwise ValueSize would go on reporting the value
    // left in the file instead of the new bytes.
    Clear();
    Data.Bytes() = std::move(Bytes);
    DataType = Type;
}

void TMP4AtomData::SetAsText(const std::u16string& Text) {
    const std::string utf8 = toUtf8(Text);
    SetAsBytes({utf8.begin(), utf8.end()}, mp4dtUTF8);
}

void TMP4AtomData::SetAsInteger(uint64_t Value, size_t Bytes) {
    std::vector<uint8_t> bytes(Bytes);
    // Fills from the last byte backwards: 300 in two bytes gives 01 2C. Higher bits that don't fit
    // are dropped, and since the type is signed, 200 in one byte reads back as -56. Past eight
    // bytes the shift would be undefined, so zeros are stored.
    for (size_t i = 0; i < Bytes; ++i)
        bytes[Bytes - 1 - i] = static_cast<uint8_t>(i < 8 ? Value >> (8 * i) : 0);
    SetAsBytes(std::move(bytes), mp4dtSigned);
}

void TMP4AtomData::SetAsList(const std::vector<std::u16string>& List) {
    SetAsText(NameValueListText(List));
}

void TMP4AtomData::Clear() {
    Data.Clear();
    DataType = 0;
    TypeVersion = 0;
    Reserved = 0;
    SkippedPosition = -1;
    SkippedSize = 0;
}

// Parent and AlreadyParsed stay as they are. A skipped value is copied as position and size only,
// so it still refers to the file the source was loaded from.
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

void TMP4AtomText::SetAsText(const std::u16string& Text) {
    Data.Clear();
    // The atom itself remains: after SetMean or SetName with an empty text, Write still puts out
    // its bare 8-byte header.
    if (Text.empty()) return;
    const std::string utf8 = toUtf8(Text);
    Data.Bytes().assign(4, 0);
    Data.Bytes().insert(Data.Bytes().end(), utf8.begin(), utf8.end());
}

// --- TMP4Atom

TMP4AtomData* TMP4Atom::AddData() {
    Datas.push_back(std::make_unique<TMP4AtomData>(this));
    return Datas.back().get();
}

void TMP4Atom::SetMean(const std::u16string& Text) {
    if (!mean) mean = std::make_unique<TMP4Atommean>(this);
    mean->SetAsText(Text);
}

void TMP4Atom::SetName(const std::u16string& Text) {
    if (!name) name = std::make_unique<TMP4Atomname>(this);
    name->SetAsText(Text);
}

TMP4AtomData& TMP4Atom::Only() {
    // Adding comes first so that the resize can only shrink the list; growing it would insert a
    // null pointer. The first atom keeps its address, while pointers to its siblings become
    // invalid.
    if (Datas.empty()) AddData();
    Datas.resize(1);
    return *Datas.front();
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

// Empty texts are left out, so an index into the result need not match one into Datas.
std::vector<std::u16string> TMP4Atom::GetValues() const {
    std::vector<std::u16string> values;
    for (const auto& data : Datas)
        if (std::u16string text = data->GetAsShownText(); !text.empty())
            values.push_back(std::move(text));
    return values;
}

uint64_t TMP4Atom::CalculateAtomSize() const {
    uint64_t payload = 0;
    if (mean) payload += MP4AtomSize(mean->Data.Bytes().size());
    if (name) payload += MP4AtomSize(name->Data.Bytes().size());
    // The extra 8 bytes are the type and reserved fields. A 5-byte value makes a data atom of 21
    // bytes, and an item holding only that takes 29. ValueSize also counts a value still in the
    // file.
    for (const auto& data : Datas)
        payload += MP4AtomSize(kDataFixed - kHeader + data->ValueSize());
    for (const TMP4RawAtom& other : Others)
        payload += MP4AtomSize(other.Payload.size());
    return MP4AtomSize(payload);
}

// Children go out as mean, name, data, then the others, whatever order they were read in. A child
// added here must be added to CalculateAtomSize too, or the item's header no longer matches its
// contents.
void TMP4Atom::Write(std::vector<uint8_t>& Out) const {
    AppendMP4AtomHeader(Out, ID, CalculateAtomSize());
    auto put = [&Out](const char16_t* type, const std::vector<uint8_t>& payload) {
        AppendMP4AtomHeader(Out, MP4FourCC(type), MP4AtomSize(payload.size()));
        Out.insert(Out.end(), payload.begin(), payload.end());
    };
    if (mean) put(u"mean", mean->Data.Bytes());
    if (name) put(u"name", name->Data.Bytes());
    for (const auto& data : Datas) {
        // For a skipped value this is empty although the item's header counted SkippedSize, which
        // is why such values must be loaded before writing.
        const std::vector<uint8_t>& value = data->GetAsBytes();
        AppendMP4AtomHeader(Out, MP4FourCC(u"data"),
                            MP4AtomSize(kDataFixed - kHeader + value.size()));
        ByteWriter w(std::move(Out));
        w.u8(data->TypeVersion).u24be(data->DataType).u32be(data->Reserved).bytes(value);
        Out = w.take();
    }
    for (const TMP4RawAtom& other : Others) {
        AppendMP4AtomHeader(Out, other.ID, MP4AtomSize(other.Payload.size()));
        Out.insert(Out.end(), other.Payload.begin(), other.Payload.end());
    }
}

// ID, Size, Parent and AlreadyParsed are kept; only the children go, and pointers to them become
// invalid.
void TMP4Atom::Clear() {
    mean.reset();
    name.reset();
    Datas.clear();
    Others.clear();
}

void TMP4Atom::Assign(const TMP4Atom& Source) {
    // Without this, Clear would destroy the children about to be copied.
    if (&Source == this) return;
    Clear();
    ID = Source.ID;
    Size = Source.Size;
    if (Source.mean) {
        // Children are created anew rather than shared, so that their Parent points to this item
        // and not to the source.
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
