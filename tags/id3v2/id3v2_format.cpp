// The ID3v2 row of the format table, and the container's operations on its
// ID3v2 object: frames into the lists by the frame-to-name table, and back.
#include "container/format_row.hpp"

#include "id3v1/genres.hpp"
#include "id3v2/id3v2_mapping.hpp"
#include "streams/text_codec.hpp"

#include <algorithm>
#include <cstring>

namespace tags {

namespace {

const std::u16string kNoLanguage = u"   "; // fields from frames without a language

// "(17)Rock" is Rock, "(4)(9)" the names of genres 4 and 9, "(RX)" Remix,
// "(CR)" Cover; "((" starts plain text that begins with "(".
std::u16string decodeGenre(const std::u16string& value) {
    std::u16string built, rest = value;
    // Joins the names found with single spaces and passes over empty ones.
    auto add = [&](const std::u16string& name) {
        if (name.empty()) return;
        if (!built.empty()) built += u' ';
        built += name;
    };
    while (!rest.empty() && rest[0] == u'(') {
        if (rest.size() > 1 && rest[1] == u'(') {
            rest = rest.substr(1);
            break;
        }
        const size_t close = rest.find(u')');
        if (close == std::u16string::npos) break;
        const std::u16string inside = rest.substr(1, close - 1);
        if (inside == u"CR") {
            add(u"Cover");
        } else if (inside == u"RX") {
            add(u"Remix");
        } else if (!inside.empty()) {
            // Anything but one to three digits is ordinary text, so "(Live)" stays in `rest` with
            // its parentheses and ends the loop. The limit of three also keeps the number below
            // 1000.
            if (inside.size() > 3 || !std::all_of(inside.begin(), inside.end(), [](char16_t c) {
                    return c >= u'0' && c <= u'9';
                }))
                break;
            unsigned number = 0;
            for (char16_t c : inside)
                number = number * 10 + static_cast<unsigned>(c - u'0');
            // A number from 256 on is dropped without a trace, as is an empty "()", and the loop
            // goes on behind the parenthesis.
            if (number < 256) add(ID3v1GenreName(number));
        }
        rest = rest.substr(close + 1);
    }
    rest = trimmed(rest);
    // The text after the numbers is often the same name again: "(17)Rock" has built "Rock" by now,
    // so the rest isn't added a second time, while "(17)Hard" becomes "Rock Hard".
    if (!rest.empty() && rest != built) {
        if (!built.empty()) built += u' ';
        built += rest;
    }
    return built;
}

// Splits at CR LF pairs; a lone CR or LF stays inside its line. The result has at least one entry:
// an empty text gives one empty line, and a CR LF at the end gives an empty last line.
std::vector<std::u16string> splitLines(const std::u16string& text) {
    std::vector<std::u16string> lines;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(u"\r\n", start);
        lines.push_back(text.substr(start, end == std::u16string::npos ? end : end - start));
        if (end == std::u16string::npos) return lines;
        start = end + 2;
    }
}

std::u16string decimal(uint64_t v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

// The picture of the APIC frame at `index` as a new cover art.
bool addPicture(TTags& tags, const TID3v2Tag& id3, int index) {
    const auto p = id3.GetUnicodeCoverPictureInfo(index);
    if (!p) return false;
    TCoverArt* c = tags.AddCoverArt(u"Cover art " + decimal(tags.CoverArts.size() + 1));
    c->Stream.Bytes().assign(p->Bytes.begin(), p->Bytes.end());
    c->CoverType = p->PictureType;
    c->MIMEType = p->MIMEType;
    c->Description = p->Description;
    // The format is worked out from the picture's bytes, not from the MIME type the frame states.
    c->PictureFormat = PicturePointerType(p->Bytes.data(), p->Bytes.size());
    return true;
}

} // namespace

// Works in two passes over the frames. The first removes the fields that this tag is going to
// supply, the second adds the new ones. In a single pass, the second of two comment frames would
// remove the field just made from the first.
void TTags::LoadID3v2Tags() {
    TID3v2Tag& id3 = *ID3v2Tag;
    // These frames are taken out before the walks below begin, so the indexes used there aren't
    // shifted by it. The inner loop repeats until nothing is deleted, so that repeated frames go
    // as well.
    for (const char* id : {"SESC", "SEFC", "SEBR"})
        while (id3.DeleteFrame(MakeFrameID(id))) {
        }
    bool anyPicture = false;
    for (const auto& f : id3.Frames) {
        const std::string id = FrameIDText(f->ID);
        if (const char16_t* name = ID3v2NameForFrame(id)) {
            // This runs inside a range-for over id3.Frames, so RemoveAllNamed must not add or
            // remove frames of the tag. Delete, used further down, can do so and needs the extra
            // care shown there.
            RemoveAllNamed(name);
        } else if (id == "TXXX" || id == "WXXX") {
            std::u16string description, url;
            std::vector<std::u16string> values;
            // `f` refers to the element in the vector itself, so its distance from the first
            // element is the frame index that the getters take.
            if (id == "TXXX")
                id3.GetUnicodeUserDefinedTextInformationMultiple(
                    static_cast<int>(&f - id3.Frames.data()), description, values);
            else
                id3.GetUnicodeUserDefinedURLLink(static_cast<int>(&f - id3.Frames.data()),
                                                 description, url);
            if (!description.empty()) RemoveAllNamed(description);
        }
        anyPicture = anyPicture || id == "APIC";
    }
    // Pictures loaded earlier give way only when this tag brings some of its own.
    if (anyPicture) DeleteAllCoverArts();

    for (size_t i = 0; i < id3.Frames.size(); ++i) {
        const TID3v2Frame* frame = id3.Frames[i].get();
        const int index = static_cast<int>(i);
        const TID3v2Frame& f = *frame;
        const std::string id = FrameIDText(f.ID);
        const char16_t* mapped = ID3v2NameForFrame(id);
        // Genre comes before the mapped frames because its text has to be decoded first.
        if (id == "TCON") {
            TTag* t = Add(u"GENRE");
            t->Value = decodeGenre(id3.GetUnicodeText(index));
            t->Language = kNoLanguage;
        } else if (mapped) {
            const std::u16string name = mapped;
            std::u16string value, description, language = kNoLanguage;
            // The kind of content picks the getter. Language frames bring a description and a
            // language too; the other kinds keep an empty description and kNoLanguage.
            switch (FrameContentOf(f.ID)) {
            case FrameContent::Language:
                if (const auto c = id3.GetUnicodeContent(index)) {
                    value = c->Text;
                    description = c->Description;
                    language = c->Language;
                }
                break;
            case FrameContent::List:
                value = id3.GetUnicodeListFrameText(index);
                break;
            case FrameContent::URL:
                value = id3.GetURL(index);
                break;
            default:
                value = id3.GetUnicodeText(index);
                break;
            }
            const bool track = name == u"TRACKNUMBER", disc = name == u"DISCNUMBER";
            const auto slash = value.find(u'/');
            // "3/12" becomes TRACKNUMBER 3 and TOTALTRACKS 12, split at the first slash. A value
            // without a slash takes the ordinary way below.
            if ((track || disc) && slash != std::u16string::npos) {
                const std::u16string total = track ? u"TOTALTRACKS" : u"TOTALDISCS";
                Add(name)->Value = value.substr(0, slash);
                // Tags.back() is the field just added, which holds as long as Add appends to the
                // end of the list.
                Tags.back()->Language = kNoLanguage;
                // A deep delete can take TXXX frames out of the tag; this
                // frame stays, and the walk goes on from where it now stands.
                const size_t frames = id3.Frames.size();
                while (Delete(total)) {
                }
                // If a TXXX frame with the total stood at index 0 and this frame at 1, this frame
                // is now at 0. Setting `i` to 0 makes the loop go on with 1, the frame behind it,
                // which would otherwise be skipped.
                if (id3.Frames.size() != frames)
                    i = static_cast<size_t>(
                        std::find_if(id3.Frames.begin(), id3.Frames.end(),
                                     [&](const auto& p) { return p.get() == frame; }) -
                        id3.Frames.begin());
                Add(total)->Value = value.substr(slash + 1);
                Tags.back()->Language = kNoLanguage;
            } else {
                TTag* t = Add(name);
                t->Value = value;
                t->Description = description;
                t->Language = language;
            }
        } else if (id == "TXXX") {
            std::u16string description;
            std::vector<std::u16string> values;
            id3.GetUnicodeUserDefinedTextInformationMultiple(index, description, values);
            if (description.empty()) continue;
            // Each value becomes a field of its own under the description as its name, blank ones
            // left out. ettTXXX marks where the field came from, and deepDelete uses it to find
            // the frame again.
            for (const auto& v : values) {
                if (trimmed(v).empty()) continue;
                TTag* t = Add(description);
                t->Value = v;
                t->Description = description;
                t->Language = kNoLanguage;
                t->ExtTagType = ettTXXX;
            }
        } else if (id == "WXXX") {
            std::u16string description, url;
            id3.GetUnicodeUserDefinedURLLink(index, description, url);
            // The description serves as the field's name, so a link without one can't be listed,
            // and one without an address has nothing to show.
            if (description.empty() || url.empty()) continue;
            TTag* t = Add(description);
            t->Value = url;
            t->Description = description;
            t->Language = kNoLanguage;
            t->ExtTagType = ettWXXX;
        } else if (id == "APIC" && ParseCoverArts) {
            addPicture(*this, id3, index);
        } else if (id == "PCNT") {
            // The field of the same name is removed just before the new one is added, so with
            // several such frames the last readable one wins. The rating below works the same way.
            if (const auto count = id3.GetPlayCount(index)) {
                RemoveAllNamed(u"PLAYCOUNT");
                Add(u"PLAYCOUNT")->Value = decimal(*count);
            }
        } else if (id == "POPM") {
            if (const auto p = id3.GetPopularimeter(index)) {
                RemoveAllNamed(u"RATING");
                Add(u"RATING")->Value = decimal(p->Rating);
            }
        }
    }
    Loaded = true;
}

// Adds the pictures of another tag behind those already in the list, without clearing it, and
// tells whether at least one was added.
bool TTags::LoadID3v2CoverArts(TID3v2Tag& FromID3v2Tag) {
    bool added = false;
    for (int i = 0; i < FromID3v2Tag.FrameCount(); ++i) {
        // addPicture stands on the left of || on purpose: with `added` first, the first success
        // would keep the later pictures from being loaded.
        if (FrameIDIs(FromID3v2Tag.Frames[static_cast<size_t>(i)]->ID, "APIC"))
            added = addPicture(*this, FromID3v2Tag, i) || added;
    }
    return added;
}

// Brings the tag's frames in line with Tags and CoverArts. Text and link frames are replaced just
// for fields that are in the list, so a frame whose field was removed from Tags stays here unless
// it was deleted from the tag too, as deepDelete does.
void TTags::PrepareID3v2Tag() {
    TID3v2Tag& id3 = *ID3v2Tag;
    const TextEncoding encoding = ID3v2WriteUTF8Text ? TextEncoding::UTF8 : TextEncoding::Unicode;
    auto deleteAll = [&](const char* id) { ClearAllID3v2FramesByID(id3, id); };
    auto writeText = [&](const char* id, const std::vector<std::u16string>& values) {
        id3.SetTextMultiple(id3.AddFrame(id), values, encoding);
    };
    auto numberWithTotal = [&](const TTag& t, const char16_t* total, const char16_t* altTotal,
                               const char* id) {
        // The number and its total share one frame: "3" with a total of "12" is written as "3/12".
        // The first name for the total is preferred, the other one is used when that is missing,
        // and with neither the number stands alone.
        std::u16string text = t.Value;
        std::u16string of = GetTag(total);
        if (Exists(total) < 0) of = GetTag(altTotal);
        if (Exists(total) >= 0 || Exists(altTotal) >= 0) text += u"/" + of;
        deleteAll(id);
        writeText(id, {text});
    };

    std::vector<std::string> clearedContent;
    for (const auto& tagPtr : Tags) {
        const TTag& t = *tagPtr;
        // Names are compared in upper case, so "Track" and "TRACK" lead to the same frame.
        const std::u16string N = upperAscii(t.Name);
        if (N == u"TRACKNUMBER" || N == u"TRACK") {
            numberWithTotal(t, u"TOTALTRACKS", u"TRACKTOTAL", "TRCK");
            continue;
        }
        if (N == u"DISCNUMBER" || N == u"DISC") {
            numberWithTotal(t, u"TOTALDISCS", u"DISCTOTAL", "TPOS");
            continue;
        }
        // A total that went into "TRCK" or "TPOS" as "n/total" is not written
        // a second time as a user-defined frame.
        if ((N == u"TOTALTRACKS" || N == u"TRACKTOTAL") &&
            (Exists(u"TRACKNUMBER") >= 0 || Exists(u"TRACK") >= 0))
            continue;
        if ((N == u"TOTALDISCS" || N == u"DISCTOTAL") &&
            (Exists(u"DISCNUMBER") >= 0 || Exists(u"DISC") >= 0))
            continue;
        if (const char* id = ID3v2FrameIDForName(N)) {
            // Comments and lyrics are frames of their own each, so those of
            // the tag go once, before the first is written.
            if (FrameContentOf(MakeFrameID(id)) != FrameContent::Language ||
                std::find(clearedContent.begin(), clearedContent.end(), std::string(id)) ==
                    clearedContent.end()) {
                // For kinds other than Language this happens for each field, so of two fields for
                // the same list or URL frame the later one remains. Text frames lose nothing by
                // it, because all values of the name are gathered again below.
                deleteAll(id);
                clearedContent.emplace_back(id);
            }
            // The three spaces of kNoLanguage have the right length and go back unchanged. A
            // language of any other length, an empty one included, becomes "eng".
            const std::u16string language = t.Language.size() == 3 ? t.Language : u"eng";
            // The frame is added after the deletions, since those could shift its index.
            const int index = id3.AddFrame(id);
            switch (FrameContentOf(MakeFrameID(id))) {
            case FrameContent::Language:
                id3.SetContent(index, {language, t.Description, t.Value}, encoding);
                break;
            case FrameContent::List: {
                std::vector<std::pair<std::u16string, std::u16string>> list;
                // Each line is one pair, split at its first "=": "producer=Ann" gives "producer"
                // and "Ann", "a=b=c" gives "a" and "b=c", and a line without "=" gets an empty
                // second part. Lines may end in LF or CR LF, and empty ones are skipped.
                size_t start = 0;
                while (start < t.Value.size()) {
                    size_t end = t.Value.find(u'\n', start);
                    if (end == std::u16string::npos) end = t.Value.size();
                    std::u16string line = t.Value.substr(start, end - start);
                    if (!line.empty() && line.back() == u'\r') line.pop_back();
                    start = end + 1;
                    if (line.empty()) continue;
                    const auto eq = line.find(u'=');
                    list.emplace_back(line.substr(0, eq),
                                      eq == std::u16string::npos ? u"" : line.substr(eq + 1));
                }
                id3.SetListFrame(index, list, encoding);
                break;
            }
            case FrameContent::URL:
                id3.SetURL(index, t.Value);
                break;
            default: {
                // A loaded text frame's several values come as lines of one
                // field: they go back as separate values, never as one value
                // with line breaks inside.
                std::vector<std::u16string> fields, values;
                // Collects the values of all fields with this name, not just this one. Two fields
                // of one name therefore write the same complete frame twice, the second time in
                // place of the first.
                GetMultipleList(t.Name, fields);
                // Repeated values are dropped and the order of first appearance is kept: the
                // fields "A", CR LF, "B" and then "B" give the values "A" and "B".
                for (const auto& field : fields)
                    for (const auto& v : splitLines(field))
                        if (!ItemAlreadyOnList(values, v)) values.push_back(v);
                id3.SetTextMultiple(index, values, encoding);
                break;
            }
            }
            continue;
        }
        if (N == u"PLAYCOUNT") {
            deleteAll("PCNT");
            uint32_t count = 0;
            // One character that isn't a digit makes the whole count 0, so "12x" is stored as 0
            // and not as 12. An empty value gives 0 too.
            for (char16_t c : t.Value) {
                if (c < u'0' || c > u'9') {
                    count = 0;
                    break;
                }
                count = count * 10 + static_cast<uint32_t>(c - u'0');
            }
            id3.SetPlayCount(id3.AddFrame("PCNT"), count);
            continue;
        }
        if (t.ExtTagType == ettWXXX) {
            id3.SetUserDefinedURLLinkByDescription(t.Description, t.Value, encoding);
            continue;
        }
        // What is left becomes a user-defined text frame with the field's name as its description.
        // The old frames go first, and all values of the name are written together, so meeting the
        // same name again repeats the same result.
        ClearAllID3v2FramesTXXXByDescription(id3, t.Name);
        std::vector<std::u16string> values;
        GetMultipleList(t.Name, values);
        id3.SetTXXXByDescriptionMultiple(t.Name, values, encoding);
    }

    // The picture frames are rebuilt from CoverArts as a whole, so an empty list leaves the tag
    // without pictures.
    id3.DeleteAllCoverArts();
    for (const auto& c : CoverArts) {
        // An earlier read can have left the stream at its end, so it is wound back before the
        // picture is copied.
        c->Stream.SeekTo(0);
        id3.SetUnicodeCoverPictureFromStream(id3.AddFrame("APIC"), c->Description, c->Stream,
                                             c->MIMEType, static_cast<uint8_t>(c->CoverType));
    }
    // Versions 2.2 and 2.3 are saved as 2.3, which has no 2.4 date frames.
    if (id3.MajorVersion <= 3) ConvertV4DateFramesToV3(id3);
}

// The lists are turned into frames first, then the frames' data streams are set, and then the tag
// is written. A stream, if given, takes precedence over the file name. Both ways pass their code
// through mapResult, which makes kRiffTooLarge the shared kTooLarge, for example.
int TTags::SaveID3v2Tag(const std::u16string& _FileName, bool Buffered, TStream* Stream) {
    PrepareID3v2Tag();
    ID3v2Tag->SetAllFrameDataStreams();
    if (Stream) {
        Stream->SeekTo(0);
        return kID3v2Format.mapResult(ID3v2Tag->SaveToStream(*Stream, Buffered));
    }
    return kID3v2Format.mapResult(ID3v2Tag->SaveToFile(_FileName, Buffered));
}

namespace {

// The files that carry an ID3v2 tag: in front of MPEG audio, or in a chunk.
constexpr TAudioContentType kContents[] = {actMPEG, actRIFFWAVE, actRF64, actAIFF,
                                           actAIFC, actDSDIFF,   actDSF};
constexpr const char16_t* kExtensions[] = {u".WAV", u".WAVE", u".RF64", u".BWF", u".MPG",
                                           u".MP1", u".MP2",  u".MP3",  u".MPA", u".AIFF",
                                           u".AIF", u".AIFC", u".AFC",  u".DSF", u".DFF"};
// Codes 0 to 9 follow the common rule.
constexpr TResultMapping kResults[] = {
    {TID3v2Tag::kRiffTooLarge, result::kTooLarge},
    {TID3v2Tag::kNoExclusiveAccess, result::kNoWriteAccess},
};

void load(TTags& t, const TLoadSource& s) {
    TID3v2Tag& id3 = *t.ID3v2Tag;
    // Both options are copied before the load, because they are meant to steer what LoadFromStream
    // reads.
    id3.ParseAudioAttributes = t.ParseAudioAttributes;
    id3.ParseCoverArts = t.ParseCoverArts;
    const int code = id3.LoadFromStream(s.stream, s.buffered);
    // The file name is recorded just for codes below kCannotOpen, and a source without a name
    // leaves SourceFileName as it was.
    if (code < TID3v2Tag::kCannotOpen && !s.fileName.empty()) id3.SourceFileName = s.fileName;
    // Unsynchronisation is the last step when a frame is written, so it has to be undone before
    // the frame can be decompressed.
    id3.RemoveUnsynchronisationOnAllFrames();
    id3.DeCompressAllFrames();
}

// A saved file's length, seek table and encoding-time frames describe the
// source, not what the file now holds.
void beforeSaveByContent(TTags& t) {
    for (const char* id : {"SEFC", "SESC", "TLEN"})
        t.ID3v2Tag->DeleteFrame(MakeFrameID(id));
}

// User-defined frames go by description and value, others by the frame the
// field's name maps to.
void deepDelete(TTags& t, const TTag& field) {
    TID3v2Tag& id3 = *t.ID3v2Tag;
    const std::u16string& N = field.Name;
    const std::u16string& V = field.Value;
    if (field.ExtTagType == ettTXXX) {
        // Walking from the end means a deletion shifts just the frames already looked at.
        for (int i = id3.FrameCount() - 1; i >= 0; --i) {
            if (!FrameIDIs(id3.Frames[static_cast<size_t>(i)]->ID, "TXXX")) continue;
            std::u16string description;
            std::vector<std::u16string> values;
            id3.GetUnicodeUserDefinedTextInformationMultiple(i, description, values);
            // Description and value must match exactly, case included. A frame with several values
            // goes as a whole when one of them matches.
            if (description == N && std::find(values.begin(), values.end(), V) != values.end())
                id3.DeleteFrame(i);
        }
    } else if (field.ExtTagType == ettWXXX) {
        for (int i = id3.FrameCount() - 1; i >= 0; --i) {
            if (!FrameIDIs(id3.Frames[static_cast<size_t>(i)]->ID, "WXXX")) continue;
            std::u16string description, url;
            id3.GetUnicodeUserDefinedURLLink(i, description, url);
            if (description == N && url == V) id3.DeleteFrame(i);
        }
    } else if (const char* id = ID3v2FrameIDForName(upperAscii(N))) {
        // The name is put in upper case for the lookup, as in PrepareID3v2Tag. A name that maps to
        // no frame deletes nothing.
        id3.DeleteFrame(MakeFrameID(id));
    }
}

} // namespace

// The row links the format table to the functions above; most of the lambdas just pass the call on
// to the TTags object they are given. Designated initialisers have to follow the order in which
// the struct declares its members, so a new entry must go in at its place.
const TTagFormat kID3v2Format = {
    .type = ttID3v2,
    .name = "ID3v2",
    .load = load,
    .loaded = TModuleObject<&TTags::ID3v2Tag>::loaded,
    .clear = TModuleObject<&TTags::ID3v2Tag>::clear,
    .loadFields = [](TTags& t) { t.LoadID3v2Tags(); },
    .loadPictures = [](TTags& t, TTags& from) { return t.LoadID3v2CoverArts(*from.ID3v2Tag); },
    .prepare = [](TTags& t) { t.PrepareID3v2Tag(); },
    .save = [](TTags& t, const std::u16string& name, TStream* stream,
               bool buffered) { return t.SaveID3v2Tag(name, buffered, stream); },
    .beforeSaveByContent = beforeSaveByContent,
    .assign = TModuleObject<&TTags::ID3v2Tag>::assign,
    .size = [](const TTags& t) { return static_cast<int64_t>(t.ID3v2Tag->Size); },
    .deepDelete = deepDelete,
    // MPEG audio and chunk files answer whether or not they carry a tag.
    .facts = [](const TTags& t) { return t.ID3v2Tag->AudioFacts(); },
    .contents = kContents,
    .extensions = kExtensions,
    .extensionFallback = false,
    .supplementary = false,
    .results = kResults,
    .commonResults = true,
};

} // namespace tags
