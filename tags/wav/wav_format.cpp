// The WAV chunk row of the format table, and the container's operations on
// its WAV object. INFO items become the container's fields by the table
// below; the broadcast extension and cart chunks become fields named
// "BEXT ..." and "CART ...", and go back into them by the same names.
#include "container/format_row.hpp"

#include "streams/text_codec.hpp"
#include "vorbis/comment_bridge.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <unordered_map>
#include <utility>

namespace tags {

namespace {

// INFO identifiers (compared exactly) and the fields they load into.
constexpr std::pair<const char16_t*, const char16_t*> kInfoFields[] = {
    {u"IART", u"ARTIST"},
    {u"INAM", u"TITLE"},
    {u"ICOM", u"COMPOSER"},
    {u"IURL", u"URL"},
    {u"IALB", u"ALBUM"},
    {u"IPRD", u"ALBUM"},
    {u"ICOP", u"COPYRIGHT"},
    {u"BCPR", u"COPYRIGHT"},
    {u"IGNR", u"GENRE"},
    {u"ICRD", u"RECORDINGDATE"},
    {u"IYER", u"YEAR"},
    {u"ITRK", u"TRACKNUMBER"},
    {u"itrk", u"TRACKNUMBER"},
    {u"IBPM", u"BPM"},
    {u"BKEY", u"KEY"},
    {u"BTPO", u"TEMPO"},
    {u"IENG", u"PRODUCED"},
    {u"ILYR", u"LYRICS"},
    {u"IARL", u"ARCHIVAL LOCATION"},
    {u"STDO", u"STUDIO"},
    {u"IPUB", u"PUBLISHER"},
    {u"ITCH", u"ENCODEDBY"},
    {u"ISFT", u"ENCODERTOOL"},
    {u"IKEY", u"KEYWORDS"},
    {u"ISRF", u"MEDIA"},
    {u"TIPL", u"TIPL"},
    {u"TMCL", u"TMCL"},
    {u"BEND", u"MUSICEND"},
    {u"BERG", u"MUSICENERGY"},
    {u"BTXR", u"MUSICTEXTURE"},
    {u"HKST", u"HOOKSTART"},
    {u"HKEN", u"HOOKEND"},
    {u"ICMT", u"COMMENT"},
    {u"ISBJ", u"SUBJECT"},
};

// Identifiers are matched exactly, which is why "ITRK" and "itrk" have a row each. An identifier
// outside the table gives null, and loading then leaves the item in the WAV object without making
// a field of it. The pointer refers to the constant table, so it stays valid.
const char16_t* fieldOfInfo(const std::u16string& id) {
    for (const auto& [info, field] : kInfoFields)
        if (id == info) return field;
    return nullptr;
}

// The INFO identifier a field is written into: the first one that loads
// into it, except where a more common one is preferred.
std::u16string infoOfField(const std::u16string& field) {
    // Without this line the table order would choose IALB, whose row comes before that of IPRD.
    if (sameText(field, u"ALBUM")) return u"IPRD";
    // No row has TRACK as its field, so this line is what brings it to the same item as
    // TRACKNUMBER.
    if (sameText(field, u"TRACK")) return u"ITRK";
    for (const auto& [info, name] : kInfoFields)
        if (sameText(field, name)) return info;
    // An empty result means that the field has no INFO item; callers test for it and skip the
    // field.
    return {};
}

// The other identifiers that load into the same field as `info` does
// (IALB for IPRD, BCPR for ICOP): a save leaves only the one it writes.
std::vector<std::u16string> aliasesOf(const std::u16string& info) {
    std::vector<std::u16string> aliases;
    // An identifier outside the table leaves this null, and the result is then an empty list.
    const char16_t* field = fieldOfInfo(info);
    // Wrapping the name in a string compares the characters; two plain pointers would compare
    // addresses, which may differ for equal literals.
    for (const auto& [other, name] : kInfoFields)
        if (field && std::u16string(name) == field && !sameText(other, info))
            aliases.push_back(other);
    return aliases;
}

// A decimal number of type T; 0 for anything else, or one out of its range.
template <typename T> T number(const std::u16string& text) {
    // std::from_chars skips no leading blanks and takes no plus sign, so the text is trimmed
    // first; "+5" still gives 0.
    const std::string ascii = toUtf8(trimmed(text));
    T value{};
    const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    // The whole text has to be used up: "12 dB" stops early and gives 0. For int16_t, "-23" gives
    // -23, while "40000" is out of range and gives 0. Empty text also gives 0, which deepDelete
    // relies on to clear numeric properties.
    return error == std::errc() && end == ascii.data() + ascii.size() ? value : T{};
}

// Takes the property name without its "BEXT " prefix. The names have to match those addBEXTFields
// produces, or a loaded value can't go back into the chunk. A name that matches nothing is
// ignored.
void setBEXTField(TBEXT& b, const std::u16string& name, const std::u16string& value) {
    using Text = void (TBEXT::*)(const std::u16string&);
    using Loudness = void (TBEXT::*)(int16_t);
    static const std::pair<const char16_t*, Text> texts[] = {
        {u"Description", &TBEXT::SetDescription},
        {u"Originator", &TBEXT::SetOriginator},
        {u"OriginatorReference", &TBEXT::SetOriginatorReference},
        {u"OriginationDate", &TBEXT::SetOriginationDate},
        {u"OriginationTime", &TBEXT::SetOriginationTime},
        {u"UMID", &TBEXT::SetUMID},
        {u"CodingHistory", &TBEXT::SetCodingHistory},
    };
    static const std::pair<const char16_t*, Loudness> loudness[] = {
        {u"LoudnessValue", &TBEXT::SetLoudnessValue},
        {u"LoudnessRange", &TBEXT::SetLoudnessRange},
        {u"MaxTruePeakLevel", &TBEXT::SetMaxTruePeakLevel},
        {u"MaxMomentaryLoudness", &TBEXT::SetMaxMomentaryLoudness},
        {u"MaxShortTermLoudness", &TBEXT::SetMaxShortTermLoudness},
    };
    // The setters return nothing; returning the call simply ends the function at the first match.
    for (const auto& [property, set] : texts)
        if (sameText(name, property)) return (b.*set)(value);
    for (const auto& [property, set] : loudness)
        if (sameText(name, property)) return (b.*set)(number<int16_t>(value));
    // The time reference needs the full unsigned 64 bits, so it can't go through the 16-bit
    // loudness table.
    if (sameText(name, u"TimeReference")) b.SetTimeReference(number<uint64_t>(value));
    if (sameText(name, u"Version")) b.SetVersion(number<uint16_t>(value));
}

// Works like setBEXTField, for names without their "CART " prefix; addCARTFields has to use the
// same names. An unknown name changes nothing.
void setCARTField(TCART& c, const std::u16string& name, const std::u16string& value) {
    using Text = void (TCART::*)(const std::u16string&);
    static const std::pair<const char16_t*, Text> texts[] = {
        {u"Version", &TCART::SetVersion},
        {u"Title", &TCART::SetTitle},
        {u"Artist", &TCART::SetArtist},
        {u"CutID", &TCART::SetCutID},
        {u"ClientID", &TCART::SetClientID},
        {u"Category", &TCART::SetCategory},
        {u"Classification", &TCART::SetClassification},
        {u"OutCue", &TCART::SetOutCue},
        {u"StartDate", &TCART::SetStartDate},
        {u"StartTime", &TCART::SetStartTime},
        {u"EndDate", &TCART::SetEndDate},
        {u"EndTime", &TCART::SetEndTime},
        {u"ProducerAppID", &TCART::SetProducerAppID},
        {u"ProducerAppVersion", &TCART::SetProducerAppVersion},
        {u"UserDef", &TCART::SetUserDef},
        {u"URL", &TCART::SetURL},
        {u"Reserved", &TCART::SetReserved},
        {u"TagText", &TCART::SetTagText},
    };
    for (const auto& [property, set] : texts)
        if (sameText(name, property)) return (c.*set)(value);
    if (sameText(name, u"LevelReference")) return c.SetLevelReference(number<uint32_t>(value));
    // "PostTimer3" holds "usage value"; the usage is four characters that
    // may end in blanks, the value has none: it follows the last blank.
    const std::u16string timer = u"PostTimer";
    // The length test allows exactly one character after "PostTimer", so the last character is the
    // whole index. "PostTimer8" and "PostTimer10" are both ignored.
    if (name.size() == timer.size() + 1 && sameText(name.substr(0, timer.size()), timer) &&
        name.back() >= u'0' && name.back() <= u'7') {
        // "SEC1 44100" splits at position 4 into usage "SEC1" and value 44100. With "EOD  500" the
        // last blank is the second one, so the usage keeps its own blank as "EOD ". Without a
        // blank the whole text is the value and the usage is empty.
        const size_t blank = value.rfind(u' ');
        const std::u16string usage = blank == std::u16string::npos ? u"" : value.substr(0, blank);
        const std::u16string count =
            blank == std::u16string::npos ? value : value.substr(blank + 1);
        c.PostTimer(name.back() - u'0', usage, number<uint32_t>(count));
    }
}

// Takes signed 64 bits, enough for the 16-bit loudness values and for 32-bit timer values. It
// doesn't suit an unsigned 64-bit number: one above the signed maximum would come out negative, so
// addBEXTFields converts TimeReference itself.
std::u16string decimal(int64_t v) {
    return u16(std::to_string(v).c_str());
}

void addBEXTFields(TTags& tags, const TBEXT& b) {
    const std::pair<const char16_t*, std::u16string> fields[] = {
        {u"BEXT Description", b.Description()},
        {u"BEXT Originator", b.Originator()},
        {u"BEXT OriginatorReference", b.OriginatorReference()},
        {u"BEXT OriginationDate", b.OriginationDate()},
        {u"BEXT OriginationTime", b.OriginationTime()},
        {u"BEXT TimeReference", u16(std::to_string(b.TimeReference()).c_str())},
        {u"BEXT Version", decimal(b.Version())},
        {u"BEXT UMID", b.UMID()},
        {u"BEXT LoudnessValue", decimal(b.BEXTChunk.LoudnessValue)},
        {u"BEXT LoudnessRange", decimal(b.BEXTChunk.LoudnessRange)},
        {u"BEXT MaxTruePeakLevel", decimal(b.BEXTChunk.MaxTruePeakLevel)},
        {u"BEXT MaxMomentaryLoudness", decimal(b.BEXTChunk.MaxMomentaryLoudness)},
        {u"BEXT MaxShortTermLoudness", decimal(b.BEXTChunk.MaxShortTermLoudness)},
        {u"BEXT CodingHistory", b.CodingHistory()},
    };
    // Properties that are empty or zero get a field too, so a loaded chunk shows its full set.
    for (const auto& [name, value] : fields)
        tags.Add(name)->Value = value;
}

void addCARTFields(TTags& tags, const TCART& c) {
    const std::pair<const char16_t*, std::u16string> fields[] = {
        {u"CART Version", c.Version()},
        {u"CART Title", c.Title()},
        {u"CART Artist", c.Artist()},
        {u"CART CutID", c.CutID()},
        {u"CART ClientID", c.ClientID()},
        {u"CART Category", c.Category()},
        {u"CART Classification", c.Classification()},
        {u"CART OutCue", c.OutCue()},
        {u"CART StartDate", c.StartDate()},
        {u"CART StartTime", c.StartTime()},
        {u"CART EndDate", c.EndDate()},
        {u"CART EndTime", c.EndTime()},
        {u"CART ProducerAppID", c.ProducerAppID()},
        {u"CART ProducerAppVersion", c.ProducerAppVersion()},
        {u"CART UserDef", c.UserDef()},
        {u"CART LevelReference", decimal(c.LevelReference())},
    };
    for (const auto& [name, value] : fields)
        tags.Add(name)->Value = value;
    // The indices 0 to 7 are the ones setCARTField accepts.
    for (int i = 0; i < 8; ++i) {
        const TCART_TIMER timer = c.PostTimer(i);
        std::u16string usage;
        // A usage that fills its array has no terminating 0, so the loop is bounded by the array
        // and stops earlier only at a 0. Each byte becomes the character with the same code.
        for (const uint8_t ch : timer.Usage) {
            if (ch == 0) break;
            usage += static_cast<char16_t>(ch);
        }
        // The blank is written even after an empty usage: an unused timer reads " 0", which
        // setCARTField splits back into an empty usage and 0.
        tags.Add(u"CART PostTimer" + decimal(i))->Value = usage + u" " + decimal(timer.Value);
    }
    tags.Add(u"CART URL")->Value = c.URL();
    tags.Add(u"CART Reserved")->Value = c.Reserved();
    tags.Add(u"CART TagText")->Value = c.TagText();
}

} // namespace

void TTags::LoadWAVTags() {
    const TWAVTag& wav = *WAVTag;
    // The old fields are removed in a pass of their own, before anything is added. In a single
    // loop, an IPRD item would remove the ALBUM field just added from IALB. Fields for which the
    // tag has no item keep their values.
    for (const auto& frame : wav.Frames)
        if (const char16_t* field = fieldOfInfo(frame->Name)) RemoveAllNamed(field);
    for (const auto& frame : wav.Frames) {
        const char16_t* field = fieldOfInfo(frame->Name);
        if (!field) continue;
        // These two hold lists, so they are passed on as lists and not as one text.
        if (std::u16string(field) == u"TIPL" || std::u16string(field) == u"TMCL") {
            std::vector<std::u16string> list;
            frame->GetAsList(list);
            Add(field)->SetAsList(list);
        } else {
            // "3/12" gives the track number and the total.
            AddCommentField(*this, field, frame->GetAsText(), nullptr);
        }
    }
    // The chunks are turned into fields only when they were loaded; otherwise a file without them
    // would gain a set of empty fields.
    if (wav.BEXT.Loaded) addBEXTFields(*this, wav.BEXT);
    if (wav.CART.Loaded) addCARTFields(*this, wav.CART);
    Loaded = true;
}
// Brings the WAV object up to date with the fields, without writing a file. The first loop gathers
// values by INFO identifier, the second sets one item for each. Items whose identifier belongs to
// no present field are left as they are; taking out the item of a removed field is the work of
// deepDelete.
void TTags::PrepareWAVTag() {
    TWAVTag& wav = *WAVTag;
    // The values of each INFO identifier, in the order the fields come.
    struct Item {
        std::u16string info;
        std::vector<std::u16string> values;
        const TTag* list = nullptr; // a TIPL or TMCL field
    };
    std::vector<Item> items;
    // Holds positions in `items`, not pointers, because the vector may move its elements as it
    // grows.
    std::unordered_map<std::u16string, size_t> byInfo;
    // TOTALTRACKS wins over TRACKTOTAL. Neither has a row in the table, so a total reaches the
    // INFO items only together with a track number.
    const std::u16string total = [&] {
        const std::u16string t = GetTag(u"TOTALTRACKS");
        return t.empty() ? GetTag(u"TRACKTOTAL") : t;
    }();
    for (const auto& field : Tags) {
        const std::u16string& name = field->Name;
        // The length test leaves out a bare "BEXT " with no property name after it.
        if (name.size() > 5 && sameText(name.substr(0, 5), u"BEXT ")) {
            setBEXTField(wav.BEXT, name.substr(5), field->Value);
            continue;
        }
        if (name.size() > 5 && sameText(name.substr(0, 5), u"CART ")) {
            setCARTField(wav.CART, name.substr(5), field->Value);
            continue;
        }
        const std::u16string info = infoOfField(name);
        if (info.empty()) continue;
        // The position offered is the one a new item is about to take, so the push_back has to
        // follow directly. For ARTIST, TITLE, ARTIST the third field finds position 0 again and
        // adds nothing.
        const auto [at, added] = byInfo.try_emplace(info, items.size());
        if (added) items.push_back({info, {}, nullptr});
        // The reference is taken only after the push_back, which could have invalidated an earlier
        // one.
        Item& item = items[at->second];
        if (info == u"TIPL" || info == u"TMCL") {
            // Of several such fields the last one counts. The pointer is borrowed from Tags, which
            // must not change before the second loop has used it.
            item.list = field.get();
            continue;
        }
        std::u16string value = field->Value;
        // The track number and the total go together: "3/12".
        if (info == u"ITRK" && !total.empty() && !value.empty() &&
            value.find(u'/') == std::u16string::npos)
            value += u"/" + total;
        // Duplicates are looked for after the total is joined, so with a total of 12 the values
        // "3" and "3/12" become one. An album loaded from both IALB and IPRD is likewise written
        // once.
        if (std::find(item.values.begin(), item.values.end(), value) == item.values.end())
            item.values.push_back(value);
    }

    for (const Item& item : items) {
        if (item.list) {
            std::vector<std::u16string> list;
            item.list->GetAsList(list);
            if (list.empty())
                wav.SetTextFrameText(item.info, u"");
            else
                wav.SetListFrameText(item.info, list);
        } else {
            // Several values become one: readers take a single item.
            std::u16string text;
            // Empty values are skipped before the separator is added: "A", "" and "B" give "A, B".
            // If all are empty, the text is empty.
            for (const std::u16string& value : item.values) {
                if (value.empty()) continue;
                if (!text.empty()) text += u", ";
                text += value;
            }
            wav.SetTextFrameText(item.info, text);
        }
        // One item per identifier: further ones, and the other identifiers
        // of the same field, would come back as more values of it.
        bool first = true;
        // The exchange gives true for the first item of this identifier, which is kept, and false
        // for later ones, which are erased. The flag is captured by reference, so it holds even if
        // the algorithm copies the predicate.
        std::erase_if(wav.Frames, [&](const auto& f) {
            if (sameText(f->Name, item.info)) return !std::exchange(first, false);
            const auto aliases = aliasesOf(item.info);
            return std::any_of(aliases.begin(), aliases.end(),
                               [&](const std::u16string& a) { return f->Name == a; });
        });
    }
}

int TTags::SaveWAVTag(const std::u16string& _FileName, TStream* Stream) {
    // Has to come before the save, which writes the WAV object and knows nothing of the fields.
    PrepareWAVTag();
    return kWAVFormat.mapResult(SaveThrough(*WAVTag, _FileName, Stream));
}

namespace {

// Takes a field that leaves the container out of the WAV object: the INFO
// items it came from (those of its identifiers that hold its value; for a
// track number, also "3/12"), or the broadcast extension or cart property.
void deepDelete(TTags& t, const TTag& field) {
    TWAVTag& wav = *t.WAVTag;
    const std::u16string& name = field.Name;
    if (name.size() > 5 && sameText(name.substr(0, 5), u"BEXT ")) {
        const std::u16string property = name.substr(5);
        // For the other numeric properties empty text is enough, as number() turns it into 0. A
        // version of 0 is raised to 1 by CreateTagChunks if the chunk is still written.
        setBEXTField(wav.BEXT, property, sameText(property, u"Version") ? u"0" : u"");
        return;
    }
    if (name.size() > 5 && sameText(name.substr(0, 5), u"CART ")) {
        // For a post timer, empty text sets an empty usage and the value 0.
        setCARTField(wav.CART, name.substr(5), u"");
        return;
    }
    const std::u16string info = infoOfField(name);
    if (info.empty()) return;
    // The field may have been loaded from any identifier of the group. An ALBUM that came from
    // IALB has to be found there, although infoOfField names IPRD.
    std::vector<std::u16string> ids = aliasesOf(info);
    ids.push_back(info);
    std::erase_if(wav.Frames, [&](const auto& f) {
        const bool ours = std::any_of(ids.begin(), ids.end(), [&](const std::u16string& id) {
            return sameText(f->Name, id);
        });
        if (!ours) return false;
        // Comparing the text lets one of several fields of the same name go while the items of the
        // others stay. For a track number "3", an item "3/12" is cut at the slash and matches;
        // without a slash, find gives npos and substr keeps the whole text.
        const std::u16string text = f->GetAsText();
        return text == field.Value ||
               (info == u"ITRK" && text.substr(0, text.find(u'/')) == field.Value);
    });
}

// A WAVE or RF64 file gets its ID3v2 chunk first, then these chunks.
constexpr TAudioContentType kContents[] = {actRIFFWAVE, actRF64};
constexpr const char16_t* kExtensions[] = {u".WAV", u".WAVE", u".RF64", u".BWF"};
// The module shares the ID3v2 module's numbering.
constexpr TResultMapping kResults[] = {
    {TWAVTag::kRiffTooLarge, result::kTooLarge},
    {TWAVTag::kNoExclusiveAccess, result::kNoWriteAccess},
};

// The format and data chunks' facts; a file without a format chunk
// answers nothing.
TStreamFacts facts(const TTags& t) {
    const TWAVTag& wav = *t.WAVTag;
    TStreamFacts f;
    // The defaults are returned here, so zeros from an unread format chunk aren't reported as
    // facts.
    if (wav.Attributes.fmtSize == 0) return f;
    f.Channels = {wav.Attributes.Channels};
    f.SamplesPerSec = {wav.Attributes.SamplesPerSec};
    f.BitsPerSample = {wav.Attributes.BitsPerSample};
    f.BitRate = {wav.BitRate};
    f.SampleCount = {static_cast<int64_t>(wav.SampleCount)};
    f.PlayTime = wav.PlayTime;
    f.PlayTimeRank = TPlayTimeRank::Wav;
    return f;
}

} // namespace

// The load entry only fills the WAV object; loadFields then turns it into fields, so it needs a
// loaded object. In the other direction prepare updates the object alone, while save runs that
// step itself and ignores its bool argument. The initializers have to stay in the order in which
// TTagFormat declares its members.
const TTagFormat kWAVFormat = {
    .type = ttWAV,
    .name = "WAV",
    .load = [](TTags& t, const TLoadSource& s) { t.WAVTag->LoadFromStream(s.stream); },
    .loaded = TModuleObject<&TTags::WAVTag>::loaded,
    .clear = TModuleObject<&TTags::WAVTag>::clear,
    .loadFields = [](TTags& t) { t.LoadWAVTags(); },
    .loadPictures = nullptr,
    .prepare = [](TTags& t) { t.PrepareWAVTag(); },
    .save = [](TTags& t, const std::u16string& name, TStream* stream,
               bool) { return t.SaveWAVTag(name, stream); },
    .beforeSaveByContent = nullptr,
    .assign = TModuleObject<&TTags::WAVTag>::assign,
    .size = TModuleObject<&TTags::WAVTag>::size,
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
