// The MP4 row of the format table, and the container's operations on its
// MP4 object: the items and Xtra entries into the container's fields and
// back, the "covr" pictures into its pictures and back, and the movie's facts
// for the source attributes.
#include "container/format_row.hpp"

#include "streams/text_codec.hpp"
#include "vorbis/comment_bridge.hpp"

#include <cstdlib>
#include <unordered_map>

namespace tags {

namespace {

// Item types and the container fields they fill (types compared exactly).
struct TAtomField {
    TMP4FourCC atom;
    const char16_t* field;
};

constexpr TAtomField field(const char16_t* atom, const char16_t* name) {
    return {MP4FourCC(atom), name};
}

constexpr TAtomField kAtomFields[] = {
    field(u"©ART", u"ARTIST"),
    field(u"©nam", u"TITLE"),
    field(u"aART", u"ALBUMARTIST"),
    field(u"©wrt", u"COMPOSER"),
    field(u"©alb", u"ALBUM"),
    field(u"cprt", u"COPYRIGHT"),
    field(u"©grp", u"GROUPING"),
    field(u"©day", u"RELEASEDATE"),
    field(u"pgap", u"GAPLESSPLAYBACK"),
    field(u"cpil", u"PARTOFCOMPILATION"),
    field(u"tmpo", u"BPM"),
    field(u"SErg", u"RATING"),
    field(u"tvnn", u"TVNETWORK"),
    field(u"tvsh", u"SHOW"),
    field(u"tven", u"EPISODE"),
    field(u"tvsn", u"SEASONNUMBER"),
    field(u"tves", u"EPISODENUMBER"),
    field(u"hdvd", u"HDVIDEO"),
    field(u"desc", u"DESCRIPTION"),
    field(u"ldes", u"LONGDESCRIPTION"),
    field(u"©cmt", u"COMMENT"),
    field(u"stdo", u"STUDIO"),
    field(u"TPUB", u"PUBLISHER"),
    field(u"©enc", u"ENCODEDBY"),
    field(u"soar", u"ARTISTSORT"),
    field(u"sonm", u"TITLESORT"),
    field(u"soaa", u"ALBUMARTISTSORT"),
    field(u"soal", u"ALBUMSORT"),
    field(u"soco", u"COMPOSERSORT"),
    field(u"sosn", u"SHOWSORT"),
    field(u"pcst", u"PODCAST"),
    field(u"purl", u"PODCASTURL"),
    field(u"keyw", u"PODCASTKEYWORDS"),
    field(u"catg", u"PODCASTCATEGORY"),
    field(u"apID", u"PURCHASEACCOUNT"),
    field(u"akID", u"PURCHASEACCOUNTTYPE"),
    field(u"purd", u"PURCHASEDATE"),
    field(u"SEpc", u"PLAYCOUNT"),
    field(u"plID", u"ITUNESALBUMID"),
    field(u"atID", u"ITUNESARTISTID"),
    field(u"cmID", u"ITUNESCOMPOSERID"),
    field(u"sfID", u"ITUNESCOUNTRYID"),
    field(u"geID", u"ITUNESGENREID"),
    field(u"xid ", u"XID"),
    field(u"©lyr", u"LYRICS"),
    field(u"TIPL", u"TIPL"),
    field(u"TMCL", u"TMCL"),
    field(u"©too", u"ENCODERTOOL"),
};

const char16_t* fieldOf(const TMP4FourCC& atom) {
    for (const TAtomField& f : kAtomFields)
        if (f.atom == atom) return f.field;
    return nullptr;
}

// The field an item fills: by the table, or a freeform item's name; empty
// for items the container shows otherwise (genre, track, pictures, ...).
std::u16string fieldNameOf(const TMP4Atom& item) {
    if (const char16_t* name = fieldOf(item.ID)) return name;
    return item.IsFreeform() ? item.GetName() : u"";
}

// "TIPL" and "TMCL" hold "role=name" lists.
bool isListItemType(const TMP4FourCC& type) {
    return type == MP4FourCC(u"TIPL") || type == MP4FourCC(u"TMCL");
}
bool isListItem(const TMP4Atom& item) {
    return isListItemType(item.ID);
}

void replaceField(TTags& tags, const std::u16string& name, const std::u16string& value) {
    if (value.empty()) return;
    tags.RemoveAllNamed(name);
    tags.Add(name)->Value = value;
}

std::u16string numberText(int number) {
    return number > 0 ? u16(std::to_string(number).c_str()) : u"";
}

// The picture's format by its first bytes, else by the data type.
TTagPictureFormat pictureFormatOf(const TMP4AtomData& data) {
    const std::vector<uint8_t>& bytes = data.GetAsBytes();
    const TTagPictureFormat format = PicturePointerType(bytes.data(), bytes.size());
    if (format != tpfUnknown) return format;
    switch (data.DataType) {
    case mp4dtJPEG:
        return tpfJPEG;
    case mp4dtPNG:
        return tpfPNG;
    case mp4dtBMP:
        return tpfBMP;
    default:
        return tpfUnknown;
    }
}

// Every "covr" value as a front cover named "Cover art 1", "Cover art 2",
// ...; values a load left in the file (pictures not parsed) give none.
bool addPictures(TTags& tags, const TMP4Tag& mp4) {
    constexpr uint32_t kFrontCover = 3;
    bool added = false;
    for (int i = 0; i < mp4.CoverArtCount(); ++i) {
        const TMP4AtomData& data = *mp4.CoverArt(i);
        if (data.ValueSkipped() || data.GetAsBytes().empty()) continue;
        TCoverArt* picture = tags.AddCoverArt(u"Cover art " + numberText(i + 1));
        picture->Stream.Bytes() = data.GetAsBytes();
        picture->Stream.SeekTo(0);
        picture->PictureFormat = pictureFormatOf(data);
        picture->MIMEType = MIMETypeOfPictureFormat(picture->PictureFormat);
        picture->CoverType = kFrontCover;
        added = true;
    }
    return added;
}

} // namespace

void TTags::LoadMP4Tags() {
    const TMP4Tag& mp4 = *MP4Tag;
    // The fields of every name the items fill give way to them.
    for (const auto& item : mp4.Atoms)
        if (const std::u16string name = fieldNameOf(*item); !name.empty()) RemoveAllNamed(name);
    if (mp4.FindAtom(u"covr")) DeleteAllCoverArts();

    for (const auto& item : mp4.Atoms) {
        const std::u16string name = fieldNameOf(*item);
        if (name.empty()) continue;
        if (isListItem(*item)) {
            std::vector<std::u16string> list;
            item->GetAsList(list);
            Add(name)->SetAsList(list);
            continue;
        }
        // Each value of an item is a field of its own: two artists in one
        // "©ART" are two ARTIST fields.
        for (const std::u16string& value : item->GetValues())
            Add(name)->Value = value;
    }
    if (ParseCoverArts) LoadMP4CoverArts(*MP4Tag);

    replaceField(*this, u"GENRE", mp4.GetGenre());
    replaceField(*this, u"MEDIA", mp4.GetMediaType());
    if (mp4.GetTrack() > 0) RemoveAllNamed(u"TRACK");
    replaceField(*this, u"TRACKNUMBER", numberText(mp4.GetTrack()));
    replaceField(*this, u"TOTALTRACKS", numberText(mp4.GetTotalTracks()));
    if (mp4.GetDisc() > 0) RemoveAllNamed(u"DISC");
    replaceField(*this, u"DISCNUMBER", numberText(mp4.GetDisc()));
    replaceField(*this, u"TOTALDISCS", numberText(mp4.GetTotalDiscs()));
    replaceField(*this, u"PURCHASECOUNTRY", mp4.GetPurchaseCountry());

    // Windows' properties under their own names, without "WM/".
    for (const auto& xtra : mp4.Xtras)
        if (IsMP4XtraAliased(xtra->Name))
            replaceField(*this, xtra->Name.substr(3), MP4XtraShownText(*xtra));
    Loaded = true;
}

bool TTags::LoadMP4CoverArts(TMP4Tag& FromMP4Tag) {
    return addPictures(*this, FromMP4Tag);
}

namespace {

// Fields with an item type besides the reverse of the loading table.
constexpr TAtomField kMoreFieldAtoms[] = {
    field(u"aART", u"ALBUM ARTIST"),
    field(u"©day", u"RELEASE DATE"),
    field(u"©day", u"YEAR"),
    field(u"cpil", u"PART OF COMPILATION"),
};

// The item type a field is written as; field names compared exactly. The
// rating, play count and publisher have none.
const TMP4FourCC* atomOf(const std::u16string& name) {
    if (name == u"RATING" || name == u"PLAYCOUNT" || name == u"PUBLISHER") return nullptr;
    for (const TAtomField& f : kAtomFields)
        if (name == f.field) return &f.atom;
    for (const TAtomField& f : kMoreFieldAtoms)
        if (name == f.field) return &f.atom;
    return nullptr;
}

// How an item type's value is stored when it is not text.
struct TNumberAtom {
    TMP4FourCC atom;
    size_t bytes; // 0 for a truth
};
constexpr TNumberAtom kNumberAtoms[] = {
    {MP4FourCC(u"pgap"), 0}, {MP4FourCC(u"cpil"), 0}, {MP4FourCC(u"hdvd"), 0},
    {MP4FourCC(u"pcst"), 0}, {MP4FourCC(u"tmpo"), 2}, {MP4FourCC(u"tvsn"), 4},
    {MP4FourCC(u"tves"), 4}, {MP4FourCC(u"akID"), 1},
};

const TNumberAtom* numberAtomOf(const TMP4FourCC& atom) {
    for (const TNumberAtom& n : kNumberAtoms)
        if (n.atom == atom) return &n;
    return nullptr;
}

// The leading whole number of a text; 0 when there is none.
int64_t leadingNumber(const std::u16string& text) {
    const std::string ascii = toUtf8(trimmed(text));
    return std::strtoll(ascii.c_str(), nullptr, 10);
}

// "5/12" gives 5 and 12; "5" gives 5 and the total field's number.
std::pair<int, int> countedFrom(const TTags& tags, const std::u16string& value,
                                const char16_t* totalName, const char16_t* otherTotalName) {
    const auto clamp = [](int64_t n) {
        return static_cast<int>(std::clamp<int64_t>(n, 0, 0xFFFF));
    };
    const size_t slash = value.find(u'/');
    if (slash != std::u16string::npos)
        return {clamp(leadingNumber(value.substr(0, slash))),
                clamp(leadingNumber(value.substr(slash + 1)))};
    std::u16string total = tags.GetTag(totalName);
    if (total.empty()) total = tags.GetTag(otherTotalName);
    return {clamp(leadingNumber(value)), clamp(leadingNumber(total))};
}

const std::u16string kITunesMean = u"com.apple.iTunes";

// Every value goes into one item as a data atom of its own, the way
// taggers store several artists: readers that show one value show the
// first, and none drops the others as a duplicate item.
void setValues(TMP4Atom& item, const std::vector<std::u16string>& values) {
    item.Datas.clear();
    for (const std::u16string& value : values)
        item.AddData()->SetAsText(value);
}

// The data type a picture is marked with: JPEG, PNG, BMP and GIF by their
// own numbers, anything else as JPEG (the readers look at the bytes).
uint32_t pictureDataType(TTagPictureFormat format) {
    switch (format) {
    case tpfPNG:
        return mp4dtPNG;
    case tpfBMP:
        return mp4dtBMP;
    case tpfGIF:
        return 12;
    default:
        return mp4dtJPEG;
    }
}

} // namespace

void TTags::PrepareMP4Tag() {
    TMP4Tag& mp4 = *MP4Tag;
    for (const char16_t* gone : {u"SErg", u"SEpc", u"TIPL", u"TMCL"})
        mp4.DeleteAllAtoms(gone);

    // The values of each field name, in the order the names first come.
    struct Field {
        std::u16string name;
        std::vector<std::u16string> values;
    };
    std::vector<Field> fields;
    std::unordered_map<std::u16string, size_t> byName; // upper-case name
    for (const auto& tag : Tags) {
        if (tag->Value.empty()) continue;
        const auto [at, added] = byName.try_emplace(upperAscii(tag->Name), fields.size());
        if (added) fields.push_back({tag->Name, {}});
        std::vector<std::u16string>& values = fields[at->second].values;
        if (IsCommentListField(tag->Name)) {
            values.push_back(tag->Value);
            continue;
        }
        for (const std::u16string& value : CommentValues(*tag))
            if (!value.empty() && !ItemAlreadyOnList(values, value)) values.push_back(value);
    }

    for (const Field& f : fields) {
        const std::u16string upper = upperAscii(f.name);
        const std::u16string& first = f.values.front();
        if (upper == u"TOTALTRACKS" || upper == u"TOTALDISCS") continue;
        if (upper == u"GENRE") {
            mp4.SetGenre(first);
        } else if (upper == u"MEDIA") {
            mp4.SetMediaType(first);
        } else if (upper == u"PURCHASECOUNTRY") {
            mp4.SetPurchaseCountry(first);
        } else if (upper == u"TRACKNUMBER" || upper == u"TRACK") {
            const auto [track, total] = countedFrom(*this, first, u"TOTALTRACKS", u"TRACKTOTAL");
            mp4.SetTrack(track, total);
        } else if (upper == u"DISCNUMBER" || upper == u"DISC") {
            const auto [disc, total] = countedFrom(*this, first, u"TOTALDISCS", u"DISCTOTAL");
            mp4.SetDisc(disc, total);
        } else if (const TMP4FourCC* atom = atomOf(f.name)) {
            const std::u16string type = MP4FourCCText(*atom);
            if (isListItemType(*atom)) {
                std::vector<std::u16string> list;
                TTag lines(this);
                lines.Value = first;
                lines.GetAsList(list);
                TMP4Atom* item = mp4.FindAtomCommon(type, kITunesMean);
                if (!item) {
                    item = mp4.AddAtom(u"----");
                    item->SetMean(kITunesMean);
                    item->SetName(type);
                }
                item->SetAsList(list);
            } else if (const TNumberAtom* number = numberAtomOf(*atom)) {
                if (number->bytes == 0)
                    mp4.SetBool(type, trimmed(first) != u"0");
                else
                    mp4.SetInteger(type, static_cast<uint64_t>(leadingNumber(first)),
                                   number->bytes);
            } else {
                TMP4Atom* item = mp4.FindAtom(type);
                setValues(item ? *item : *mp4.AddAtom(type), f.values);
            }
        } else if (f.values.size() == 1) {
            mp4.SetCommon(f.name, kITunesMean, first);
        } else {
            TMP4Atom* item = mp4.FindAtomCommon(f.name, kITunesMean);
            if (!item) {
                item = mp4.AddAtom(u"----");
                item->SetMean(kITunesMean);
                item->SetName(f.name);
            }
            setValues(*item, f.values);
        }
    }

    // The pictures, all of them, in one "covr" item.
    mp4.DeleteAllAtoms(u"covr");
    if (!CoverArts.empty()) {
        TMP4Atom* covr = mp4.AddAtom(u"covr");
        for (const auto& picture : CoverArts) {
            if (picture->Stream.Bytes().empty()) continue;
            const std::vector<uint8_t>& bytes = picture->Stream.Bytes();
            TTagPictureFormat format = PicturePointerType(bytes.data(), bytes.size());
            if (format == tpfUnknown) format = picture->PictureFormat;
            covr->AddData()->SetAsBytes(bytes, pictureDataType(format));
        }
        if (covr->Datas.empty()) mp4.DeleteAllAtoms(u"covr");
    }
}

int TTags::SaveMP4Tag(const std::u16string& _FileName, bool, TStream* Stream) {
    MP4Tag->KeepPadding = MP4KeepPadding;
    PrepareMP4Tag();
    return kMP4Format.mapResult(SaveThrough(*MP4Tag, _FileName, Stream));
}

namespace {

constexpr TAudioContentType kContents[] = {actMP4};
constexpr const char16_t* kExtensions[] = {u".MP4", u".M4A", u".M4B", u".ALAC"};
// Codes 0 to 6 follow the common rule.
constexpr TResultMapping kResults[] = {
    {TMP4Tag::kTooLarge, result::kTooLarge},
    {TMP4Tag::kVersionNotSupported, result::kVersionNotSupported},
    {TMP4Tag::kNotMP4, result::kNotThisFormat},
    {TMP4Tag::kNoWriteAccess, result::kNoWriteAccess},
    {TMP4Tag::kStcoNotCorrected, result::kMP4OffsetsStco},
    {TMP4Tag::kCo64NotCorrected, result::kMP4OffsetsCo64},
};

void load(TTags& t, const TLoadSource& s) {
    TMP4Tag& mp4 = *t.MP4Tag;
    mp4.ParseCoverArts = t.ParseCoverArts;
    mp4.ParseMediaAttributes = t.ParseAudioAttributes;
    mp4.LoadFromStream(s.stream, s.buffered);
    if (mp4.FValid && !s.fileName.empty()) mp4.FileName = s.fileName;
}

// A field deleted from the container leaves the items: the value is taken
// out of the item it came from (the item goes with its last value); the
// counted and named special items lose their part.
void deepDelete(TTags& t, const TTag& field) {
    TMP4Tag& mp4 = *t.MP4Tag;
    const std::u16string upper = upperAscii(field.Name);
    if (upper == u"GENRE") {
        if (sameText(mp4.GetGenre(), field.Value)) mp4.SetGenre(u"");
    } else if (upper == u"TRACKNUMBER" || upper == u"TRACK") {
        mp4.SetTrack(0, mp4.GetTotalTracks());
    } else if (upper == u"TOTALTRACKS") {
        mp4.SetTrack(mp4.GetTrack(), 0);
    } else if (upper == u"DISCNUMBER" || upper == u"DISC") {
        mp4.SetDisc(0, mp4.GetTotalDiscs());
    } else if (upper == u"TOTALDISCS") {
        mp4.SetDisc(mp4.GetDisc(), 0);
    } else if (upper == u"MEDIA") {
        mp4.DeleteAllAtoms(u"stik");
    } else if (upper == u"PURCHASECOUNTRY") {
        mp4.DeleteAllAtoms(u"sfID");
    }
    for (int i = mp4.Count() - 1; i >= 0; --i) {
        TMP4Atom& item = *mp4.Atoms[static_cast<size_t>(i)];
        if (!sameText(fieldNameOf(item), field.Name)) continue;
        std::erase_if(item.Datas,
                      [&](const auto& data) { return data->GetAsShownText() == field.Value; });
        // List items keep their lines in one value.
        if (isListItem(item) || item.Datas.empty()) mp4.DeleteAtom(i);
    }
    if (IsMP4XtraAliased(u"WM/" + field.Name)) mp4.DeleteXtra(u"WM/" + field.Name);
}

// What the movie told of its media; the bit rate only when there was media
// data to count.
TStreamFacts facts(const TTags& t) {
    const TMP4Tag& mp4 = *t.MP4Tag;
    TStreamFacts f;
    if (!mp4.FValid) return f;
    f.Channels = {NonNegative(mp4.FAudioChannelCount)};
    f.SamplesPerSec = {NonNegative(mp4.FAudioSampleRate)};
    f.BitsPerSample = {NonNegative(mp4.FAudioResolution)};
    if (mp4.FAtommdatSize > 0) f.BitRate = {NonNegative(mp4.FBitRate)};
    f.PlayTime = mp4.FPlaytime;
    f.PlayTimeRank = TPlayTimeRank::MP4;
    return f;
}

} // namespace

const TTagFormat kMP4Format = {
    .type = ttMP4,
    .name = "MP4",
    .load = load,
    .loaded = TModuleObject<&TTags::MP4Tag>::loaded,
    .clear = TModuleObject<&TTags::MP4Tag>::clear,
    .loadFields = [](TTags& t) { t.LoadMP4Tags(); },
    .loadPictures = [](TTags& t, TTags& from) { return t.LoadMP4CoverArts(*from.MP4Tag); },
    .prepare = [](TTags& t) { t.PrepareMP4Tag(); },
    .save = [](TTags& t, const std::u16string& name, TStream* stream,
               bool buffered) { return t.SaveMP4Tag(name, buffered, stream); },
    .beforeSaveByContent = nullptr,
    .assign = TModuleObject<&TTags::MP4Tag>::assign,
    .size = TModuleObject<&TTags::MP4Tag>::size,
    .deepDelete = deepDelete,
    .facts = facts,
    .contents = kContents,
    .extensions = kExtensions,
    .extensionFallback = false,
    .supplementary = false,
    .results = kResults,
    .commonResults = true,
};

} // namespace tags
