// The pieces of a WAV tag: INFO items, and the broadcast extension and cart
// chunks read from their fixed parts and the text after them.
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
    bytes =
        bytes.first(static_cast<size_t>(std::find(bytes.begin(), bytes.end(), 0) - bytes.begin()));
    return IsValidUtf8(bytes) ? fromUtf8(bytes) : fromWindows1252(bytes);
}

template <size_t N> bool readInto(ByteReader& r, std::array<uint8_t, N>& field) {
    const auto b = r.bytes(N);
    if (!b) return false;
    std::copy(b->begin(), b->end(), field.begin());
    return true;
}

bool readSigned(ByteReader& r, int16_t& value) {
    const auto v = r.u16le();
    if (!v) return false;
    value = static_cast<int16_t>(*v);
    return true;
}

} // namespace

std::u16string TWAVTagFrame::GetAsText() const {
    return decoded(Stream);
}

void TWAVTagFrame::GetAsList(std::vector<std::u16string>& List) const {
    List.clear();
    const std::u16string text = GetAsText();
    std::vector<std::u16string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(u"\r\n", start);
        if (end == std::u16string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    for (size_t i = 0; i + 1 < lines.size(); i += 2)
        List.push_back(lines[i] + u"=" + lines[i + 1]);
}

void TWAVTagFrame::Clear() {
    Format = TWAVTagFrameFormat::ffUnknown;
    Stream.clear();
}

void TWAVTagFrame::Assign(const TWAVTagFrame& Source) {
    Name = Source.Name;
    Format = Source.Format;
    Stream = Source.Stream;
}

int TWAVTagFrame::GetIndex() const {
    if (!Parent) return -1;
    for (size_t i = 0; i < Parent->Frames.size(); ++i)
        if (Parent->Frames[i].get() == this) return static_cast<int>(i);
    return -1;
}

bool TBEXT::Read(std::span<const uint8_t> data) {
    Clear();
    ByteReader r(data);
    TAG_BEXT& b = BEXTChunk;
    bool ok = readInto(r, b.Description) && readInto(r, b.Originator) &&
              readInto(r, b.OriginatorReference) && readInto(r, b.OriginationDate) &&
              readInto(r, b.OriginationTime);
    const auto reference = r.u64le();
    const auto version = r.u16le();
    ok = ok && reference && version && readInto(r, b.UMID) && readSigned(r, b.LoudnessValue) &&
         readSigned(r, b.LoudnessRange) && readSigned(r, b.MaxTruePeakLevel) &&
         readSigned(r, b.MaxMomentaryLoudness) && readSigned(r, b.MaxShortTermLoudness) &&
         readInto(r, b.Reserved);
    if (!ok) {
        Clear();
        return false;
    }
    b.TimeReference = *reference;
    b.Version = *version;
    const auto rest = r.rest();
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
    if (BEXTChunk.Version == 0) return {};
    std::u16string text;
    for (const uint8_t byte : BEXTChunk.UMID) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", byte);
        if (!text.empty()) text += u' ';
        text += static_cast<char16_t>(pair[0]);
        text += static_cast<char16_t>(pair[1]);
    }
    return text;
}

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
    for (TCART_TIMER& timer : c.PostTimer) {
        const bool usage = ok && readInto(r, timer.Usage);
        const auto value = r.u32le();
        ok = usage && value;
        if (ok) timer.Value = *value;
    }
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
std::u16string TCART::TagText() const {
    return decoded(TagTextBytes);
}

TCART_TIMER TCART::PostTimer(int Index) const {
    if (Index < 0 || Index >= static_cast<int>(CARTChunk.PostTimer.size())) return {};
    return CARTChunk.PostTimer[static_cast<size_t>(Index)];
}

} // namespace tags
