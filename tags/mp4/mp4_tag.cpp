// TMP4Tag's items, Xtra entries and special values; the load is in
// mp4_load.cpp.
#include "mp4/mp4_tag.hpp"

#include "id3v1/genres.hpp"
#include "streams/byte_io.hpp"
#include "streams/text_codec.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>

namespace tags {

namespace {

// Edits and reads the item list and the Xtra entries held in memory; nothing here touches a file.
// The state shared by the methods is the two vectors Atoms and Xtras, which own their elements.
// Setters look up the first match and change it, or append a new element when there is none, while
// getters do the same lookup and return an empty or zero result when it fails. Typed values such
// as genre, track, disc, media type and country are translations layered on those basic calls.
// SetCommon and GetCommon join the two vectors, mapping a freeform name to its Windows entry and
// choosing between them by the conversion and priority options.
struct TNamedNumber {
    int64_t number;
    const char16_t* name;
};

// "stik": the kind of media in the store's numbering.
constexpr TNamedNumber kMediaTypes[] = {
    {0, u"Movie"}, {1, u"Music"},    {2, u"Audiobook"}, {6, u"Music Video"},
    {9, u"Movie"}, {10, u"TV Show"}, {11, u"Booklet"},  {14, u"Ringtone"},
};

// "sfID": the store front a purchase was made in.
constexpr TNamedNumber kStoreFronts[] = {
    {143441, u"United States"},  {143442, u"France"},     {143443, u"Germany"},
    {143444, u"United Kingdom"}, {143445, u"Austria"},    {143446, u"Belgium"},
    {143447, u"Finland"},        {143448, u"Greece"},     {143449, u"Ireland"},
    {143450, u"Italy"},          {143451, u"Luxembourg"}, {143452, u"Netherlands"},
    {143453, u"Portugal"},       {143454, u"Spain"},      {143455, u"Canada"},
    {143456, u"Sweden"},         {143457, u"Norway"},     {143458, u"Denmark"},
    {143459, u"Switzerland"},    {143460, u"Australia"},  {143461, u"New Zealand"},
    {143462, u"Japan"},
};

// Scans in table order, so the first row with the number gives the name. A missing number and a
// number without a row both give an empty text, which callers can't tell apart.
std::u16string nameOf(std::span<const TNamedNumber> table, std::optional<int64_t> number) {
    if (!number) return {};
    for (const TNamedNumber& n : table)
        if (n.number == *number) return n.name;
    return {};
}

// "trkn" and "disk": 2 bytes, the number, the total (16 bits each).
struct TCounted {
    int number = 0, total = 0;
};

// Takes the result of FindAtom directly, so a null item, or one without a data atom, yields 0 for
// both fields. The bytes 00 00 00 03 00 0C give number 3 and total 12; any bytes after the sixth
// are ignored.
TCounted countedOf(const TMP4Atom* item) {
    if (!item || !item->First()) return {};
    ByteReader r(item->First()->GetAsBytes());
    TCounted c;
    const auto number = r.skip(2) ? r.u16be() : std::nullopt;
    c.number = number.value_or(0);
    // The total is read only after the number was, since it follows it in the bytes. A value that
    // ends after the number keeps that number and reports a total of 0.
    c.total = number ? r.u16be().value_or(0) : 0;
    return c;
}

const TMP4FourCC kCovr = MP4FourCC(u"covr");

// A freeform value into its Windows counterpart: the rating (0 to 255, or
// "email=rating") on Windows' 0 to 99 scale, the three collection and
// content identifiers as GUIDs, everything else as text. False when the
// value has no form the entry takes.
bool setXtraFromText(TMP4Tag& tag, const std::u16string& xtraName, const std::u16string& value) {
    if (sameText(xtraName, u"WM/SharedUserRating")) {
        const size_t equals = value.find(u'=');
        // Takes what follows the first equals sign, or the whole text without one, so "me=196" and
        // "196" both leave "196". Blanks around the number are trimmed because the check below
        // demands that the parse end exactly at the end of the text.
        const std::string number =
            toUtf8(trimmed(equals == std::u16string::npos ? value : value.substr(equals + 1)));
        char* end = nullptr;
        const double rating = std::strtod(number.c_str(), &end);
        // Rejects empty text, trailing characters such as in "12x", and values outside 0 to 255.
        // The comparison is written as a negated >= so that "nan", which strtod accepts, fails
        // too; "inf" fails the upper bound.
        if (number.empty() || *end != '\0' || !(rating >= 0) || rating > 255) return false;
        // Scales, then rounds to the nearest integer: 255 becomes 99, 128 becomes 49.69 and so 50,
        // and 0 stays 0.
        tag.SetIntegerXtra(xtraName, static_cast<uint64_t>(std::lround(rating / 255 * 99)));
        return true;
    }
    if (sameText(xtraName, u"WM/WMContentID") || sameText(xtraName, u"WM/WMCollectionID") ||
        sameText(xtraName, u"WM/WMCollectionGroupID")) {
        TMP4XtraProperty guid;
        // The text is parsed before any entry is looked up or added, so a value that is no GUID
        // leaves the Xtra list as it was.
        if (!guid.SetAsGUID(value)) return false;
        TMP4Xtra* xtra = tag.FindAtomXtra(xtraName);
        if (!xtra) xtra = tag.AddXtra(xtraName);
        // Replaces the whole property list, so no earlier value of the entry remains beside the
        // new GUID.
        xtra->Properties = {guid};
        return true;
    }
    tag.SetTextXtra(xtraName, value);
    return true;
}

} // namespace

// Returns the tag to its unloaded state but leaves the option fields alone, so settings chosen
// before a load survive it. Clearing the vectors destroys their elements, so pointers obtained
// earlier from the find and add methods must not be used afterwards.
void TMP4Tag::Clear() {
    FValid = FDamaged = false;
    FFileSize = 0;
    // Positions use -1 for absence because 0 is a real offset in a file; the sizes below can use
    // 0.
    FAtomftypPosition = FAtommdatPosition = FAtommoovPosition = -1;
    FAtomudtaPosition = FAtommetaPosition = FAtomilstPosition = -1;
    FAtomftypSize = FAtommdatSize = FAtommoovSize = 0;
    FAtomudtaSize = FAtommetaSize = FAtomilstSize = 0;
    FPlaytime = 0;
    FAudioChannelCount = FAudioResolution = FAudioSampleRate = FBitRate = 0;
    FVideoWidth = FVideoHeight = 0;
    FAudioFormat = mp4afUnknown;
    FileName.clear();
    Loaded = false;
    Atoms.clear();
    Xtras.clear();
    Version = 0;
    Flags = 0;
    // The walk budget and the value count build up during a load, so both start afresh here;
    // otherwise one file's consumption would count against the next.
    FBudget = {};
    FValues = 0;
}

// --- items

TMP4Atom* TMP4Tag::AddAtom(const std::u16string& AtomName) {
    // Appends without looking for an existing item of the type, so repeated calls make duplicates;
    // callers wanting one item search first. The item is held through a unique_ptr, so the
    // returned pointer stays valid when the vector grows, until that item is deleted.
    Atoms.push_back(std::make_unique<TMP4Atom>(this));
    Atoms.back()->ID = MP4FourCC(AtomName);
    return Atoms.back().get();
}

bool TMP4Tag::DeleteAtom(int Index) {
    if (Index < 0 || Index >= Count()) return false;
    // Items after the removed one move down by one index, so a loop that deletes by index should
    // run from the end.
    Atoms.erase(Atoms.begin() + Index);
    return true;
}

bool TMP4Tag::DeleteAtom(const std::u16string& AtomName) {
    const TMP4FourCC id = MP4FourCC(AtomName);
    const auto at =
        std::find_if(Atoms.begin(), Atoms.end(), [&](const auto& atom) { return atom->ID == id; });
    if (at == Atoms.end()) return false;
    Atoms.erase(at);
    return true;
}

int TMP4Tag::DeleteAllAtoms(const std::u16string& AtomName) {
    const TMP4FourCC id = MP4FourCC(AtomName);
    return static_cast<int>(std::erase_if(Atoms, [&](const auto& atom) { return atom->ID == id; }));
}

bool TMP4Tag::DeleteAtomCommon(const std::u16string& _name, const std::u16string& _mean) {
    const TMP4Atom* common = FindAtomCommon(_name, _mean);
    // Removes by pointer identity, not by name and mean again, so just the first match goes and
    // later items with the same pair stay.
    return common && std::erase_if(Atoms, [&](const auto& atom) { return atom.get() == common; });
}

bool TMP4Tag::DeleteXtra(const std::u16string& FieldName) {
    // Removes every entry whose name matches without regard to case, whereas FindAtomXtra returns
    // just the first of them.
    return std::erase_if(Xtras, [&](const auto& x) { return sameText(x->Name, FieldName); }) > 0;
}

TMP4Xtra* TMP4Tag::AddXtra(const std::u16string& FieldName) {
    Xtras.push_back(std::make_unique<TMP4Xtra>());
    Xtras.back()->Name = FieldName;
    return Xtras.back().get();
}

TMP4Atom* TMP4Tag::FindAtom(const std::u16string& AtomName) const {
    const TMP4FourCC id = MP4FourCC(AtomName);
    for (const auto& atom : Atoms)
        if (atom->ID == id) return atom.get();
    return nullptr;
}

TMP4Atom* TMP4Tag::FindAtomCommon(const std::u16string& _name, const std::u16string& _mean) const {
    for (const auto& atom : Atoms)
        if (atom->IsFreeform() && atom->GetName() == _name && atom->GetMean() == _mean)
            return atom.get();
    return nullptr;
}

TMP4Xtra* TMP4Tag::FindAtomXtra(const std::u16string& FieldName) const {
    for (const auto& xtra : Xtras)
        if (sameText(xtra->Name, FieldName)) return xtra.get();
    return nullptr;
}

std::u16string TMP4Tag::GetText(const std::u16string& AtomName) const {
    const TMP4Atom* atom = FindAtom(AtomName);
    return atom ? atom->GetAsText() : u"";
}

std::optional<int64_t> TMP4Tag::GetInteger(const std::u16string& AtomName) const {
    const TMP4Atom* atom = FindAtom(AtomName);
    return atom ? atom->GetAsInteger() : std::nullopt;
}

bool TMP4Tag::GetBool(const std::u16string& AtomName) const {
    const TMP4Atom* atom = FindAtom(AtomName);
    return atom && atom->GetAsBool();
}

bool TMP4Tag::GetList(const std::u16string& AtomName, std::vector<std::u16string>& List) const {
    // Cleared before the lookup, so a missing item can't leave the caller with old contents. The
    // result tells whether the item exists, not whether the list has entries.
    List.clear();
    const TMP4Atom* atom = FindAtom(AtomName);
    if (atom) atom->GetAsList(List);
    return atom != nullptr;
}

std::vector<std::u16string>
TMP4Tag::GetMultipleValuesMultipleAtoms(const std::u16string& AtomName) const {
    const TMP4FourCC id = MP4FourCC(AtomName);
    // Items are collected in list order, and one whose text is empty still adds an entry, so the
    // result has as many elements as there are items of the type.
    std::vector<std::u16string> values;
    for (const auto& atom : Atoms)
        if (atom->ID == id) values.push_back(atom->GetAsText());
    return values;
}

void TMP4Tag::SetText(const std::u16string& AtomName, const std::u16string& Text) {
    if (Text.empty()) {
        DeleteAtom(AtomName);
        return;
    }
    TMP4Atom* atom = FindAtom(AtomName);
    (atom ? atom : AddAtom(AtomName))->SetAsText(Text);
}

void TMP4Tag::SetInteger(const std::u16string& AtomName, uint64_t Value, size_t Bytes) {
    TMP4Atom* atom = FindAtom(AtomName);
    (atom ? atom : AddAtom(AtomName))->SetAsInteger(Value, Bytes);
}

void TMP4Tag::SetList(const std::u16string& AtomName, const std::vector<std::u16string>& List) {
    TMP4Atom* atom = FindAtom(AtomName);
    (atom ? atom : AddAtom(AtomName))->SetAsList(List);
}

void TMP4Tag::SetMultipleValuesMultipleAtoms(const std::u16string& AtomName,
                                             const std::vector<std::u16string>& Values) {
    // The new items take the place of the first old one.
    const TMP4FourCC id = MP4FourCC(AtomName);
    const auto first =
        std::find_if(Atoms.begin(), Atoms.end(), [&](const auto& atom) { return atom->ID == id; });
    // The index is taken before the deletion, which invalidates the iterator. No item ahead of it
    // has this type, so the index still fits afterwards; with no old item it is the end of the
    // list.
    size_t at = static_cast<size_t>(first - Atoms.begin());
    DeleteAllAtoms(AtomName);
    at = std::min(at, Atoms.size());
    for (const std::u16string& value : Values) {
        if (value.empty()) continue;
        auto atom = std::make_unique<TMP4Atom>(this);
        atom->ID = id;
        atom->SetAsText(value);
        // Advancing the index with each insertion keeps the values in order. With items A, X, B, X
        // and two new values for X, the deletion leaves A, B and the result is A, new 1, new 2, B.
        // If all values are empty, the old items are simply gone.
        Atoms.insert(Atoms.begin() + static_cast<std::ptrdiff_t>(at++), std::move(atom));
    }
}

void TMP4Tag::SetMultipleValuesCommaSeparated(const std::u16string& AtomName,
                                              const std::vector<std::u16string>& Values,
                                              const std::u16string& Separator) {
    std::u16string text;
    for (const std::u16string& value : Values) {
        if (value.empty()) continue;
        // The separator goes in only once some text exists, so skipped empty values leave no stray
        // separators: "A", "" and "B" become "A, B". If nothing remains, the empty text makes
        // SetText delete the item.
        text += (text.empty() ? u"" : Separator) + value;
    }
    SetText(AtomName, text);
}

// --- special items

std::u16string TMP4Tag::GetGenre() const {
    // "gnre" counts the ID3v1 genres from 1.
    const auto number = GetInteger(u"gnre");
    // The range check comes before the subtraction and the cast to unsigned, so 0 or a number past
    // the list never becomes an index. Such a number falls through to the text item.
    if (number && *number >= 1 && *number <= static_cast<int64_t>(kID3v1GenreCount))
        return ID3v1GenreName(static_cast<unsigned>(*number - 1));
    return GetText(u"©gen");
}

void TMP4Tag::SetGenre(const std::u16string& Genre) {
    // Both types are removed first because GetGenre prefers the number: a "gnre" left behind would
    // hide a newly written text genre.
    DeleteAllAtoms(u"gnre");
    DeleteAllAtoms(u"©gen");
    if (Genre.empty()) return;
    for (unsigned i = 0; i < kID3v1GenreCount; ++i) {
        if (sameText(ID3v1GenreName(i), Genre)) {
            // The genre number is plain binary, like the track number.
            AddAtom(u"gnre")->Only().SetAsBytes(
                ByteWriter().u16be(static_cast<uint16_t>(i + 1)).take(), mp4dtBinary);
            return;
        }
    }
    SetText(u"©gen", Genre);
}

namespace {
// Numbers beyond the 16-bit fields are kept at their largest.
uint16_t counted16(int n) {
    // Clamping before the cast prevents wraparound: 70000 is stored as 65535 rather than 4464, and
    // -1 as 0.
    return static_cast<uint16_t>(std::clamp(n, 0, 0xFFFF));
}
} // namespace

void TMP4Tag::SetTrack(int Track, int Total) {
    // The item goes only when neither number is positive; a total without a track number is still
    // stored, with 0 as the number.
    if (Track <= 0 && Total <= 0) {
        DeleteAllAtoms(u"trkn");
        return;
    }
    // Builds eight bytes: SetTrack(3, 12) gives 00 00 00 03 00 0C 00 00. The number and total sit
    // where countedOf reads them, after the two leading bytes.
    std::vector<uint8_t> value =
        ByteWriter().u16be(0).u16be(counted16(Track)).u16be(counted16(Total)).u16be(0).take();
    TMP4Atom* atom = FindAtom(u"trkn");
    (atom ? atom : AddAtom(u"trkn"))->Only().SetAsBytes(std::move(value), mp4dtBinary);
}

void TMP4Tag::SetDisc(int Disc, int Total) {
    if (Disc <= 0 && Total <= 0) {
        DeleteAllAtoms(u"disk");
        return;
    }
    // Six bytes here, without the two closing zero bytes that "trkn" carries; the number and total
    // have the same offsets, so countedOf serves both.
    std::vector<uint8_t> value =
        ByteWriter().u16be(0).u16be(counted16(Disc)).u16be(counted16(Total)).take();
    TMP4Atom* atom = FindAtom(u"disk");
    (atom ? atom : AddAtom(u"disk"))->Only().SetAsBytes(std::move(value), mp4dtBinary);
}

bool TMP4Tag::SetMediaType(const std::u16string& MediaType) {
    // "Movie" has two numbers; 9 is the one written.
    if (sameText(MediaType, u"Movie")) {
        // Handled ahead of the table scan, which would stop at the first "Movie" row and write 0.
        SetInteger8(u"stik", 9);
        return true;
    }
    for (const TNamedNumber& n : kMediaTypes) {
        if (sameText(n.name, MediaType)) {
            SetInteger8(u"stik", static_cast<uint8_t>(n.number));
            return true;
        }
    }
    return false;
}

bool TMP4Tag::SetPurchaseCountry(const std::u16string& Country) {
    for (const TNamedNumber& n : kStoreFronts) {
        if (sameText(n.name, Country)) {
            // Four bytes are needed, as the numbers in the table, such as 143441, exceed the 65535
            // that two bytes can hold.
            SetInteger32(u"sfID", static_cast<uint32_t>(n.number));
            return true;
        }
    }
    return false;
}

int TMP4Tag::GetTrack() const {
    return countedOf(FindAtom(u"trkn")).number;
}

int TMP4Tag::GetTotalTracks() const {
    return countedOf(FindAtom(u"trkn")).total;
}

int TMP4Tag::GetDisc() const {
    return countedOf(FindAtom(u"disk")).number;
}

int TMP4Tag::GetTotalDiscs() const {
    return countedOf(FindAtom(u"disk")).total;
}

std::u16string TMP4Tag::GetMediaType() const {
    return nameOf(kMediaTypes, GetInteger(u"stik"));
}

std::u16string TMP4Tag::GetPurchaseCountry() const {
    return nameOf(kStoreFronts, GetInteger(u"sfID"));
}

// --- freeform items and Xtra entries

std::u16string TMP4Tag::GetTextXtra(const std::u16string& FieldName, bool MultipleValues) const {
    const TMP4Xtra* xtra = FindAtomXtra(FieldName);
    return xtra ? xtra->GetAsText(MultipleValues) : u"";
}

std::optional<uint64_t> TMP4Tag::GetIntegerXtra(const std::u16string& FieldName) const {
    const TMP4Xtra* xtra = FindAtomXtra(FieldName);
    return xtra ? xtra->GetAsInteger() : std::nullopt;
}

void TMP4Tag::SetTextXtra(const std::u16string& FieldName, const std::u16string& Text) {
    if (Text.empty()) {
        DeleteXtra(FieldName);
        return;
    }
    TMP4Xtra* xtra = FindAtomXtra(FieldName);
    (xtra ? xtra : AddXtra(FieldName))->SetAsText(Text);
}

void TMP4Tag::SetIntegerXtra(const std::u16string& FieldName, uint64_t Value) {
    TMP4Xtra* xtra = FindAtomXtra(FieldName);
    if (!xtra) xtra = AddXtra(FieldName);
    // Dropping the old properties first leaves the entry with exactly one value, the integer,
    // whatever it held before.
    xtra->Properties.clear();
    xtra->AddProperty().SetAsInteger(Value);
}

void TMP4Tag::SetCommon(const std::u16string& _name, const std::u16string& _mean,
                        const std::u16string& Value) {
    if (Value.empty()) {
        DeleteAtomCommon(_name, _mean);
        return;
    }
    // The Windows counterpart is written when asked for, and kept in step
    // when it is read back and already there: else its old value would win
    // over the new one on the next load.
    bool xtraWritten = false;
    if (const char16_t* xtraName = MP4XtraNameFor(_name)) {
        // In the parse-and-write mode an entry is updated but never created; the two write modes
        // create it when it is missing.
        const bool write = XtraUsageConversion == mp4eucWrite ||
                           XtraUsageConversion == mp4eucWriteJustXtra ||
                           (XtraUsageConversion == mp4eucParseAndWrite && FindAtomXtra(xtraName));
        if (write) xtraWritten = setXtraFromText(*this, xtraName, Value);
    }
    // Returns early only if the entry was really written. A name without a counterpart, or a value
    // the entry can't take, such as a rating of "good", falls through to the freeform item so the
    // value is still stored.
    if (XtraUsageConversion == mp4eucWriteJustXtra && xtraWritten) return;
    TMP4Atom* atom = FindAtomCommon(_name, _mean);
    if (!atom) {
        atom = AddAtom(u"----");
        // Mean and name are set on the new item at once, since FindAtomCommon matches on both and
        // a later call has to find this item instead of adding another.
        atom->SetMean(_mean);
        atom->SetName(_name);
    }
    atom->SetAsText(Value);
}

std::u16string TMP4Tag::GetCommon(const std::u16string& _name, const std::u16string& _mean) const {
    const TMP4Atom* atom = FindAtomCommon(_name, _mean);
    std::u16string text = atom ? atom->GetAsText() : u"";
    // With priority on the freeform item, an empty text there does not win; the Xtra entry may
    // still supply one.
    if (XtraPriority == mp4epCommonHasPriority && !text.empty()) return text;
    if (XtraUsageConversion != mp4eucParse && XtraUsageConversion != mp4eucParseAndWrite)
        return text;
    const char16_t* xtraName = MP4XtraNameFor(_name);
    const TMP4Xtra* xtra = xtraName ? FindAtomXtra(xtraName) : nullptr;
    if (!xtra) return text;
    std::u16string alternative = MP4XtraShownText(*xtra);
    // An entry that yields no text falls back to the freeform text, so Xtra priority can't hide an
    // existing value behind an empty one.
    return alternative.empty() ? text : alternative;
}

// --- pictures, sizes, copies

int TMP4Tag::CoverArtCount() const {
    // Sums over all "covr" items, since pictures may share one item or be spread over several.
    // Valid indexes for CoverArt run from 0 to this count minus 1.
    int n = 0;
    for (const auto& atom : Atoms)
        if (atom->ID == kCovr) n += atom->Count();
    return n;
}

const TMP4AtomData* TMP4Tag::CoverArt(int Index) const {
    if (Index < 0) return nullptr;
    for (const auto& atom : Atoms) {
        if (atom->ID != kCovr) continue;
        if (Index < atom->Count()) return atom->Datas[static_cast<size_t>(Index)].get();
        // Turns the index into one relative to the next "covr" item. With two items of 2 and 3
        // pictures, index 3 fails the first test, becomes 1 and selects the second picture of the
        // second item.
        Index -= atom->Count();
    }
    return nullptr;
}

int64_t TMP4Tag::CalculateSize() const {
    if (Atoms.empty()) return 0;
    // Starts with the 8 bytes of the list's own header: items of 30 and 50 bytes give 88.
    uint64_t size = 8;
    for (const auto& atom : Atoms)
        size += atom->CalculateAtomSize();
    return static_cast<int64_t>(size);
}

void TMP4Tag::Assign(const TMP4Tag& Source) {
    // Needed because the next step empties this tag's items, which would destroy the source before
    // it was copied.
    if (&Source == this) return;
    Atoms.clear();
    for (const auto& atom : Source.Atoms) {
        // Each copy is constructed with this tag, not the source, as its owner and then filled
        // from the source item, so the two tags share no items. Layout, media facts, file name and
        // options are not taken over.
        Atoms.push_back(std::make_unique<TMP4Atom>(this));
        Atoms.back()->Assign(*atom);
    }
    Xtras.clear();
    for (const auto& xtra : Source.Xtras) {
        Xtras.push_back(std::make_unique<TMP4Xtra>());
        Xtras.back()->Assign(*xtra);
    }
    Version = Source.Version;
    Flags = Source.Flags;
}

void TMP4Tag::ReSetAlreadyParsedState() {
    for (const auto& atom : Atoms)
        atom->ReSetAlreadyParsedState();
}

} // namespace tags
