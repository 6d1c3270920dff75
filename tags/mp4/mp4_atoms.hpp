// The items of an MP4 item list (moov/udta/meta/ilst): TMP4Atom, one child
// of "ilst", with its optional "mean" and "name" atoms (TMP4Atommean,
// TMP4Atomname) and its "data" atoms (TMP4AtomData).
//
// Layout (big-endian numbers): an item is an atom whose type is the item's
// four characters ("©nam", "trkn", "----" for freeform items). Inside it
// come "mean" and "name" (each: 8-byte header, 4 bytes of version and flags,
// UTF-8 text) and one or more "data" atoms: 8-byte header, a version byte
// and a 24-bit type, 4 reserved bytes (a locale), then the value. An atom
// whose size field is 1 carries a 64-bit size after its type.
#pragma once

#include "streams/stream.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tags {

class TMP4Atom;
class TMP4Tag;

// A four-character atom type as stored.
using TMP4FourCC = std::array<char, 4>;

// The type a name stands for: each character's low byte, so "©" is 0xA9
// (the byte the format stores); missing characters are 0.
constexpr TMP4FourCC MP4FourCC(std::u16string_view name) {
    TMP4FourCC id{};
    for (size_t i = 0; i < id.size() && i < name.size(); ++i)
        id[i] = static_cast<char>(name[i] & 0xFF);
    return id;
}
// The four characters as text, byte for byte (0xA9 is "©").
std::u16string MP4FourCCText(const TMP4FourCC& id);

// Bytes an atom takes with `payload` bytes after its header: the 8-byte
// header, or 16 when the size needs the 64-bit field.
uint64_t MP4AtomSize(uint64_t payload);
// Appends the header of an atom of `size` bytes (header included, as
// MP4AtomSize gives it).
void AppendMP4AtomHeader(std::vector<uint8_t>& Out, const TMP4FourCC& type, uint64_t size);

// The data types this module reads.
enum TMP4DataType : uint32_t {
    mp4dtBinary = 0, // integers (1 to 8 bytes) and anything without a type
    mp4dtUTF8 = 1,
    mp4dtUTF16 = 2, // big-endian
    mp4dtJPEG = 13,
    mp4dtPNG = 14,
    mp4dtSigned = 21, // big-endian signed integer
    mp4dtUnsigned = 22,
    mp4dtBMP = 27,
};

// One "data" atom of an item.
class TMP4AtomData {
public:
    explicit TMP4AtomData(TMP4Atom* _Parent) : Parent(_Parent) {}

    TMemoryStream Data;      // the value bytes
    uint32_t DataType = 0;   // the 24-bit type (TMP4DataType)
    uint8_t TypeVersion = 0; // the byte in front of the type, kept as read
    uint32_t Reserved = 0;   // the 4 bytes after the type, kept as read
    // A value a load left in the file (a picture while pictures are not
    // parsed): where it lies there and how long it is; `Data` stays empty.
    int64_t SkippedPosition = -1;
    uint64_t SkippedSize = 0;
    TMP4Atom* Parent;
    bool AlreadyParsed = false;

    bool ValueSkipped() const { return SkippedPosition >= 0; }
    // Bytes of the value, whether read or left in the file.
    uint64_t ValueSize() const;
    const std::vector<uint8_t>& GetAsBytes() const { return Data.Bytes(); }
    // UTF-8 (type 1) or UTF-16 (type 2) text, without the zero bytes some
    // writers end it with; empty for other types.
    std::u16string GetAsText() const;
    // A big-endian integer of 1 to 8 bytes, sign-extended for type 21;
    // nothing for a value of another length or a text.
    std::optional<int64_t> GetAsInteger() const;
    bool GetAsBool() const { return GetAsInteger().value_or(0) != 0; }
    // A list value: "name CR LF value CR LF" per entry, given as
    // "name=value" entries.
    void GetAsList(std::vector<std::u16string>& List) const;
    // Text for type 1 and 2, else the integer in decimal; empty for values
    // that are neither.
    std::u16string GetAsShownText() const;

