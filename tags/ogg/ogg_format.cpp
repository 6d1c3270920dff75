// The Ogg row of the format table, and the container's operations on its
// Ogg object: the comment header's fields and its picture fields, for Opus,
// Vorbis and Theora streams.
#include "container/format_row.hpp"
#include "streams/text_codec.hpp"
#include "vorbis/comment_bridge.hpp"

namespace tags {

// Replaces the fields the Ogg object also has and keeps the others. Removing by name needs a pass
// of its own: done while adding, the second of two ARTIST fields would delete the first.
void TTags::LoadOggVorbisAndOpusTags() {
    TOpusTag& ogg = *OggVorbisAndOpusTag;
    for (const auto& f : ogg.Frames)
        if (f->Format == otffText) RemoveAllNamed(f->Name);
    // Pictures already here are kept when the Ogg object has none. When it has some they go, even
    // if ParseCoverArts is off and nothing is added in their place.
    if (ogg.CoverArtCount() > 0) DeleteAllCoverArts();
    for (const auto& f : ogg.Frames) {
        if (f->Format == otffText) {
            std::vector<std::u16string> list;
            // A list field whose text doesn't read as a list is still added, with its plain text
            // alone.
            const bool listed = IsCommentListField(f->Name) && f->GetAsList(list);
            AddCommentField(*this, f->Name, f->GetAsText(), listed ? &list : nullptr);
        } else if (f->IsCoverArt() && ParseCoverArts) {
            // The picture is added before decoding because its own stream receives the image data;
            // if decoding fails, it is taken out again.
            TCoverArt* picture = AddCoverArt(f->Name);
            TOpusVorbisCoverArtInfo info;
            if (ogg.GetCoverArtFromFrame(f->GetIndex(), picture->Stream, info))
                FillPictureFromBlock(*picture, info);
            else
                DeleteCoverArt(picture->GetIndex());
        }
    }
}

// Adds to the pictures already here, without clearing them and without asking ParseCoverArts. True
// when at least one picture could be decoded.
bool TTags::LoadOggVorbisAndOpusCoverArts(TOpusTag& FromOggTag) {
    bool added = false;
    for (int i = 0; i < FromOggTag.Count(); ++i) {
        TOpusTagFrame& f = *FromOggTag.Frames[static_cast<size_t>(i)];
        if (!f.IsCoverArt()) continue;
        TCoverArt* picture = AddCoverArt(f.Name);
        TOpusVorbisCoverArtInfo info;
        if (FromOggTag.GetCoverArtFromFrame(i, picture->Stream, info)) {
            FillPictureFromBlock(*picture, info);
            added = true;
        } else {
            DeleteCoverArt(picture->GetIndex());
        }
    }
    return added;
}

// Brings the Ogg object in line with the fields and pictures held here. Frames whose name matches
// no current field stay as they are; pictures are replaced as a whole.
void TTags::PrepareOggVorbisAndOpusTag() {
    TOpusTag& ogg = *OggVorbisAndOpusTag;
    ogg.UpperCaseFieldNamesToWrite = UpperCaseFieldNamesToWrite;
    // All old frames go before the first new one is added, otherwise a second field of the same
    // name would delete the frames just written for the first.
    for (const auto& t : Tags)
        ogg.DeleteFrameByName(t->Name);
    for (const auto& t : Tags) {
        if (IsCommentListField(t->Name)) {
            std::vector<std::u16string> list;
            t->GetAsList(list);
            ogg.AddFrame(t->Name)->SetAsList(list);
        } else {
            // A field with several values becomes one frame for each value, all under the same
            // name, while a list field above stays a single frame.
            for (const std::u16string& value : CommentValues(*t))
                ogg.AddTextFrame(t->Name, value);
        }
    }
    ogg.DeleteAllCoverArts();
    for (const auto& picture : CoverArts) {
        // Reading may have left the stream anywhere, so it is rewound before the image is handed
        // over.
        picture->Stream.SeekTo(0);
        ogg.AddCoverArtFrame(picture->Stream, PictureBlockInfoOf(*picture));
    }
}

// Preparing comes first, so the save writes the current fields. The Ogg object's own result code
// is then translated through this format's row.
int TTags::SaveOggVorbisAndOpusTag(const std::u16string& _FileName, TStream* Stream) {
    OggVorbisAndOpusTag->UpperCaseFieldNamesToWrite = UpperCaseFieldNamesToWrite;
    PrepareOggVorbisAndOpusTag();
    return kOggFormat.mapResult(SaveThrough(*OggVorbisAndOpusTag, _FileName, Stream));
}

namespace {

// Theora too, though a stream of Theora content is left alone (the
// container's stream save knows).
constexpr TAudioContentType kContents[] = {actOggOpus, actOggVorbis, actOggTheora};
constexpr const char16_t* kExtensions[] = {u".OGG", u".OPUS", u".OGV"};
// Codes 0 to 9 follow the common rule.
constexpr TResultMapping kResults[] = {
    {TOpusTag::kCannotWrite, result::kNoWriteAccess},
};

// The file name is taken over only after a successful load from a named source; otherwise the one
// held before remains.
void load(TTags& t, const TLoadSource& s) {
    if (t.OggVorbisAndOpusTag->LoadFromStream(s.stream) == TOpusTag::kOk && !s.fileName.empty())
        t.OggVorbisAndOpusTag->FileName = s.fileName;
}

void deepDelete(TTags& t, const TTag& field) {
    TOpusTag& ogg = *t.OggVorbisAndOpusTag;
    // Runs from the end so that a deletion doesn't shift the frames still to be visited. Name and
    // text must both match, so other values under the same name stay.
    for (int i = ogg.Count() - 1; i >= 0; --i) {
        TOpusTagFrame& f = *ogg.Frames[static_cast<size_t>(i)];
        if (f.Format == otffText && sameText(f.Name, field.Name) &&
            sameText(f.GetAsText(), field.Value))
            ogg.DeleteFrame(i);
    }
}

// The identification header of the stream's codec.
TStreamFacts facts(const TTags& t) {
    const TOpusTag& ogg = *t.OggVorbisAndOpusTag;
    TStreamFacts f;
    // Without a loaded stream the facts stay at their defaults.
    if (!ogg.Loaded) return f;
    const TFileInfo& info = ogg.Info;
    if (ogg.Format == ofOpus) {
        f.Channels = {info.OpusParameters.ChannelCount};
        f.SamplesPerSec = {info.OpusParameters.SampleRate};
        f.BitRate = {NonNegative(info.BitRate)};
    } else if (ogg.Format == ofVorbis) {
        f.Channels = {info.VorbisParameters.ChannelMode};
        f.SamplesPerSec = {info.VorbisParameters.SampleRate};
        // Final here, unlike the Opus bit rate above.
        f.BitRate = TFact<uint32_t>::Final(NonNegative(info.BitRate));
    }
    // Lossy: no resolution, and nobody else is asked.
    if (f.Channels.value) f.BitsPerSample = TFact<uint32_t>::Final(0);
    // Set for Theora too, which gets no channels, sample rate or bit rate from the branches above.
    f.SampleCount = {info.SampleCount};
    f.PlayTime = info.PlayTime;
    f.PlayTimeRank = TPlayTimeRank::Ogg;
    return f;
}

} // namespace

const TTagFormat kOggFormat = {
    .type = ttOpusVorbis,
    .name = "Ogg",
    .load = load,
    .loaded = TModuleObject<&TTags::OggVorbisAndOpusTag>::loaded,
    .clear = TModuleObject<&TTags::OggVorbisAndOpusTag>::clear,
    .loadFields = [](TTags& t) { t.LoadOggVorbisAndOpusTags(); },
    .loadPictures =
        [](TTags& t, TTags& from) {
            // The pictures come from `from`, which may be another object than the one receiving
            // them.
            return t.LoadOggVorbisAndOpusCoverArts(*from.OggVorbisAndOpusTag);
        },
    .prepare = [](TTags& t) { t.PrepareOggVorbisAndOpusTag(); },
    .save = [](TTags& t, const std::u16string& name, TStream* stream,
               bool) { return t.SaveOggVorbisAndOpusTag(name, stream); },
    .beforeSaveByContent = nullptr,
    .assign = TModuleObject<&TTags::OggVorbisAndOpusTag>::assign,
    .size = TModuleObject<&TTags::OggVorbisAndOpusTag>::size,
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
