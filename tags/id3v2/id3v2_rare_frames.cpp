// The less common ID3v2 frames: unique file identifiers, general objects,
// ownership, terms of use, audio encryption, private XMP and iXML documents,
// time stamps and the length frame.
#include "id3v2/frame_strings.hpp"
#include "id3v2/id3v2_chapters.hpp"
#include "id3v2/id3v2_frames.hpp"
#include "streams/byte_io.hpp"
#include "streams/text_codec.hpp"

#include <cstdio>
#include <cstring>

namespace tags {

using namespace frame_strings;

namespace {

// The shared string readers and writers, in the shapes these frames use.
std::u16string latin1At(const std::vector<uint8_t>& d, size_t& pos) {
    bool bigEndian = false;
    // readString wants a byte-order flag, which means nothing for one-byte text, so a throwaway is
    // passed. What counts is `pos`: the callers below take the next field from wherever it is
    // left, so it has to end up past the string and its terminator.
    return readString(d, pos, kLatin1, bigEndian);
}

std::u16string encodedAt(const std::vector<uint8_t>& d, size_t& pos, uint8_t encoding) {
    // The flag starts afresh for each string, so a byte order found in one field is not carried
    // over to the next.
    bool bigEndian = false;
    return readString(d, pos, encoding, bigEndian);
}

// Pass `terminate` as false for fixed-width fields such as the date and the language code. Their
// getters take a set number of bytes, and an extra zero would shift whatever follows.
void appendLatin1(std::vector<uint8_t>& d, const std::u16string& s, bool terminate = true) {
    appendString(d, s, kLatin1, false, terminate);
}

// Setters that use this put kUtf16 in the frame's first byte, because the getters choose the
// decoding from that byte.
void appendUtf16(std::vector<uint8_t>& d, const std::u16string& s) {
    appendString(d, s, kUtf16, true);
}

} // namespace

// This frame has no encoding byte, so reading starts at offset 0. Everything after the owner is
// the identifier, returned at whatever length it has; the 64-byte limit applies only when writing.
std::optional<TID3v2Frames::TUFID> TID3v2Frames::GetUFID(int index) const {
    const TID3v2Frame* f = FrameAt(index);
    if (!f) return std::nullopt;
    const auto& d = f->Data();
    TUFID u;
    size_t pos = 0;
    u.Owner = latin1At(d, pos);
    u.Identifier.assign(d.begin() + static_cast<ptrdiff_t>(pos), d.end());
    return u;
}

int TID3v2Frames::FindUFIDByOwnerIdentifier(const std::u16string& owner) const {
    // Owners are compared exactly, including case, and the first match in list order wins.
    for (int i = 0; i < FrameCount(); ++i)
        if (FrameIDText(Frames[static_cast<size_t>(i)]->ID) == "UFID")
            if (const auto u = GetUFID(i); u && u->Owner == owner) return i;
    return -1;
}

bool TID3v2Frames::SetUFID(int index, const TUFID& value) {
    TID3v2Frame* f = FrameAt(index);
    // Both checks come before the frame is touched, so a refusal leaves its data as it was. An
    // identifier of 64 bytes passes, one of 65 does not.
    if (!f || value.Identifier.size() > 64) return false; // the standard's limit
    std::vector<uint8_t> d;
    appendLatin1(d, value.Owner);
    d.insert(d.end(), value.Identifier.begin(), value.Identifier.end());
    f->SetDataBytes(std::move(d));
    return true;
}

int TID3v2Frames::SetUFIDByOwnerIdentifier(const std::u16string& owner,
                                           std::span<const uint8_t> identifier) {
    // An existing frame of this owner is overwritten rather than joined by a second one. The
    // result is the frame's index, or -1 when SetUFID refuses the value.
    int index = FindUFIDByOwnerIdentifier(owner);
    if (index < 0) index = AddFrame("UFID");
    return SetUFID(index, {owner, std::vector<uint8_t>(identifier.begin(), identifier.end())})
               ? index
               : -1;
}

std::optional<TID3v2Frames::TGEOB> TID3v2Frames::GetGEOB(int index) const {
    const TID3v2Frame* f = FrameAt(index);
    // The encoding byte at offset 0 must exist, since the strings start right after it.
    if (!f || f->Data().empty()) return std::nullopt;
    const auto& d = f->Data();
    const uint8_t e = encodingOf(d);
    TGEOB g;
    size_t pos = 1;
    // The MIME type is read as Latin-1 whatever the encoding byte says; that byte governs only the
    // file name and the description.
    g.MIMEType = latin1At(d, pos);
    g.FileName = encodedAt(d, pos, e);
    g.Description = encodedAt(d, pos, e);
    g.Object.assign(d.begin() + static_cast<ptrdiff_t>(pos), d.end());
    return g;
}

bool TID3v2Frames::SetGEOB(int index, const TGEOB& value) {
    TID3v2Frame* f = FrameAt(index);
    if (!f) return false;
    // The fields must go out in the order GetGEOB reads them. The object comes last because it has
    // no length of its own and simply runs to the end of the frame.
    std::vector<uint8_t> d{kUtf16};
    appendLatin1(d, value.MIMEType);
    appendUtf16(d, value.FileName);
    appendUtf16(d, value.Description);
    d.insert(d.end(), value.Object.begin(), value.Object.end());
    f->SetDataBytes(std::move(d));
    return true;
}

std::optional<TID3v2Frames::TOWNE> TID3v2Frames::GetOWNE(int index) const {
    const TID3v2Frame* f = FrameAt(index);
    // Ten bytes is the least a frame can hold: one for the encoding, one for the terminator of an
    // empty price and eight for the date.
    if (!f || f->Data().size() < 10) return std::nullopt;
    const auto& d = f->Data();
    TOWNE o;
    size_t pos = 1;
    o.PricePaid = latin1At(d, pos);
    // The price has no fixed length, so the first check is not enough. In a 12-byte frame with the
    // price "EUR5", `pos` is 1 + 4 + 1 = 6 and the date would end at 14, so the frame is rejected
    // before subspan reaches past the data.
    if (pos + 8 > d.size()) return std::nullopt;
    o.DateOfPurchase = fromLatin1(std::span<const uint8_t>(d).subspan(pos, 8));
    // The date has no terminator to step over, so the position is moved by hand.
    pos += 8;
    o.Seller = encodedAt(d, pos, encodingOf(d));
    return o;
}

bool TID3v2Frames::SetOWNE(int index, const TOWNE& value) {
    TID3v2Frame* f = FrameAt(index);
    // GetOWNE takes exactly eight bytes for the date, so another length would misplace the seller.
    // Only the length is checked, not that the characters are digits.
    if (!f || value.DateOfPurchase.size() != 8) return false;
    std::vector<uint8_t> d{kUtf16};
    appendLatin1(d, value.PricePaid);
    appendLatin1(d, value.DateOfPurchase, false);
    appendUtf16(d, value.Seller);
    f->SetDataBytes(std::move(d));
    return true;
}

std::optional<TID3v2Frames::TUSER> TID3v2Frames::GetUSER(int index) const {
    const TID3v2Frame* f = FrameAt(index);
    // One encoding byte and three language bytes have to be there; the text begins at offset 4.
    if (!f || f->Data().size() < 4) return std::nullopt;
    const auto& d = f->Data();
    TUSER u;
    u.Language = fromLatin1(std::span<const uint8_t>(d).subspan(1, 3));
    size_t pos = 4;
    u.Text = encodedAt(d, pos, encodingOf(d));
    return u;
}

bool TID3v2Frames::SetUSER(int index, const TUSER& value) {
    TID3v2Frame* f = FrameAt(index);
    if (!f) return false;
    std::vector<uint8_t> d{kUtf16};
    // A language that is not three characters long is replaced by "eng", which keeps the text at
    // offset 4 where GetUSER looks for it.
    appendLatin1(d, value.Language.size() == 3 ? value.Language : u"eng", false);
    appendUtf16(d, value.Text);
    f->SetDataBytes(std::move(d));
    return true;
}

std::optional<TID3v2Frames::TAENC> TID3v2Frames::GetAENC(int index) const {
    const TID3v2Frame* f = FrameAt(index);
    if (!f) return std::nullopt;
    const auto& d = f->Data();
    TAENC a;
    size_t pos = 0;
    a.Owner = latin1At(d, pos);
    ByteReader r(std::span<const uint8_t>(d).subspan(pos));
    // The two declarators are evaluated left to right, so the start is read before the length.
    // Either is empty when the data runs out, and then the whole frame is given up.
    const auto start = r.u16be(), length = r.u16be();
    if (!start || !length) return std::nullopt;
    a.PreviewStart = *start;
    a.PreviewLength = *length;
    const auto rest = r.rest();
    a.EncryptionInfo.assign(rest.begin(), rest.end());
    return a;
}

bool TID3v2Frames::SetAENC(int index, const TAENC& value) {
    TID3v2Frame* f = FrameAt(index);
    if (!f) return false;
    std::vector<uint8_t> d;
    appendLatin1(d, value.Owner);
    // Owner and numbers are built separately and then joined. The numbers are big-endian: a
    // PreviewStart of 300 becomes the bytes 01 2C.
    ByteWriter w;
    w.u16be(value.PreviewStart).u16be(value.PreviewLength).bytes(value.EncryptionInfo);
    d.insert(d.end(), w.data().begin(), w.data().end());
    f->SetDataBytes(std::move(d));
    return true;
}

namespace {

// The document of the private frame `owner`, or its index for writing.
int privateFrame(const TID3v2Frames& frames, const char* owner) {
    const size_t n = std::strlen(owner);
    for (int i = 0; i < frames.FrameCount(); ++i) {
        const TID3v2Frame& f = *frames.Frames[static_cast<size_t>(i)];
        // The size test must come first, as it guarantees that the byte at index `n` exists.
        // Requiring a zero there makes the whole owner match, so "XMP" does not find a frame owned
        // by "XMPP".
        if (FrameIDText(f.ID) == "PRIV" && f.Data().size() > n &&
            std::memcmp(f.Data().data(), owner, n) == 0 && f.Data()[n] == 0)
            return i;
    }
    return -1;
}

std::optional<std::string> privateDocument(const TID3v2Frames& frames, const char* owner) {
    const int i = privateFrame(frames, owner);
    if (i < 0) return std::nullopt;
    const auto& d = frames.Frames[static_cast<size_t>(i)]->Data();
    // The extra 1 skips the owner's terminator. A frame that holds nothing after it gives an empty
    // string, which differs from the nullopt for no such frame.
    return std::string(d.begin() + static_cast<ptrdiff_t>(std::strlen(owner) + 1), d.end());
}

int setPrivateDocument(TID3v2Frames& frames, const char* owner, const std::string& document) {
    int i = privateFrame(frames, owner);
    if (i < 0) i = frames.AddFrame("PRIV");
    // Copying strlen + 1 bytes brings the literal's own zero along as the terminator that
    // privateFrame looks for. The document's bytes follow unconverted.
    std::vector<uint8_t> d(owner, owner + std::strlen(owner) + 1);
    d.insert(d.end(), document.begin(), document.end());
    frames.Frames[static_cast<size_t>(i)]->SetDataBytes(std::move(d));
    return i;
}

} // namespace

std::optional<std::string> TID3v2Frames::GetXMP() const {
    return privateDocument(*this, "XMP");
}
int TID3v2Frames::SetXMP(const std::string& document) {
    return setPrivateDocument(*this, "XMP", document);
}
std::optional<std::string> TID3v2Frames::GetiXML() const {
    return privateDocument(*this, "iXML");
}
int TID3v2Frames::SetiXML(const std::string& document) {
    return setPrivateDocument(*this, "iXML", document);
}

std::optional<TID3v2Frames::TTimeStamp> TID3v2Frames::GetTime(int index) const {
    const std::u16string text = GetUnicodeText(index);
    TTimeStamp t;
    const std::string s = toLatin1(text);
    // sscanf stops at the first mismatch, so `n` tells how many leading fields were read.
    // "2004-05" gives 2, and "20040506" gives 1 because the year takes four digits and no dash
    // follows. Empty text gives a negative result, caught by the `n < 1` test.
    const int n = std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &t.Year, &t.Month, &t.Day,
                              &t.Hour, &t.Minute, &t.Second);
    if (n < 1 || t.Year < 0) return std::nullopt;
    // Parts that were not read are 0 for month and day but -1 for the time, because 0 is a real
    // hour, minute or second.
    if (n < 2) t.Month = 0;
    if (n < 3) t.Day = 0;
    if (n < 4) t.Hour = -1;
    if (n < 5) t.Minute = -1;
    if (n < 6) t.Second = -1;
    return t;
}

