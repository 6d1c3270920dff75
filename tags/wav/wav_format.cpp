// The WAV chunk row of the format table, and the container's operations on
// its WAV object. INFO items become the container's fields by the table
// below; the broadcast extension and cart chunks become fields named
// "BEXT ..." and "CART ...". Saving is refused until it is written.
#include "container/format_row.hpp"

#include "streams/text_codec.hpp"
#include "vorbis/comment_bridge.hpp"

#include <string>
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

const char16_t* fieldOfInfo(const std::u16string& id) {
    for (const auto& [info, field] : kInfoFields)
        if (id == info) return field;
    return nullptr;
}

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
    for (int i = 0; i < 8; ++i) {
        const TCART_TIMER timer = c.PostTimer(i);
        std::u16string usage;
        for (const uint8_t ch : timer.Usage) {
            if (ch == 0) break;
            usage += static_cast<char16_t>(ch);
        }
        tags.Add(u"CART PostTimer" + decimal(i))->Value = usage + u" " + decimal(timer.Value);
    }
    tags.Add(u"CART URL")->Value = c.URL();
    tags.Add(u"CART Reserved")->Value = c.Reserved();
    tags.Add(u"CART TagText")->Value = c.TagText();
}

} // namespace

void TTags::LoadWAVTags() {
    const TWAVTag& wav = *WAVTag;
    for (const auto& frame : wav.Frames)
        if (const char16_t* field = fieldOfInfo(frame->Name)) RemoveAllNamed(field);
    for (const auto& frame : wav.Frames) {
        const char16_t* field = fieldOfInfo(frame->Name);
        if (!field) continue;
        if (std::u16string(field) == u"TIPL" || std::u16string(field) == u"TMCL") {
            std::vector<std::u16string> list;
            frame->GetAsList(list);
            Add(field)->SetAsList(list);
        } else {
            // "3/12" gives the track number and the total.
            AddCommentField(*this, field, frame->GetAsText(), nullptr);
        }
    }
    if (wav.BEXT.Loaded) addBEXTFields(*this, wav.BEXT);
    if (wav.CART.Loaded) addCARTFields(*this, wav.CART);
    Loaded = true;
}
void TTags::PrepareWAVTag() {}

int TTags::SaveWAVTag(const std::u16string& _FileName, TStream* Stream) {
    PrepareWAVTag();
    return kWAVFormat.mapResult(SaveThrough(*WAVTag, _FileName, Stream));
}

namespace {

// A WAVE or RF64 file gets its ID3v2 chunk first, then these chunks.
constexpr TAudioContentType kContents[] = {actRIFFWAVE, actRF64};
constexpr const char16_t* kExtensions[] = {u".WAV", u".WAVE", u".RF64", u".BWF"};
// The module shares the ID3v2 module's numbering.
constexpr TResultMapping kResults[] = {
    {TWAVTag::kRiffTooLarge, result::kTooLarge},
    {TWAVTag::kNoExclusiveAccess, result::kNoWriteAccess},
};

} // namespace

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
    .deepDelete = nullptr,
    .facts = nullptr,
    .contents = kContents,
    .extensions = kExtensions,
    .extensionFallback = false,
    .supplementary = false,
    .results = kResults,
    .commonResults = true,
};

} // namespace tags
