// The WMA/ASF row of the format table, and the container's operations on
// its WMA object: the attributes into the container's fields and the
// "WM/Picture" values into its pictures, and the fields and pictures back
// into attributes.
#include "container/format_row.hpp"

#include "streams/text_codec.hpp"
#include "vorbis/comment_bridge.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

namespace tags {

namespace {

// Attributes the file's own facts are kept in, and those the module shows
// otherwise: none fills a field.
constexpr std::u16string_view kNoField[] = {
    u"Duration",
    u"Bitrate",
    u"Seekable",
    u"Stridable",
    u"Broadcast",
    u"Is_Protected",
    u"Is_Trusted",
    u"Signature_Name",
    u"HasAudio",
    u"HasImage",
    u"HasScript",
    u"HasVideo",
    u"CurrentBitrate",
    u"OptimalBitrate",
    u"HasAttachedImages",
    u"Can_Skip_Backward",
    u"Can_Skip_Forward",
    u"NumberOfFrames",
    u"FileSize",
    u"HasArbitraryDataStream",
    u"HasFileTransferStream",
    u"WM/ContainerFormat",
    u"WMFSDKVersion",
    u"WMFSDKNeeded",
    u"IsVBR",
    u"WM/ASFPacketCount",
    u"WM/ASFSecurityObjectsSize",
    u"WM/Picture",
    u"WM/StreamTypeInfo",
    u"WM/PeakBitrate",
    u"ASFLeakyBucketPairs",
};

struct TAttributeField {
    std::u16string_view attribute;
    std::u16string_view field;
};

// Attribute names (compared exactly) and the fields they fill.
constexpr TAttributeField kAttributeFields[] = {
    {u"Author", u"ARTIST"},
    {u"Title", u"TITLE"},
    {u"WM/AlbumArtist", u"ALBUMARTIST"},
    {u"WM/Composer", u"COMPOSER"},
    {u"WM/SubTitle", u"SUBTITLE"},
    {u"WM/ModifiedBy", u"MIXARTIST"},
    {u"WM/AlbumTitle", u"ALBUM"},
    {u"Copyright", u"COPYRIGHT"},
    {u"WM/ContentGroupDescription", u"GROUPING"},
    {u"WM/Genre", u"GENRE"},
    {u"WM/ReleaseYear", u"RELEASEDATE"},
    {u"WM/Year", u"RECORDINGDATE"},
    {u"WM/Track", u"TRACK"},
    {u"WM/TrackNumber", u"TRACKNUMBER"},
    {u"WM/PartOfSet", u"DISC"},
    {u"WM/BeatsPerMinute", u"BPM"},
    {u"WM/InitialKey", u"KEY"},
    {u"WM/Conductor", u"CONDUCTOR"},
    {u"WM/Writer", u"LYRICIST"},
    {u"WM/Produced", u"PRODUCED"},
    {u"WM/Studio", u"STUDIO"},
    {u"WM/Publisher", u"PUBLISHER"},
    {u"WM/EncodedBy", u"ENCODEDBY"},
    {u"WM/EncodingSettings", u"SOFTWARESETTINGS"},
    {u"WM/ISRC", u"ISRC"},
    {u"WM/CatalogNo", u"CATALOGNUMBER"},
    {u"WM/SetSubTitle", u"DISCSUBTITLE"},
    {u"WM/PartOfSeries", u"PARTOFSERIES"},
    {u"WM/Language", u"LANGUAGE"},
    {u"WM/Media", u"MEDIA"},
    {u"WM/Producer", u"PRODUCER"},
    {u"WM/Arranger", u"ARRANGER"},
    {u"WM/Engineer", u"ENGINEER"},
    {u"WM/DJMixer", u"DJMIXER"},
    {u"WM/Mixer", u"MIXER"},
    {u"WM/TIPL", u"TIPL"},
    {u"WM/TMCL", u"TMCL"},
    {u"WM/SharedUserRating", u"RATING"},
    {u"WM/Popularity", u"POPULARITY"},
    {u"WM/Quality", u"QUALITY"},
    {u"WM/Mood", u"MOOD"},
    {u"WM/Situation", u"SITUATION"},
    {u"WM/Preference", u"PREFERENCE"},
    {u"Description", u"COMMENT"},
    {u"WM/Lyrics", u"LYRICS"},
    {u"WM/Tempo", u"TEMPO"},
    {u"WM/ArtistSortOrder", u"ARTISTSORT"},
    {u"WM/TitleSortOrder", u"TITLESORT"},
    {u"WM/AlbumArtistSortOrder", u"ALBUMARTISTSORT"},
    {u"WM/AlbumSortOrder", u"ALBUMSORT"},
    {u"WM/OriginalArtist", u"ORIGINALARTIST"},
    {u"WM/OriginalTitle", u"ORIGINALTITLE"},
    {u"WM/OriginalLyricist", u"ORIGINALLYRICIST"},
    {u"WM/OriginalFilename", u"ORIGINALFILENAME"},
    {u"WM/OriginalReleaseYear", u"ORIGINALRELEASEDATE"},
    {u"WM/PromotionURL", u"URL"},
    {u"WM/AuthorURL", u"ARTISTURL"},
    {u"WM/AudioFileURL", u"AUDIOFILEURL"},
    {u"WM/BuyCDURL", u"BUYCDURL"},
    {u"WM/PublisherURL", u"PUBLISHERURL"},
    {u"WM/RadioURL", u"RADIOSTATIONURL"},
    {u"CopyrightURL", u"COPYRIGHTURL"},
    {u"WM/AudioSourceURL", u"OFFICIALAUDIOSOURCEURL"},
    {u"WM/PaymentURL", u"PAYMENTURL"},
    {u"WM/FileOwner", u"FILEOWNER"},
    {u"WM/RadioStationName", u"RADIOSTATIONNAME"},
    {u"WM/RadioStationOwner", u"RADIOSTATIONOWNER"},
    {u"WM/Playcount", u"PLAYCOUNT"},
};

// The field an attribute fills: by the table, nothing for the attributes
// that fill none, else the attribute's own name.
std::u16string fieldNameOf(const std::u16string& attribute) {
    for (const TAttributeField& f : kAttributeFields)
        if (attribute == f.attribute) return std::u16string(f.field);
    for (std::u16string_view name : kNoField)
        if (attribute == name) return u"";
    return attribute;
}

// Writers repeat attributes (an "Author" in two objects, a "title" beside
// the "Title"): one field holds each value once.
bool hasField(const TTags& tags, const std::u16string& name, const std::u16string& value) {
    return std::any_of(tags.Tags.begin(), tags.Tags.end(), [&](const auto& tag) {
        return tag->Value == value && sameText(tag->Name, name);
    });
}

bool isListAttribute(const std::u16string& attribute) {
    return attribute == u"WM/TIPL" || attribute == u"WM/TMCL";
}

// Every sound "WM/Picture" value as a picture named "Cover art 1",
// "Cover art 2", ...
bool addPictures(TTags& tags, const TWMATag& wma) {
    bool added = false;
    for (int i = 0; i < wma.Count(); ++i) {
        TWMAPicture value;
        if (!wma.GetCoverArtFromFrame(i, value) || value.Data.empty()) continue;
        const std::string number = std::to_string(tags.CoverArtCount() + 1);
        TCoverArt* picture = tags.AddCoverArt(u"Cover art " + u16(number.c_str()));
        picture->Stream.Bytes() = std::move(value.Data);
        picture->Stream.SeekTo(0);
        picture->Description = value.Description;
        picture->CoverType = value.PictureType;
        picture->MIMEType = value.MIMEType;
        const std::vector<uint8_t>& bytes = picture->Stream.Bytes();
        picture->PictureFormat = PicturePointerType(bytes.data(), bytes.size());
        added = true;
    }
    return added;
}

} // namespace

void TTags::LoadWMATags() {
    const TWMATag& wma = *WMATag;
    // The fields of every name the attributes fill give way to them.
    for (const auto& frame : wma.Frames)
        if (const std::u16string name = fieldNameOf(frame->Name); !name.empty())
            RemoveAllNamed(name);
    if (wma.CoverArtCount() > 0) DeleteAllCoverArts();

    // "WM/TrackNumber" says the track as it is shown; the zero-based
    // "WM/Track" stands in only where that is missing.
    const bool trackNumbered = wma.FrameExists(u"WM/TrackNumber");
    for (const auto& frame : wma.Frames) {
        if (frame->Name == u"WM/Track") {
            if (trackNumbered || !GetTag(u"TRACKNUMBER").empty()) continue;
            const std::string track = std::to_string(frame->GetAsInteger() + 1);
            Add(u"TRACKNUMBER")->Value = u16(track.c_str());
            continue;
        }
        const std::u16string name = fieldNameOf(frame->Name);
        if (name.empty()) continue;
        if (isListAttribute(frame->Name)) {
            std::vector<std::u16string> list;
            frame->GetAsList(list);
            Add(name)->SetAsList(list);
            continue;
        }
        const std::u16string text = frame->GetAsText();
        if (text.empty() || hasField(*this, name, text)) continue;
        AddCommentField(*this, name, text, nullptr);
    }
    if (ParseCoverArts) addPictures(*this, wma);
    Loaded = true;
}

namespace {

// The attribute a field is written as: the load table read backwards, a
// few more names for the same attributes, else the field's own name.
std::u16string attributeNameOf(const std::u16string& field) {
    const std::u16string upper = upperAscii(field);
    if (upper == u"YEAR" || upper == u"RECORDINGDATE") return u"WM/Year";
    if (upper == u"TRACKNUMBER" || upper == u"TRACK") return u"WM/TrackNumber";
    if (upper == u"DISCNUMBER" || upper == u"DISC") return u"WM/PartOfSet";
    for (const TAttributeField& f : kAttributeFields)
        if (upper == f.field) return std::u16string(f.attribute);
    return field;
}

// Fields named like the attributes of the file's own facts (or the
// pictures) are not written: those attributes have types of their own that
// a string would break.
bool isReserved(const std::u16string& attribute) {
    return std::any_of(std::begin(kNoField), std::end(kNoField), [&](std::u16string_view name) {
        return sameText(attribute, std::u16string(name));
    });
}

bool isTrackField(const std::u16string& upper) {
    return upper == u"TRACKNUMBER" || upper == u"TRACK";
}

bool isDiscField(const std::u16string& upper) {
    return upper == u"DISCNUMBER" || upper == u"DISC";
}

// A decimal number and nothing else.
std::optional<uint64_t> plainNumber(const std::u16string& text) {
    const std::u16string digits = trimmed(text);
    if (digits.empty() || digits.size() > 19) return std::nullopt;
    uint64_t n = 0;
    for (char16_t c : digits) {
        if (c < u'0' || c > u'9') return std::nullopt;
        n = n * 10 + static_cast<uint64_t>(c - u'0');
    }
    return n;
}

// "5" and a total field of "12" give "5/12"; a value that has its total
// keeps it.
std::u16string counted(const TTags& tags, const std::u16string& value, const char16_t* total) {
    const std::u16string of = tags.GetTag(total);
    if (of.empty() || value.find(u'/') != std::u16string::npos) return value;
    return value + u"/" + of;
}

} // namespace

void TTags::PrepareWMATag() {
    TWMATag& wma = *WMATag;

    // Every attribute a field is written as goes; the number types of
    // those that had one are kept for the new values.
    std::vector<std::pair<std::u16string, uint16_t>> formats{{u"WM/SharedUserRating", asfDWord}};
    const auto remove = [&](const std::u16string& attribute) {
        for (const auto& frame : wma.Frames)
            if (sameText(frame->Name, attribute) && frame->Format != asfString &&
                frame->Format != asfBinary && frame->Format != asfGuid)
                formats.insert(formats.begin(), {attribute, frame->Format});
        wma.DeleteFrameByName(attribute);
    };
    bool hasTrack = false, hasDisc = false;
    for (const auto& tag : Tags) {
        const std::u16string upper = upperAscii(tag->Name);
        const std::u16string attribute = attributeNameOf(tag->Name);
        if (isReserved(attribute)) continue;
        remove(attribute);
        if (isTrackField(upper)) remove(u"WM/Track");
        hasTrack = hasTrack || (isTrackField(upper) && !tag->Value.empty());
        hasDisc = hasDisc || (isDiscField(upper) && !tag->Value.empty());
    }
    const auto formatOf = [&](const std::u16string& attribute) {
        const auto it = std::find_if(formats.begin(), formats.end(),
                                     [&](const auto& f) { return sameText(f.first, attribute); });
        return it == formats.end() ? uint16_t{asfString} : it->second;
    };

    bool trackWritten = false, discWritten = false;
    for (const auto& tag : Tags) {
        if (tag->Value.empty()) continue;
        const std::u16string upper = upperAscii(tag->Name);
        const std::u16string attribute = attributeNameOf(tag->Name);
        if (isReserved(attribute)) continue;
        if (isTrackField(upper)) {
            if (std::exchange(trackWritten, true)) continue;
            // "WM/Track" counts from 0.
            const uint64_t number = std::max<uint64_t>(
                1, plainNumber(tag->Value.substr(0, tag->Value.find(u'/'))).value_or(1));
            wma.AddFrame(u"WM/Track")->SetAsInteger(number - 1, asfDWord);
            wma.AddFrame(attribute)->SetAsText(counted(*this, tag->Value, u"TOTALTRACKS"));
        } else if (isDiscField(upper)) {
            if (std::exchange(discWritten, true)) continue;
            wma.AddFrame(attribute)->SetAsText(counted(*this, tag->Value, u"TOTALDISCS"));
        } else if ((upper == u"TOTALTRACKS" && hasTrack) || (upper == u"TOTALDISCS" && hasDisc)) {
            continue; // in the track or disc number
        } else if (isListAttribute(attribute)) {
            std::vector<std::u16string> list;
            tag->GetAsList(list);
            wma.AddFrame(attribute)->SetAsList(list);
        } else {
            const uint16_t format = formatOf(attribute);
            for (const std::u16string& value : CommentValues(*tag)) {
                if (value.empty()) continue;
                TWMATagFrame* frame = wma.AddFrame(attribute);
                const auto number = plainNumber(value);
                if (format != asfString && number)
                    frame->SetAsInteger(*number, format);
                else
                    frame->SetAsText(value);
            }
        }
    }

    wma.DeleteAllCoverArts();
    for (const auto& picture : CoverArts) {
        const std::vector<uint8_t>& bytes = picture->Stream.Bytes();
        if (bytes.empty()) continue;
        std::u16string mime = picture->MIMEType;
        if (mime.empty()) {
            TTagPictureFormat format = PicturePointerType(bytes.data(), bytes.size());
            if (format == tpfUnknown) format = picture->PictureFormat;
            mime = MIMETypeOfPictureFormat(format);
        }
        wma.AddCoverArtFrame(bytes, mime, static_cast<uint8_t>(picture->CoverType),
                             picture->Description);
    }
}

int TTags::SaveWMATag(const std::u16string& _FileName) {
    PrepareWMATag();
    return kWMAFormat.mapResult(WMATag->SaveToFile(_FileName));
}

namespace {

constexpr const char16_t* kExtensions[] = {u".WMA", u".WMV", u".ASF"};
constexpr TResultMapping kResults[] = {
    {TWMATag::kOk, result::kOk},
    {TWMATag::kNoTag, result::kInvalidArgument},
    {TWMATag::kNoRuntime, result::kWMAFirst},
    {TWMATag::kNoEditor, result::kWMAFirst + 1},
    {TWMATag::kNoHeaderInfo, result::kWMAFirst + 2},
    {TWMATag::kNoAttributeCount, result::kWMAFirst + 3},
    {TWMATag::kDamaged, result::kBadStructure},
    {TWMATag::kTooLarge, result::kTooLarge},
    {TWMATag::kWriteFailed, result::kWriteFailed},
    {TWMATag::kNoWriteAccess, result::kNoWriteAccess},
};

// An ASF file starts with its Header Object, whatever the content probe
// makes of the bytes after it.
void load(TTags& t, const TLoadSource& s) {
    if (t.ID3v2Tag->Loaded || t.WAVTag->Loaded) return;
    TWMATag& wma = *t.WMATag;
    if (wma.LoadFromStream(s.stream) == TWMATag::kOk && !s.fileName.empty())
        wma.FileName = s.fileName;
}

// What the header told of the file: the play time without the preroll and
// the bit rate all streams together may take.
TStreamFacts facts(const TTags& t) {
    const TWMATag& wma = *t.WMATag;
    TStreamFacts f;
    if (wma.Duration() <= 0 && wma.SampleRate() == 0) return f;
    f.Channels = {wma.Channels()};
    f.SamplesPerSec = {wma.SampleRate()};
    f.BitsPerSample = {wma.BitsPerSample()};
    f.BitRate = {wma.BitRate() / 1000};
    f.PlayTime = static_cast<double>(wma.Duration()) / 1000;
    f.PlayTimeRank = TPlayTimeRank::Wma;
    return f;
}

} // namespace

const TTagFormat kWMAFormat = {
    .type = ttWMA,
    .name = "WMA",
    .load = load,
    .loaded = TModuleObject<&TTags::WMATag>::loaded,
    .clear = TModuleObject<&TTags::WMATag>::clear,
    .loadFields = [](TTags& t) { t.LoadWMATags(); },
    .loadPictures = [](TTags& t, TTags& from) { return addPictures(t, *from.WMATag); },
    .prepare = [](TTags& t) { t.PrepareWMATag(); },
    // The module writes files only.
    .save = [](TTags& t, const std::u16string& name, TStream* stream,
               bool) { return stream ? result::kNotThisFormat : t.SaveWMATag(name); },
    .beforeSaveByContent = nullptr,
    .assign = TModuleObject<&TTags::WMATag>::assign,
    .size = TModuleObject<&TTags::WMATag>::size,
    .deepDelete = nullptr,
    .facts = facts,
    .contents = {},
    .extensions = kExtensions,
    .extensionFallback = false,
    .supplementary = false,
    .results = kResults,
    .commonResults = false,
};

} // namespace tags