    // Setters replace the value and its type: UTF-8 text (type 1), a
    // big-endian integer of `Bytes` bytes (1, 2, 4, 6 or 8) marked as an
    // integer (type 21, as iTunes marks "tmpo", "cpil" and the like, and as
    // AtomicParsley needs to show a truth as one), a 1-byte truth, a
    // "name=value" list as text lines, raw bytes of a type.
    void SetAsText(const std::u16string& Text);
    void SetAsInteger(uint64_t Value, size_t Bytes);
    void SetAsBool(bool Value) { SetAsInteger(Value ? 1 : 0, 1); }
    void SetAsList(const std::vector<std::u16string>& List);
    void SetAsBytes(std::vector<uint8_t> Bytes, uint32_t Type);
    void Clear();
    void Assign(const TMP4AtomData& Source);
};

// "mean" or "name": 4 bytes of version and flags, then UTF-8 text.
class TMP4AtomText {
public:
    explicit TMP4AtomText(TMP4Atom* _Parent) : Parent(_Parent) {}
    virtual ~TMP4AtomText() = default;

    TMemoryStream Data; // everything after the atom's 8-byte header
    TMP4Atom* Parent;
    bool AlreadyParsed = false;

    // The text after the 4 bytes of version and flags.
    std::u16string GetAsText() const;
    // The 4 zero bytes and the text; an empty text leaves no bytes at all.
    void SetAsText(const std::u16string& Text);
    void Assign(const TMP4AtomText& Source) { Data.Bytes() = Source.Data.Bytes(); }
};

// The reverse-DNS owner of a freeform item ("com.apple.iTunes").
class TMP4Atommean final : public TMP4AtomText {
public:
    using TMP4AtomText::TMP4AtomText;
};

// The name of a freeform item ("iTunSMPB", "MusicBrainz Album Id").
class TMP4Atomname final : public TMP4AtomText {
public:
    using TMP4AtomText::TMP4AtomText;
};

// A child of an item that is none of the above: kept as read, so that a
// later save can write it back.
struct TMP4RawAtom {
    TMP4FourCC ID{};
    std::vector<uint8_t> Payload; // after the header
};

// One item of the list.
class TMP4Atom {
public:
    explicit TMP4Atom(TMP4Tag* _Parent) : Parent(_Parent) {}

    TMP4FourCC ID{};
    uint64_t Size = 0; // as read from the file, header included; 0 for a new item
    std::unique_ptr<TMP4Atommean> mean;
    std::unique_ptr<TMP4Atomname> name;
    std::vector<std::unique_ptr<TMP4AtomData>> Datas;
    std::vector<TMP4RawAtom> Others; // other children, in file order
    TMP4Tag* Parent;
    bool AlreadyParsed = false;

    bool IsFreeform() const { return ID == MP4FourCC(u"----"); }
    TMP4AtomData* AddData();
    int Count() const { return static_cast<int>(Datas.size()); }
    // The first data atom, or nothing.
    const TMP4AtomData* First() const { return Datas.empty() ? nullptr : Datas.front().get(); }

    // What the first data atom holds (TMP4AtomData::GetAsShownText).
    std::u16string GetAsText() const;
    std::optional<int64_t> GetAsInteger() const;
    bool GetAsBool() const;
    void GetAsList(std::vector<std::u16string>& List) const;
    // The shown text of every data atom that has one, in order: an item may
    // hold several values (two artists in one "©ART").
    std::vector<std::u16string> GetValues() const;
    std::u16string GetMean() const { return mean ? mean->GetAsText() : u""; }
    std::u16string GetName() const { return name ? name->GetAsText() : u""; }
    void SetMean(const std::u16string& Text);
    void SetName(const std::u16string& Text);

    // The first data atom, made when there is none; its siblings are
    // removed, so the item holds exactly the value set.
    TMP4AtomData& Only();
    void SetAsText(const std::u16string& Text) { Only().SetAsText(Text); }
    void SetAsInteger(uint64_t Value, size_t Bytes) { Only().SetAsInteger(Value, Bytes); }
    void SetAsBool(bool Value) { Only().SetAsBool(Value); }
    void SetAsList(const std::vector<std::u16string>& List) { Only().SetAsList(List); }

    // Bytes the item takes when written: header, mean, name, the data atoms
    // and the kept children.
    uint64_t CalculateAtomSize() const;
    // Appends the item as it goes into the file. Values a load left in the
    // file must have been read in first.
    void Write(std::vector<uint8_t>& Out) const;
    void Clear();
    void Assign(const TMP4Atom& Source);
    void ReSetAlreadyParsedState();
};

} // namespace tags
