// The FLAC row of the format table, and the container's operations on its
// FLAC object: the VORBIS_COMMENT block's fields and the PICTURE blocks.
#include "container/format_row.hpp"
#include "streams/text_codec.hpp"
#include "vorbis/comment_bridge.hpp"

namespace tags {

void TTags::LoadFlacTags() {
    TFlacTag& flac = *FlacTag;
    for (const auto& c : flac.Tags)
        if (c->Format == vcfText) RemoveAllNamed(c->Name);
    if (flac.CoverArtCount() > 0) DeleteAllCoverArts();
    for (const auto& c : flac.Tags) {
        if (c->Format != vcfText) continue;
        std::vector<std::u16string> list;
        const bool listed = IsCommentListField(c->Name);
        if (listed) c->GetAsList(list);
        AddCommentField(*this, c->Name, c->GetAsText(), listed ? &list : nullptr);
    }
    if (ParseCoverArts) LoadFlacCoverArts(flac);
}

bool TTags::LoadFlacCoverArts(TFlacTag& FromFlacTag) {
    bool added = false;
    for (int i = 0; i < FromFlacTag.CoverArtCount(); ++i) {
        TCoverArt* picture = AddCoverArt(u"Cover art " + u16(std::to_string(i + 1).c_str()));
        TFlacTagCoverArtInfo info;
        if (!FromFlacTag.GetCoverArt(i, picture->Stream, info)) {
            DeleteCoverArt(picture->GetIndex());
            continue;
        }
        FillPictureFromBlock(*picture, info);
        added = true;
    }
    return added;
}

void TTags::PrepareFlacTag() {
    TFlacTag& flac = *FlacTag;
    flac.UpperCaseFieldNamesToWrite = UpperCaseFieldNamesToWrite;
    for (const auto& t : Tags)
        for (int i = flac.Count() - 1; i >= 0; --i)
            if (sameText(flac.Tags[static_cast<size_t>(i)]->Name, t->Name)) flac.DeleteFrame(i);
    for (const auto& t : Tags) {
        if (IsCommentListField(t->Name)) {
            std::vector<std::u16string> list;
            t->GetAsList(list);
            flac.AddTag(t->Name)->SetAsList(list);
        } else {
            for (const std::u16string& value : CommentValues(*t))
                flac.AddTextTag(t->Name, value);
        }
    }
    flac.DeleteAllCoverArts();
    for (const auto& picture : CoverArts) {
        const int index = flac.AddMetaDataCoverArt(nullptr, 0);
        TFlacTagCoverArtInfo info;
        static_cast<TPictureBlockInfo&>(info) = PictureBlockInfoOf(*picture);
        picture->Stream.SeekTo(0);
        if (!flac.SetCoverArt(index, picture->Stream, info)) flac.DeleteCoverArt(index);
    }
}

int TTags::SaveFlacTag(const std::u16string& _FileName, bool, TStream* Stream) {
    FlacTag->UpperCaseFieldNamesToWrite = UpperCaseFieldNamesToWrite;
    PrepareFlacTag();
    return kFlacFormat.mapResult(SaveThrough(*FlacTag, _FileName, Stream));
}

namespace {

constexpr TAudioContentType kContents[] = {actFLAC, actOggFLAC};
constexpr const char16_t* kExtensions[] = {u".FLAC", u".FLA", u".FLC", u".OGA"};
// Codes 0 to 6 follow the common rule.
constexpr TResultMapping kResults[] = {
    {TFlacTag::kOggVersion, result::kVersionNotSupported},
    {TFlacTag::kNotFlac, result::kNotThisFormat},
    {TFlacTag::kNoWriteAccess, result::kNoWriteAccess},
};

void load(TTags& t, const TLoadSource& s) {
    if (t.FlacTag->LoadFromStream(s.stream, s.buffered) == TFlacTag::kOk && !s.fileName.empty())
        t.FlacTag->FileName = s.fileName;
}

void deepDelete(TTags& t, const TTag& field) {
    TFlacTag& flac = *t.FlacTag;
    for (int i = flac.Count() - 1; i >= 0; --i) {
        TVorbisComment& c = *flac.Tags[static_cast<size_t>(i)];
        if (sameText(c.Name, field.Name) && sameText(c.GetAsText(), field.Value))
            flac.DeleteFrame(i);
    }
}

uint32_t nonNegative(int v) {
    return v > 0 ? static_cast<uint32_t>(v) : 0;
}

TStreamFacts facts(const TTags& t) {
    const TFlacTag& flac = *t.FlacTag;
    TStreamFacts f;
    if (!flac.Loaded) return f;
    f.Channels = {nonNegative(flac.FChannels)};
    f.SamplesPerSec = {nonNegative(flac.FSampleRate)};
    f.BitsPerSample = {nonNegative(flac.FBitsPerSample)};
    f.SampleCount = {flac.FSamples};
    f.BitRate = {nonNegative(flac.FBitrate)};
    if (flac.Valid()) f.PlayTime = flac.Playtime();
    f.PlayTimeRank = TPlayTimeRank::Flac;
    return f;
}

} // namespace

const TTagFormat kFlacFormat = {
    .type = ttFlac,
    .name = "FLAC",
    .load = load,
    .loaded = TModuleObject<&TTags::FlacTag>::loaded,
    .clear = TModuleObject<&TTags::FlacTag>::clear,
    .loadFields = [](TTags& t) { t.LoadFlacTags(); },
    .prepare = [](TTags& t) { t.PrepareFlacTag(); },
    .save = [](TTags& t, const std::u16string& name, TStream* stream,
               bool buffered) { return t.SaveFlacTag(name, buffered, stream); },
    .beforeSaveByContent = nullptr,
    .assign = TModuleObject<&TTags::FlacTag>::assign,
    .size = TModuleObject<&TTags::FlacTag>::size,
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
