// The APEv2 row of the format table, and the container's operations on its
// APEv2 object. Item keys are the container's field names; several values
// of one field name travel as the zero-separated values of one item, as the
// format has them.
#include "container/format_row.hpp"

#include "streams/text_codec.hpp"
#include "vorbis/comment_bridge.hpp"

#include <algorithm>
#include <unordered_map>

namespace tags {

namespace {

bool isTrackField(const std::u16string& name) {
    return sameText(name, u"TRACKNUMBER") || sameText(name, u"TOTALTRACKS");
}

bool isBinaryField(const TTag& field) {
    return field.Value.rfind(u"BINARY", 0) == 0;
}

// A value as the container shows it: trailing control characters and
// spaces removed.
std::u16string shown(std::u16string value) {
    while (!value.empty() && value.back() < 33)
        value.pop_back();
    return value;
}

// "name=value" lines, each ended by CR LF.
std::u16string listLines(const TAPEv2Frame& frame) {
    std::vector<std::u16string> list;
    frame.GetAsList(list);
    std::u16string lines;
    for (const std::u16string& entry : list)
        lines += entry + u"\r\n";
    return lines;
}

// The entries of "name=value" lines.
std::vector<std::u16string> listEntries(const std::u16string& lines) {
    std::vector<std::u16string> entries;
    for (size_t start = 0; start < lines.size();) {
        size_t end = lines.find(u'\n', start);
        if (end == std::u16string::npos) end = lines.size();
        std::u16string line = lines.substr(start, end - start);
        if (!line.empty() && line.back() == u'\r') line.pop_back();
        if (!line.empty()) entries.push_back(line);
        start = end + 1;
    }
    return entries;
}

bool addPictures(TTags& tags, TAPEv2Tag& ape) {
    bool added = false;
    for (int i = 0; i < ape.Count(); ++i) {
        const TAPEv2Frame& frame = *ape.Frames[static_cast<size_t>(i)];
        TAPEv2CoverArtInfo info;
        if (!frame.IsCoverArt() || !ape.GetCoverArtInfo(i, info)) continue;
        TCoverArt* picture = tags.AddCoverArt(frame.Name);
        picture->Stream.Bytes().assign(info.Data, info.Data + info.DataSize);
        picture->Stream.SeekTo(0);
        picture->Description = info.Description;
        picture->PictureFormat = info.PictureFormat;
        picture->MIMEType = MIMETypeOfPictureFormat(info.PictureFormat);
        picture->CoverType = APEv2CoverArtType(frame.Name);
        added = true;
    }
    return added;
}

} // namespace

void TTags::LoadAPEv2Tags() {
    TAPEv2Tag& ape = *APEv2Tag;
    for (const auto& frame : ape.Frames) {
        if (frame->Format != ffText) continue;
        RemoveAllNamed(frame->Name);
        if (sameText(frame->Name, u"TRACK")) RemoveAllNamed(u"TRACKNUMBER");
    }
    if (std::any_of(ape.Frames.begin(), ape.Frames.end(),
                    [](const auto& f) { return f->IsCoverArt(); }))
        DeleteAllCoverArts();
    for (const auto& frame : ape.Frames) {
        if (frame->Format != ffText) continue;
        if (IsCommentListField(frame->Name)) {
            Add(frame->Name)->Value = listLines(*frame);
            continue;
        }
        // A track number and total are one field each, whichever items
        // ("Track" of "3/12", or their own) they come from.
        if (isTrackField(frame->Name)) RemoveAllNamed(frame->Name);
        // Each value of the item is a field of its own.
        for (const std::u16string& value : frame->GetValues())
            AddCommentField(*this, frame->Name, shown(value), nullptr);
    }
    if (ParseCoverArts) addPictures(*this, ape);
}

bool TTags::LoadAPEv2CoverArts(TAPEv2Tag& FromAPEv2Tag) {
    return addPictures(*this, FromAPEv2Tag);
}

void TTags::PrepareAPEv2Tag() {
    TAPEv2Tag& ape = *APEv2Tag;
    ape.UpperCaseFieldNamesToWrite = UpperCaseFieldNamesToWrite;

    // One item per field name (a key names one item), holding the values of
    // every field of that name, in the order the names first come. Fields
    // whose value begins with "BINARY" stand for binary items and leave them
    // as they are.
    struct Item {
        std::u16string name;
        std::vector<std::u16string> values;
    };
    std::vector<Item> items;
    std::unordered_map<std::u16string, size_t> byName; // upper-case name to item
    for (const auto& field : Tags) {
        if (isBinaryField(*field)) continue;
        const auto [at, added] = byName.try_emplace(upperAscii(field->Name), items.size());
        if (added) items.push_back({field->Name, {}});
        std::vector<std::u16string>& values = items[at->second].values;
        if (IsCommentListField(field->Name)) {
            for (const std::u16string& entry : listEntries(field->Value))
                values.push_back(entry);
            continue;
        }
        for (const std::u16string& value : CommentValues(*field))
            if (!value.empty() && !ItemAlreadyOnList(values, value)) values.push_back(value);
    }

    // A tag that holds its track number in a "Track" item, as most taggers
    // write it, keeps it there: "3/12" from the track number and total.
    const auto trackAt = byName.find(u"TRACKNUMBER");
    const bool trackItem = trackAt != byName.end() && ape.FrameExists(u"Track") >= 0;
    if (trackItem) {
        Item& track = items[trackAt->second];
        std::u16string text = track.values.empty() ? u"" : track.values.front();
        if (const auto total = byName.find(u"TOTALTRACKS"); total != byName.end()) {
            if (!items[total->second].values.empty())
                text += u"/" + items[total->second].values.front();
            items[total->second].values.clear();
        }
        track = {u"Track", {text}};
        byName.emplace(u"TRACK", trackAt->second);
    }

    std::erase_if(ape.Frames,
                  [&](const auto& f) { return byName.count(upperAscii(f->Name)) != 0; });
    for (const Item& item : items) {
        // Names the format can't hold are left out.
        if (!IsValidAPEv2Key(item.name) || item.values.empty()) continue;
        TAPEv2Frame* frame = ape.AddFrame(item.name);
        if (IsCommentListField(item.name))
            frame->SetAsList(item.values);
        else
            frame->SetValues(item.values);
    }

    // Every picture as an item named after its type.
    ape.DeleteAllCoverArts();
    for (const auto& picture : CoverArts)
        ape.AddCoverArtFrame(APEv2CoverArtName(picture->CoverType), picture->Stream,
                             picture->Description);
}

int TTags::SaveAPEv2Tag(const std::u16string& _FileName, TStream* Stream) {
    PrepareAPEv2Tag();
    return kAPEv2Format.mapResult(SaveThrough(*APEv2Tag, _FileName, Stream));
}

namespace {

// Takes the field's value out of the items of its name: a whole item when
// that is all it holds, else that one of its values.
void deepDelete(TTags& t, const TTag& field) {
    TAPEv2Tag& ape = *t.APEv2Tag;
    for (int i = ape.Count() - 1; i >= 0; --i) {
        TAPEv2Frame& frame = *ape.Frames[static_cast<size_t>(i)];
        // A track number or total that came out of a "Track" item of "3/12"
        // goes out of it.
        if (frame.Format == ffText && sameText(frame.Name, u"TRACK") && isTrackField(field.Name)) {
            const std::u16string text = frame.GetAsText();
            const size_t slash = text.find(u'/');
            const std::u16string number = text.substr(0, slash);
            if (sameText(field.Name, u"TRACKNUMBER") && sameText(number, field.Value))
                ape.DeleteFrame(i);
            else if (sameText(field.Name, u"TOTALTRACKS") && slash != std::u16string::npos &&
                     sameText(text.substr(slash + 1), field.Value))
                frame.SetAsText(number);
            continue;
        }
        if (frame.Format != ffText || !sameText(frame.Name, field.Name)) continue;
        std::vector<std::u16string> values = frame.GetValues();
        const auto matches = [&](const std::u16string& v) { return sameText(v, field.Value); };
        if (sameText(frame.GetAsText(), field.Value) ||
            std::all_of(values.begin(), values.end(), matches)) {
            ape.DeleteFrame(i);
        } else if (std::erase_if(values, matches) > 0) {
            frame.SetValues(values);
        }
    }
}

constexpr TAudioContentType kContents[] = {actMonkeysAudio, actOptimFROG, actMusepack, actWavPack};
constexpr const char16_t* kExtensions[] = {u".APE", u".MPC", u".WV", u".OFR"};

} // namespace

const TTagFormat kAPEv2Format = {
    .type = ttAPEv2,
    .name = "APEv2",
    .load = [](TTags& t, const TLoadSource& s) { t.APEv2Tag->LoadFromStream(s.stream); },
    .loaded = TModuleObject<&TTags::APEv2Tag>::loaded,
    .clear = TModuleObject<&TTags::APEv2Tag>::clear,
    .loadFields = [](TTags& t) { t.LoadAPEv2Tags(); },
    .loadPictures = [](TTags& t, TTags& from) { return t.LoadAPEv2CoverArts(*from.APEv2Tag); },
    .prepare = [](TTags& t) { t.PrepareAPEv2Tag(); },
    .save = [](TTags& t, const std::u16string& name, TStream* stream,
               bool) { return t.SaveAPEv2Tag(name, stream); },
    .beforeSaveByContent = nullptr,
    .assign = TModuleObject<&TTags::APEv2Tag>::assign,
    .size = TModuleObject<&TTags::APEv2Tag>::size,
    .deepDelete = deepDelete,
    .facts = nullptr,
    .contents = kContents,
    .extensions = kExtensions,
    .extensionFallback = true,
    .supplementary = false,
    .results = {},
    .commonResults = true,
};

} // namespace tags
