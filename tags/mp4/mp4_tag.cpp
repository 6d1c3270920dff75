// TMP4Tag's items, Xtra entries and special values; the load is in
// mp4_load.cpp.
#include "mp4/mp4_tag.hpp"

#include "id3v1/genres.hpp"
#include "streams/byte_io.hpp"
#include "streams/text_codec.hpp"

#include <span>

namespace tags {

namespace {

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

TCounted countedOf(const TMP4Atom* item) {
    if (!item || !item->First()) return {};
    ByteReader r(item->First()->GetAsBytes());
    TCounted c;
    const auto number = r.skip(2) ? r.u16be() : std::nullopt;
    c.number = number.value_or(0);
    c.total = number ? r.u16be().value_or(0) : 0;
    return c;
}

const TMP4FourCC kCovr = MP4FourCC(u"covr");

} // namespace

void TMP4Tag::Clear() {
    FValid = FDamaged = false;
    FFileSize = 0;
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
    FBudget = {};
    FValues = 0;
}

int TMP4Tag::SaveToFile(const std::u16string&) {
    return kNotSupported;
}

int TMP4Tag::SaveToStream(TStream&) {
    return kNotSupported;
}

// --- items

TMP4Atom* TMP4Tag::AddAtom(const std::u16string& AtomName) {
    Atoms.push_back(std::make_unique<TMP4Atom>(this));
    Atoms.back()->ID = MP4FourCC(AtomName);
    return Atoms.back().get();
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
    List.clear();
    const TMP4Atom* atom = FindAtom(AtomName);
    if (atom) atom->GetAsList(List);
    return atom != nullptr;
}

std::vector<std::u16string>
TMP4Tag::GetMultipleValuesMultipleAtoms(const std::u16string& AtomName) const {
    const TMP4FourCC id = MP4FourCC(AtomName);
    std::vector<std::u16string> values;
    for (const auto& atom : Atoms)
        if (atom->ID == id) values.push_back(atom->GetAsText());
    return values;
}

// --- special items

std::u16string TMP4Tag::GetGenre() const {
    // "gnre" counts the ID3v1 genres from 1.
    const auto number = GetInteger(u"gnre");
    if (number && *number >= 1 && *number <= static_cast<int64_t>(kID3v1GenreCount))
        return ID3v1GenreName(static_cast<unsigned>(*number - 1));
    return GetText(u"©gen");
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

std::u16string TMP4Tag::GetCommon(const std::u16string& _name, const std::u16string& _mean) const {
    const TMP4Atom* atom = FindAtomCommon(_name, _mean);
    std::u16string text = atom ? atom->GetAsText() : u"";
    if (XtraPriority == mp4epCommonHasPriority && !text.empty()) return text;
    if (XtraUsageConversion != mp4eucParse && XtraUsageConversion != mp4eucParseAndWrite)
        return text;
    const char16_t* xtraName = MP4XtraNameFor(_name);
    const TMP4Xtra* xtra = xtraName ? FindAtomXtra(xtraName) : nullptr;
    if (!xtra) return text;
    std::u16string alternative = MP4XtraShownText(*xtra);
    return alternative.empty() ? text : alternative;
}

// --- pictures, sizes, copies

int TMP4Tag::CoverArtCount() const {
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
        Index -= atom->Count();
    }
    return nullptr;
}

int64_t TMP4Tag::CalculateSize() const {
    if (Atoms.empty()) return 0;
    uint64_t size = 8;
    for (const auto& atom : Atoms)
        size += atom->CalculateAtomSize();
    return static_cast<int64_t>(size);
}

void TMP4Tag::Assign(const TMP4Tag& Source) {
    if (&Source == this) return;
    Atoms.clear();
    for (const auto& atom : Source.Atoms) {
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
