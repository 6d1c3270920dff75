// Between the container's lists and the two formats that carry Vorbis
// comments: the Ogg comment header and FLAC's VORBIS_COMMENT block, with
// their pictures.
#include "container/tags.hpp"

#include "id3v2/id3v2_mapping.hpp"
#include "streams/text_codec.hpp"

#include <algorithm>

namespace tags {

namespace {

bool isListField(const std::u16string& name) {
    return sameText(name, u"TIPL") || sameText(name, u"TMCL");
}

bool isTrackField(const std::u16string& name) {
    return sameText(name, u"TRACKNUMBER") || sameText(name, u"TRACK");
}

// The comments a field becomes. A field an ID3v2 text frame filled holds
// that frame's several values as lines; each is a comment of its own, as
// Vorbis comments carry several values. Other fields (comments, lyrics) keep
// their line breaks.
std::vector<std::u16string> commentValues(const TTag& field) {
    // A name without a frame ID, or whose frame isn't a text frame, returns its value whole, line
    // breaks included.
    const char* id = ID3v2FrameIDForName(upperAscii(field.Name));
    if (!id || FrameContentOf(MakeFrameID(id)) != FrameContent::Text ||
        field.Value.find(u"\r\n") == std::u16string::npos)
        return {field.Value};
    std::vector<std::u16string> values;
    // "A\r\nB" has size 4: the first round takes 0 to 1 and moves start to 3, the second finds no
    // break, so end is clamped to 4, and start 6 ends the loop. Empty lines are skipped, so a
    // value made only of line breaks yields no comment at all.
    for (size_t start = 0; start <= field.Value.size();) {
        const size_t end = std::min(field.Value.find(u"\r\n", start), field.Value.size());
        if (end > start) values.push_back(field.Value.substr(start, end - start));
        start = end + 2;
    }
    return values;
}

TPictureBlockInfo pictureInfo(const TCoverArt& picture) {
    TPictureBlockInfo info;
    info.PictureType = picture.CoverType;
    info.MIMEType = picture.MIMEType;
    info.Description = picture.Description;
    info.Width = picture.Width;
    info.Height = picture.Height;
    info.ColorDepth = picture.ColorDepth;
    info.NoOfColors = picture.NoOfColors;
    // Counted from the bytes held now, so it follows an image that was replaced.
    info.SizeOfPictureData = static_cast<uint32_t>(picture.Stream.Bytes().size());
    return info;
}

// Call this once the image bytes are in picture.Stream: the format is told from them, not from the
// MIME type. The stream is rewound before the test so that it sees the first bytes, and again
// afterwards for the next reader.
void fillPicture(TCoverArt& picture, const TPictureBlockInfo& info) {
    picture.CoverType = info.PictureType;
    picture.MIMEType = info.MIMEType;
    picture.Description = info.Description;
    picture.Width = info.Width;
    picture.Height = info.Height;
    picture.ColorDepth = info.ColorDepth;
    picture.NoOfColors = info.NoOfColors;
    picture.Stream.SeekTo(0);
    picture.PictureFormat = PictureStreamType(&picture.Stream);
    picture.Stream.SeekTo(0);
}

} // namespace

// One text comment into the fields: "3/12" track numbers split, list fields
// kept as their lines.
void TTags::AddVorbisCommentField(const std::u16string& Name, const std::u16string& Text,
                                  const std::vector<std::u16string>* List) {
    // Only track fields are split, and at the first slash; a title such as "A/B" stays whole. A
    // TRACK field is renamed to TRACKNUMBER only when it has a slash.
    const size_t slash = Text.find(u'/');
    if (isTrackField(Name) && slash != std::u16string::npos) {
        Add(u"TRACKNUMBER")->Value = Text.substr(0, slash);
        // A total that another comment or a lower-priority format left gives way to the one split
        // off here.
        RemoveAllNamed(u"TOTALTRACKS");
        Add(u"TOTALTRACKS")->Value = Text.substr(slash + 1);
    } else if (List) {
        Add(Name)->SetAsList(*List);
    } else {
        Add(Name)->Value = Text;
    }
}

// --- Ogg

void TTags::LoadOggVorbisAndOpusTags() {
    TOpusTag& ogg = *OggVorbisAndOpusTag;
    // A pass of its own: removing inside the adding loop would let a second ARTIST comment wipe
    // out the first. Fields whose names the tag doesn't have stay as they are.
    for (const auto& f : ogg.Frames)
        if (f->Format == otffText) RemoveAllNamed(f->Name);
    // Pictures are replaced as a set, and only when this tag has some; otherwise those of a
    // lower-priority format remain.
    if (ogg.CoverArtCount() > 0) DeleteAllCoverArts();
    for (const auto& f : ogg.Frames) {
        if (f->Format == otffText) {
            std::vector<std::u16string> list;
            // When the frame can't be read as a list, it goes in as plain text.
            const bool listed = isListField(f->Name) && f->GetAsList(list);
            AddVorbisCommentField(f->Name, f->GetAsText(), listed ? &list : nullptr);
        } else if (f->IsCoverArt() && ParseCoverArts) {
            // The entry is created first because its own stream receives the image; if the
            // decoding fails, it is taken out again.
            TCoverArt* picture = AddCoverArt(f->Name);
            TOpusVorbisCoverArtInfo info;
            if (ogg.GetCoverArtFromFrame(f->GetIndex(), picture->Stream, info))
                fillPicture(*picture, info);
            else
                DeleteCoverArt(picture->GetIndex());
        }
    }
}

// Adds to the pictures already present, without clearing them and without asking ParseCoverArts.
// True means that at least one picture could be decoded.
bool TTags::LoadOggVorbisAndOpusCoverArts(TOpusTag& FromOggTag) {
    bool added = false;
    for (int i = 0; i < FromOggTag.Count(); ++i) {
        TOpusTagFrame& f = *FromOggTag.Frames[static_cast<size_t>(i)];
        if (!f.IsCoverArt()) continue;
        TCoverArt* picture = AddCoverArt(f.Name);
        TOpusVorbisCoverArtInfo info;
        if (FromOggTag.GetCoverArtFromFrame(i, picture->Stream, info)) {
            fillPicture(*picture, info);
            added = true;
        } else {
            DeleteCoverArt(picture->GetIndex());
        }
    }
    return added;
}

// Replaces only comments that share a name with a field and leaves other comments in the tag.
// Dropping a field from the list alone therefore doesn't remove its comment; Delete does that
// through the formats' deepDelete.
void TTags::PrepareOggVorbisAndOpusTag() {
    TOpusTag& ogg = *OggVorbisAndOpusTag;
    ogg.UpperCaseFieldNamesToWrite = UpperCaseFieldNamesToWrite;
    // Finished before anything is added, since two fields may share a name and the second would
    // otherwise delete what the first had just written.
    for (const auto& t : Tags)
        ogg.DeleteFrameByName(t->Name);
    for (const auto& t : Tags) {
        if (isListField(t->Name)) {
            std::vector<std::u16string> list;
            t->GetAsList(list);
            ogg.AddFrame(t->Name)->SetAsList(list);
        } else {
            for (const std::u16string& value : commentValues(*t))
                ogg.AddTextFrame(t->Name, value);
        }
    }
    // CoverArts is the complete set here: an empty list leaves the tag without pictures.
    ogg.DeleteAllCoverArts();
    for (const auto& picture : CoverArts) {
        picture->Stream.SeekTo(0);
        ogg.AddCoverArtFrame(picture->Stream, pictureInfo(*picture));
    }
}

// --- FLAC

void TTags::LoadFlacTags() {
    TFlacTag& flac = *FlacTag;
    // Cleared in a separate pass, as for Ogg, so that repeated comments of one name are all kept.
    for (const auto& c : flac.Tags)
        if (c->Format == vcfText) RemoveAllNamed(c->Name);
    if (flac.CoverArtCount() > 0) DeleteAllCoverArts();
    for (const auto& c : flac.Tags) {
        // Entries that aren't text are passed over; pictures come in through LoadFlacCoverArts
        // below.
        if (c->Format != vcfText) continue;
        std::vector<std::u16string> list;
        if (isListField(c->Name)) c->GetAsList(list);
        AddVorbisCommentField(c->Name, c->GetAsText(), isListField(c->Name) ? &list : nullptr);
    }
    if (ParseCoverArts) LoadFlacCoverArts(flac);
}

bool TTags::LoadFlacCoverArts(TFlacTag& FromFlacTag) {
    bool added = false;
    for (int i = 0; i < FromFlacTag.CoverArtCount(); ++i) {
        // Numbered from 1 by position in the tag, counting those that fail: if the second of three
        // can't be read, "Cover art 1" and "Cover art 3" remain.
        TCoverArt* picture = AddCoverArt(u"Cover art " + u16(std::to_string(i + 1).c_str()));
        TFlacTagCoverArtInfo info;
        if (!FromFlacTag.GetCoverArt(i, picture->Stream, info)) {
            DeleteCoverArt(picture->GetIndex());
            continue;
        }
        fillPicture(*picture, info);
        added = true;
    }
    return added;
}

void TTags::PrepareFlacTag() {
    TFlacTag& flac = *FlacTag;
    flac.UpperCaseFieldNamesToWrite = UpperCaseFieldNamesToWrite;
    // Walks backwards because a deletion moves later entries down: with matches at 1 and 2, a
    // forward walk would delete 1 and then step over the other.
    for (const auto& t : Tags)
        for (int i = flac.Count() - 1; i >= 0; --i)
            if (sameText(flac.Tags[static_cast<size_t>(i)]->Name, t->Name)) flac.DeleteFrame(i);
    for (const auto& t : Tags) {
        if (isListField(t->Name)) {
            std::vector<std::u16string> list;
            t->GetAsList(list);
            flac.AddTag(t->Name)->SetAsList(list);
        } else {
            for (const std::u16string& value : commentValues(*t))
                flac.AddTextTag(t->Name, value);
        }
    }
    flac.DeleteAllCoverArts();
    for (const auto& picture : CoverArts) {
        // The block is added empty and then filled through its index; if filling fails it is
        // deleted, so no empty picture stays in the tag.
        const int index = flac.AddMetaDataCoverArt(nullptr, 0);
        TFlacTagCoverArtInfo info;
        // Assigns just the part shared with Ogg; members that TFlacTagCoverArtInfo adds keep their
        // initial state.
        static_cast<TPictureBlockInfo&>(info) = pictureInfo(*picture);
        picture->Stream.SeekTo(0);
        if (!flac.SetCoverArt(index, picture->Stream, info)) flac.DeleteCoverArt(index);
    }
}

} // namespace tags
