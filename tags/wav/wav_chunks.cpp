// The pieces of a WAV tag: INFO items, and the broadcast extension and cart
// chunks read from their fixed parts and the text after them, and set from
// text and numbers.
#include "streams/byte_io.hpp"
#include "streams/text_codec.hpp"
#include "wav/wav_tag.hpp"

#include <algorithm>
#include <cstdio>

namespace tags {

namespace {

// Text is stored as UTF-8 when the ANSI code page can't hold it; bytes
// that are no UTF-8 are read in that code page (Windows-1252). Only the
// bytes before the first 0 count.
std::u16string decoded(std::span<const uint8_t> bytes) {
    // In a field filled to its last byte no 0 is found, and all of it is read.
    bytes =
        bytes.first(static_cast<size_t>(std::find(bytes.begin(), bytes.end(), 0) - bytes.begin()));
    return fromUtf8OrWindows1252(bytes);
}

// The text as it is stored: in Windows-1252 when `decoded` gives the same
// text back from those bytes, else in UTF-8. A 0 ends the text.
std::string encoded(std::u16string text) {
    text = text.substr(0, text.find(u'\0'));
    std::string ansi = toWindows1252(text);
    const auto* bytes = reinterpret_cast<const uint8_t*>(ansi.data());
    // U+00E9 becomes the byte E9, which is no UTF-8, so it reads back alike and stays. U+00C3
    // U+00A9 would become C3 A9, which reads back as U+00E9, so that text goes out as UTF-8. A
    // character replaced by '?' fails the comparison in the same way.
    if (decoded({bytes, ansi.size()}) == text) return ansi;
    return toUtf8(text);
}

bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

// The text in a zero-filled field of N bytes, shortened by whole characters
// until it fits.
template <size_t N> void setField(std::array<uint8_t, N>& field, std::u16string text) {
    text = text.substr(0, text.find(u'\0'));
    // Every character takes at least one byte: no more than N can fit.
    if (text.size() > N) text.resize(isHighSurrogate(text[N - 1]) ? N - 1 : N);
    std::string bytes = encoded(text);
    // The text is encoded afresh after each cut because the encoding can change with what is left.
    // In a 4-byte field, three U+00E9 and a U+0416 take 8 bytes as UTF-8; without the last
    // character the rest fits as three Windows-1252 bytes. Empty text takes no bytes, so the loop
    // ends.
    while (bytes.size() > N) {
        // Both halves of a surrogate pair go together, or half a character would be left at the
        // end.
        const bool pair = text.size() >= 2 && isHighSurrogate(text[text.size() - 2]);
        text.resize(text.size() - (pair ? 2 : 1));
        bytes = encoded(text);
    }
    // Clears what a longer earlier value left behind. Text of exactly N bytes has no 0 after it,
    // which `decoded` allows for.
    field.fill(0);
    std::copy(bytes.begin(), bytes.end(), field.begin());
}

// Adds no terminating 0; a caller that needs one appends it.
std::vector<uint8_t> textBytes(const std::u16string& text) {
    const std::string bytes = encoded(text);
    return {bytes.begin(), bytes.end()};
}

// Takes exactly N bytes or fails, and on failure leaves the field as it was.
template <size_t N> bool readInto(ByteReader& r, std::array<uint8_t, N>& field) {
    const auto b = r.bytes(N);
    if (!b) return false;
    std::copy(b->begin(), b->end(), field.begin());
    return true;
}

bool readSigned(ByteReader& r, int16_t& value) {
    const auto v = r.u16le();
    if (!v) return false;
    // The cast reinterprets the 16 bits as two's complement: 0xFFFF becomes -1.
    value = static_cast<int16_t>(*v);
    return true;
}

} // namespace

// `Format` isn't consulted: whatever the stream holds is read as text up to its first 0.
std::u16string TWAVTagFrame::GetAsText() const {
    return decoded(Stream);
}

void TWAVTagFrame::GetAsList(std::vector<std::u16string>& List) const {
    List = NameValueListEntries(GetAsText());
}

void TWAVTagFrame::SetAsText(const std::u16string& Text) {
    Format = TWAVTagFrameFormat::ffText;
    Stream = textBytes(Text);
    // The terminating 0 is part of the stored stream and counts in its size; reading stops in
    // front of it.
    Stream.push_back(0);
}

void TWAVTagFrame::SetAsList(const std::vector<std::u16string>& List) {
    SetAsText(NameValueListText(List));
}

// `Name` and `Parent` stay, so the frame keeps its place in its tag.
void TWAVTagFrame::Clear() {
    Format = TWAVTagFrameFormat::ffUnknown;
    Stream.clear();
}

// `Parent` isn't copied: the target goes on belonging to its own tag.
void TWAVTagFrame::Assign(const TWAVTagFrame& Source) {
    Name = Source.Name;
    Format = Source.Format;
    Stream = Source.Stream;
}

// Searches by address, so the result holds only until frames are added, removed or reordered. -1
// means there is no parent, or the parent doesn't list this frame.
int TWAVTagFrame::GetIndex() const {
    if (!Parent) return -1;
    for (size_t i = 0; i < Parent->Frames.size(); ++i)
        if (Parent->Frames[i].get() == this) return static_cast<int>(i);
    return -1;
}

// Reads the fixed fields in their stored order, then takes all that follows as coding history.
// `Loaded` is set only after the whole fixed part was there.
bool TBEXT::Read(std::span<const uint8_t> data) {
    Clear();
    ByteReader r(data);
    TAG_BEXT& b = BEXTChunk;
    bool ok = readInto(r, b.Description) && readInto(r, b.Originator) &&
              readInto(r, b.OriginatorReference) && readInto(r, b.OriginationDate) &&
              readInto(r, b.OriginationTime);
    // These two reads run even after an earlier failure; their results count only if `ok` still
    // holds.
    const auto reference = r.u64le();
    const auto version = r.u16le();
    ok = ok && reference && version && readInto(r, b.UMID) && readSigned(r, b.LoudnessValue) &&
         readSigned(r, b.LoudnessRange) && readSigned(r, b.MaxTruePeakLevel) &&
         readSigned(r, b.MaxMomentaryLoudness) && readSigned(r, b.MaxShortTermLoudness) &&
         readInto(r, b.Reserved);
    if (!ok) {
        // Fields read before the data ran out are already in the chunk, so they are cleared again:
        // a failed read leaves no partial content.
        Clear();
        return false;
    }
    b.TimeReference = *reference;
    b.Version = *version;
    const auto rest = r.rest();
    // May be empty. Bytes after a 0 are kept here too, though the text getter stops at it.
    CodingHistoryBytes.assign(rest.begin(), rest.end());
    Loaded = true;
    return true;
}

std::u16string TBEXT::Description() const {
    return decoded(BEXTChunk.Description);
}
std::u16string TBEXT::Originator() const {
    return decoded(BEXTChunk.Originator);
}
std::u16string TBEXT::OriginatorReference() const {
    return decoded(BEXTChunk.OriginatorReference);
}
std::u16string TBEXT::OriginationDate() const {
    return decoded(BEXTChunk.OriginationDate);
}
std::u16string TBEXT::OriginationTime() const {
    return decoded(BEXTChunk.OriginationTime);
}
std::u16string TBEXT::CodingHistory() const {
    return decoded(CodingHistoryBytes);
}

std::u16string TBEXT::UMID() const {
    // Version 0 of the chunk has no UMID, so its bytes aren't shown. `SetUMID` doesn't touch the
    // version: a value set while it is 0 reads back as empty text.
    if (BEXTChunk.Version == 0) return {};
    std::u16string text;
    for (const uint8_t byte : BEXTChunk.UMID) {
        // Two digits and the terminating 0 that snprintf writes.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", byte);
        if (!text.empty()) text += u' ';
        text += static_cast<char16_t>(pair[0]);
        text += static_cast<char16_t>(pair[1]);
    }
    return text;
}

// Like the other setters here, this changes the stored bytes only and leaves `Loaded` alone. Text
// too long for its field is shortened without notice.
void TBEXT::SetDescription(const std::u16string& Text) {
    setField(BEXTChunk.Description, Text);
}
void TBEXT::SetOriginator(const std::u16string& Text) {
    setField(BEXTChunk.Originator, Text);
}
void TBEXT::SetOriginatorReference(const std::u16string& Text) {
    setField(BEXTChunk.OriginatorReference, Text);
}
void TBEXT::SetOriginationDate(const std::u16string& Text) {
    setField(BEXTChunk.OriginationDate, Text);
}
void TBEXT::SetOriginationTime(const std::u16string& Text) {
    setField(BEXTChunk.OriginationTime, Text);
}
// Coding history has no fixed size, so nothing is shortened; only a 0 in the text cuts it.
void TBEXT::SetCodingHistory(const std::u16string& Text) {
    CodingHistoryBytes = textBytes(Text);
}

// Takes hex bytes separated by spaces or tabs, as `UMID` writes them, in either case: "0A ff 7"
// gives 0A FF 07. Missing bytes stay 0, and words beyond the field's size are ignored.
void TBEXT::SetUMID(const std::u16string& Text) {
    BEXTChunk.UMID.fill(0);
    size_t count = 0;
    for (size_t at = 0; at < Text.size() && count < BEXTChunk.UMID.size();) {
        if (Text[at] == u' ' || Text[at] == u'\t') {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < Text.size() && Text[end] != u' ' && Text[end] != u'\t')
            ++end;
        unsigned value = 0;
        // Digits without separators form one word: "0A0B" is too long and counts as a single
        // invalid byte.
        bool valid = end - at <= 2;
        for (size_t i = at; i < end && valid; ++i) {
            const char16_t c = Text[i];
            const int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                              : c >= u'A' && c <= u'F' ? c - u'A' + 10
                              : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                                       : -1;
            valid = digit >= 0;
            // After a bad digit this value is meaningless, but the loop ends and the value is
            // dropped below.
            value = value * 16 + static_cast<unsigned>(digit);
        }
        // An invalid word still takes up its byte, so the later ones keep their positions: "1G 22"
        // gives 00 22.
        BEXTChunk.UMID[count++] = valid ? static_cast<uint8_t>(value) : 0;
        at = end;
    }
}

// Follows the same pattern as `TBEXT::Read`: fixed fields in stored order, the remaining bytes as
// tag text, and everything cleared when the fixed part is incomplete.
bool TCART::Read(std::span<const uint8_t> data) {
    Clear();
    ByteReader r(data);
    TAG_CART& c = CARTChunk;
    bool ok = readInto(r, c.Version) && readInto(r, c.Title) && readInto(r, c.Artist) &&
              readInto(r, c.CutID) && readInto(r, c.ClientID) && readInto(r, c.Category) &&
              readInto(r, c.Classification) && readInto(r, c.OutCue) && readInto(r, c.StartDate) &&
              readInto(r, c.StartTime) && readInto(r, c.EndDate) && readInto(r, c.EndTime) &&
              readInto(r, c.ProducerAppID) && readInto(r, c.ProducerAppVersion) &&
              readInto(r, c.UserDef);
    const auto level = r.u32le();
    ok = ok && level;
    // Usage and value alternate in the data, so each timer is read as a pair before the next.
    // After a failure `ok` stays false and no further timer is filled.
    for (TCART_TIMER& timer : c.PostTimer) {
        const bool usage = ok && readInto(r, timer.Usage);
        const auto value = r.u32le();
        ok = usage && value;
        if (ok) timer.Value = *value;
    }
    // These fields lie behind the timers and can't be read together with the texts above.
    ok = ok && readInto(r, c.Reserved) && readInto(r, c.URL);
    if (!ok) {
        Clear();
        return false;
    }
    c.dwLevelReference = *level;
    const auto rest = r.rest();
    TagTextBytes.assign(rest.begin(), rest.end());
    Loaded = true;
    return true;
}

// The version is a text field in this chunk, unlike the number in `TBEXT`.
std::u16string TCART::Version() const {
    return decoded(CARTChunk.Version);
}
std::u16string TCART::Title() const {
    return decoded(CARTChunk.Title);
}
std::u16string TCART::Artist() const {
    return decoded(CARTChunk.Artist);
}
std::u16string TCART::CutID() const {
    return decoded(CARTChunk.CutID);
}
std::u16string TCART::ClientID() const {
    return decoded(CARTChunk.ClientID);
}
std::u16string TCART::Category() const {
    return decoded(CARTChunk.Category);
}
std::u16string TCART::Classification() const {
    return decoded(CARTChunk.Classification);
}
std::u16string TCART::OutCue() const {
    return decoded(CARTChunk.OutCue);
}
std::u16string TCART::StartDate() const {
    return decoded(CARTChunk.StartDate);
}
std::u16string TCART::StartTime() const {
    return decoded(CARTChunk.StartTime);
}
std::u16string TCART::EndDate() const {
    return decoded(CARTChunk.EndDate);
}
std::u16string TCART::EndTime() const {
    return decoded(CARTChunk.EndTime);
}
std::u16string TCART::ProducerAppID() const {
    return decoded(CARTChunk.ProducerAppID);
}
std::u16string TCART::ProducerAppVersion() const {
    return decoded(CARTChunk.ProducerAppVersion);
}
std::u16string TCART::UserDef() const {
    return decoded(CARTChunk.UserDef);
}
std::u16string TCART::Reserved() const {
    return decoded(CARTChunk.Reserved);
}
std::u16string TCART::URL() const {
    return decoded(CARTChunk.URL);
}
// Ends at the first 0, even if `TagTextBytes` holds more.
std::u16string TCART::TagText() const {
    return decoded(TagTextBytes);
}

// The fixed-size setters share `setField`: text is cut at a 0, shortened by whole characters to
// fit, and the rest of the field is zero-filled.
void TCART::SetVersion(const std::u16string& Text) {
    setField(CARTChunk.Version, Text);
}
void TCART::SetTitle(const std::u16string& Text) {
    setField(CARTChunk.Title, Text);
}
void TCART::SetArtist(const std::u16string& Text) {
    setField(CARTChunk.Artist, Text);
}
void TCART::SetCutID(const std::u16string& Text) {
    setField(CARTChunk.CutID, Text);
}
void TCART::SetClientID(const std::u16string& Text) {
    setField(CARTChunk.ClientID, Text);
}
void TCART::SetCategory(const std::u16string& Text) {
    setField(CARTChunk.Category, Text);
}
void TCART::SetClassification(const std::u16string& Text) {
    setField(CARTChunk.Classification, Text);
}
void TCART::SetOutCue(const std::u16string& Text) {
    setField(CARTChunk.OutCue, Text);
}
void TCART::SetStartDate(const std::u16string& Text) {
    setField(CARTChunk.StartDate, Text);
}
void TCART::SetStartTime(const std::u16string& Text) {
    setField(CARTChunk.StartTime, Text);
}
void TCART::SetEndDate(const std::u16string& Text) {
    setField(CARTChunk.EndDate, Text);
}
void TCART::SetEndTime(const std::u16string& Text) {
    setField(CARTChunk.EndTime, Text);
}
void TCART::SetProducerAppID(const std::u16string& Text) {
    setField(CARTChunk.ProducerAppID, Text);
}
void TCART::SetProducerAppVersion(const std::u16string& Text) {
    setField(CARTChunk.ProducerAppVersion, Text);
}
void TCART::SetUserDef(const std::u16string& Text) {
    setField(CARTChunk.UserDef, Text);
}
void TCART::SetReserved(const std::u16string& Text) {
    setField(CARTChunk.Reserved, Text);
}
void TCART::SetURL(const std::u16string& Text) {
    setField(CARTChunk.URL, Text);
}
// Stored at full length, without a terminating 0.
void TCART::SetTagText(const std::u16string& Text) {
    TagTextBytes = textBytes(Text);
}

void TCART::PostTimer(int Index, const std::u16string& Usage, uint32_t Value) {
    // Indexes count from 0. One out of range is ignored without any sign to the caller; testing it
    // as int catches negatives before the cast would make them huge.
    if (Index < 0 || Index >= static_cast<int>(CARTChunk.PostTimer.size())) return;
    TCART_TIMER& timer = CARTChunk.PostTimer[static_cast<size_t>(Index)];
    setField(timer.Usage, Usage);
    timer.Value = Value;
}

void TCART::ClearPostTimer(int Index) {
    if (Index < 0 || Index >= static_cast<int>(CARTChunk.PostTimer.size())) return;
    // Resets this slot alone; the other timers aren't moved up.
    CARTChunk.PostTimer[static_cast<size_t>(Index)] = TCART_TIMER();
}

void TCART::ClearPostTimer() {
    CARTChunk.PostTimer.fill(TCART_TIMER());
}

TCART_TIMER TCART::PostTimer(int Index) const {
    // The caller gets a copy, so changes need the setter. A bad index gives a default timer, which
    // looks the same as a cleared slot.
    if (Index < 0 || Index >= static_cast<int>(CARTChunk.PostTimer.size())) return {};
    return CARTChunk.PostTimer[static_cast<size_t>(Index)];
}

} // namespace tags
