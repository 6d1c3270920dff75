// The MP4 row of the format table, and the container's operations on its
// MP4 object: the items and Xtra entries into the container's fields, the
// "covr" pictures into its pictures, and the movie's facts for the source
// attributes. Saving is not there yet: every save is refused.
#include "container/format_row.hpp"

#include "streams/text_codec.hpp"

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
bool isListItem(const TMP4Atom& item) {
    return item.ID == MP4FourCC(u"TIPL") || item.ID == MP4FourCC(u"TMCL");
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

// Saving MP4 files is not there yet: nothing is prepared, and the module
// refuses the save.
void TTags::PrepareMP4Tag() {}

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
    .deepDelete = nullptr,
    .facts = facts,
    .contents = kContents,
    .extensions = kExtensions,
    .extensionFallback = false,
    .supplementary = false,
    .results = kResults,
    .commonResults = true,
};

} // namespace tags
