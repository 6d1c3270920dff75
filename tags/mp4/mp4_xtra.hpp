// The "Xtra" atom under moov/udta, where Windows keeps the properties it
// has no item for ("WM/Category", "WM/SharedUserRating", ...): TMP4Xtra,
// one entry, and TMP4XtraProperty, one of its values.
//
// Layout: the atom's header, then entries, each: entry size (32 bits, the
// whole entry), name length (32), the name (UTF-8), value count (32), then
// per value: value size (32, 6 + data bytes), value type (16), data. Sizes,
// counts and types are big-endian; the data is little-endian, as Windows
// keeps it in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tags {

// The value types with their own reading; every other type is an integer.
enum TMP4XtraType : uint16_t {
    mp4xtText = 8,      // UTF-16LE, usually ended by a zero character
    mp4xtFileTime = 21, // 100-nanosecond ticks since 1601-01-01 (UTC)
    mp4xtGUID = 72,
};

class TMP4XtraProperty {
public:
    uint16_t PropType = 0;
    std::vector<uint8_t> Data;

    // By type: the text, the date and time as "YYYY-MM-DD hh:mm:ss", the
    // GUID in its braced form, or the integer in decimal; empty when the
    // data does not fit its type.
    std::u16string GetAsText() const;
    // A little-endian integer of 1 to 8 bytes.
    std::optional<uint64_t> GetAsInteger() const;
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" for 16 bytes of data.
    std::u16string GetAsGUID() const;
    // The ticks of a file time (8 bytes).
    std::optional<uint64_t> GetAsFileTime() const;
    // A value a save writes: one with data.
    bool Valid() const { return !Data.empty(); }

    // UTF-16LE text ended by a zero character (type 8); a little-endian
    // integer of `Bytes` bytes (type 19, Windows' 32-bit unsigned, unless
    // told); a GUID from its braced or bare text form (false when it is
    // none).
    void SetAsText(const std::u16string& Text);
    void SetAsInteger(uint64_t Value, size_t Bytes = 4, uint16_t Type = 19);
    bool SetAsGUID(const std::u16string& Text);
};

class TMP4Xtra {
public:
    std::u16string Name;
    std::vector<TMP4XtraProperty> Properties;

    // The single value's text. With several values: joined by ";" when
    // `MultipleValues`, else empty.
    std::u16string GetAsText(bool MultipleValues) const;
    // The first value's integer.
    std::optional<uint64_t> GetAsInteger() const;
    // Bytes of the entry as written; with `OnlyValid` only its values with
    // data count, and an entry without any takes none.
    uint64_t GetTotalSize(bool OnlyValid) const;
    int GetTotalValidCount() const;
    void Clear() { Properties.clear(); }
    TMP4XtraProperty& AddProperty() { return Properties.emplace_back(); }
    // The entry's values replaced by one text value.
    void SetAsText(const std::u16string& Text);
    void Assign(const TMP4Xtra& Source) {
        Name = Source.Name;
        Properties = Source.Properties;
    }
};

// A Windows property with a freeform counterpart: the freeform item's name
// (compared ignoring case) and the Xtra entry's name. A property may have
// several names.
struct TMP4XtraAlias {
    const char16_t* name;
    const char16_t* xtra;
};
inline constexpr TMP4XtraAlias kMP4XtraAliases[] = {
    {u"RATING", u"WM/SharedUserRating"},
    {u"SharedUserRating", u"WM/SharedUserRating"},
    {u"AuthorURL", u"WM/AuthorURL"},
    {u"PromotionURL", u"WM/PromotionURL"},
    {u"SubTitle", u"WM/SubTitle"},
    {u"Category", u"WM/Category"},
    {u"Producer", u"WM/Producer"},
    {u"EncodedBy", u"WM/EncodedBy"},
    {u"Conductor", u"WM/Conductor"},
    {u"ParentalRating", u"WM/ParentalRating"},
    {u"Writer", u"WM/Writer"},
    {u"WRITTEN_BY", u"WM/Writer"},
    {u"Director", u"WM/Director"},
    {u"DIRECTED_BY", u"WM/Director"},
    {u"Publisher", u"WM/Publisher"},
    {u"Mood", u"WM/Mood"},
    {u"ContentDistributor", u"WM/ContentDistributor"},
    {u"DISTRIBUTED_BY", u"WM/ContentDistributor"},
    {u"InitialKey", u"WM/InitialKey"},
    {u"KEY", u"WM/InitialKey"},
    {u"Period", u"WM/Period"},
    {u"PartOfSet", u"WM/PartOfSet"},
    {u"MediaClassPrimaryID", u"WM/MediaClassPrimaryID"},
    {u"MediaClassSecondaryID", u"WM/MediaClassSecondaryID"},
    {u"WMContentID", u"WM/WMContentID"},
    {u"WMCollectionID", u"WM/WMCollectionID"},
    {u"WMCollectionGroupID", u"WM/WMCollectionGroupID"},
};
// The Xtra entry that stands for a freeform name; null for names without one.
const char16_t* MP4XtraNameFor(const std::u16string& name);
// Whether the entry is one of the properties above.
bool IsMP4XtraAliased(const std::u16string& xtraName);

// An entry's text as the freeform item shows it: the user rating (0 to 99
// in Windows) on the 0 to 255 scale of the other formats, the categories
// all joined by ";", every other entry's single value.
std::u16string MP4XtraShownText(const TMP4Xtra& entry);

// Appends the entries of an Xtra atom's payload (what follows its header).
// False when an entry's sizes don't fit in what holds them, or the entries
// or values outnumber what any real file has: the entries read before that
// stay.
bool ParseMP4Xtra(std::span<const uint8_t> payload, std::vector<std::unique_ptr<TMP4Xtra>>& out);

// The whole "Xtra" atom for the entries, each with only its values that
// have data (text values ended by a zero character); nothing when no entry
// has any.
std::vector<uint8_t> BuildMP4Xtra(const std::vector<std::unique_ptr<TMP4Xtra>>& entries);

} // namespace tags