bool TID3v2Frames::SetTime(int index, const TTimeStamp& t) {
    if (t.Year < 0 || t.Year > 9999) return false;
    char text[32];
    int n = std::snprintf(text, sizeof text, "%04d", t.Year);
    // The remainders hold each part to two digits, so the longest text is 19 characters and a
    // zero, well inside the buffer, and `n` stays a valid offset. Year 2004 with month 5 and no
    // day or time gives "2004-05".
    if (t.Month > 0) n += std::snprintf(text + n, sizeof text - size_t(n), "-%02d", t.Month % 100);
    if (t.Month > 0 && t.Day > 0)
        n += std::snprintf(text + n, sizeof text - size_t(n), "-%02d", t.Day % 100);
    if (t.Day > 0 && t.Hour >= 0)
        n += std::snprintf(text + n, sizeof text - size_t(n), "T%02d", t.Hour % 100);
    if (t.Hour >= 0 && t.Minute >= 0)
        n += std::snprintf(text + n, sizeof text - size_t(n), ":%02d", t.Minute % 100);
    if (t.Minute >= 0 && t.Second >= 0)
        std::snprintf(text + n, sizeof text - size_t(n), ":%02d", t.Second % 100);
    return SetText(index, u16(text));
}

int TID3v2Frames::SetTLEN(uint64_t milliseconds) {
    // The number is stored as decimal text, so 215000 becomes "215000". The temporary string lives
    // until the full expression ends, which keeps c_str() valid for the call.
    return SetUnicodeText(MakeFrameID("TLEN"), u16(std::to_string(milliseconds).c_str()));
}

std::vector<uint8_t> TID3v2Frames::GetBytes(int index) const {
    // Returns a copy, so changing it does not affect the frame. A bad index and an empty frame
    // both give an empty vector.
    const TID3v2Frame* f = FrameAt(index);
    return f ? f->Data() : std::vector<uint8_t>();
}

int TID3v2Frames::FindChapterElementID(const std::u16string& elementID) const {
    for (int i = 0; i < FrameCount(); ++i) {
        const TID3v2Frame* f = Frames[static_cast<size_t>(i)].get();
        // The class is tested rather than the identifier, because ElementID is a member of the
        // chapter classes and not of the base frame. Both kinds share one search, so the earliest
        // match in the list wins, be it CHAP or CTOC.
        if (const auto* c = dynamic_cast<const TID3v2FrameCHAP*>(f); c && c->ElementID == elementID)
            return i;
        if (const auto* c = dynamic_cast<const TID3v2FrameCTOC*>(f); c && c->ElementID == elementID)
            return i;
    }
    return -1;
}

} // namespace tags
