// The FLAC row of the format table, and the container's operations on its
// FLAC object: the VORBIS_COMMENT block's fields and the PICTURE blocks.
#include "container/format_row.hpp"
#include "streams/text_codec.hpp"
#include "vorbis/comment_bridge.hpp"
#include "vorbis/picture_block.hpp"

#include <algorithm>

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
        TFlacTagCoverArtInfo info;
        if (!FromFlacTag.GetCoverArtInfo(i, info)) continue;
        TCoverArt* picture = AddCoverArt(u"Cover art " + u16(std::to_string(i + 1).c_str()));
        // Straight into the fresh stream: writing through it would first
        // fill the memory with zeros.
        picture->Stream.Bytes().assign(info.PictureData, info.PictureData + info.SizeOfPictureData);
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
    // The blocks are rebuilt from the container's pictures; a block the tag
    // holds already with exactly the bytes a rebuild would give (the usual
    // case: the pictures that were loaded) stays instead. Comparing passes
    // over memory both already hold; building would allocate a copy of the
    // picture, and a save then finds the block unchanged either way.
    std::vector<std::unique_ptr<TMetaData>> had;
    had.swap(flac.MetaBlocksCoverArts);
    for (const auto& picture : CoverArts) {
        const TPictureBlockInfo info = PictureBlockInfoOf(*picture);
        picture->Stream.SeekTo(0);
        const std::vector<uint8_t>& bytes = picture->Stream.Bytes();
        const auto same = std::find_if(had.begin(), had.end(), [&](const auto& block) {
            return block && block->BlockType == fbtPicture &&
                   IsPictureBlockOf(block->Data.Bytes(), info, bytes, false);
        });
        if (same != had.end()) {
            flac.MetaBlocksCoverArts.push_back(std::move(*same));
            // As SetCoverArt leaves a block: its header and info from its data.
            flac.MetaBlocksCoverArts.back()->UpdateHeader();
            flac.GetCoverArtInfoPointer(flac.CoverArtCount() - 1);
            continue;
        }
        const int index = flac.AddMetaDataCoverArt(nullptr, 0);
        if (!flac.SetCoverArt(index, bytes, info)) flac.DeleteCoverArt(index);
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

TStreamFacts facts(const TTags& t) {
    const TFlacTag& flac = *t.FlacTag;
    TStreamFacts f;
    if (!flac.Loaded) return f;
    f.Channels = {NonNegative(flac.FChannels)};
    f.SamplesPerSec = {NonNegative(flac.FSampleRate)};
    f.BitsPerSample = {NonNegative(flac.FBitsPerSample)};
    f.SampleCount = {flac.FSamples};
    f.BitRate = {NonNegative(flac.FBitrate)};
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
    .loadPictures = [](TTags& t, TTags& from) { return t.LoadFlacCoverArts(*from.FlacTag); },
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
