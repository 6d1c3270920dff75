// Reading and writing the contents of ID3v2 frames by their layouts.
#include "id3v2/id3v2_frames.hpp"

#include "id3v2/frame_strings.hpp"
#include "id3v2/id3v2_tag.hpp"
#include "streams/byte_io.hpp"
#include "streams/text_codec.hpp"

namespace tags {

using namespace frame_strings;

namespace {

// The line break goes between values only: one value comes back unchanged, and an empty list gives
// an empty string.
std::u16string joinLines(const std::vector<std::u16string>& lines) {
    std::u16string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += u"\r\n";
        out += lines[i];
    }
    return out;
}

std::string languageBytes(const std::u16string& language) {
    // The language field has a fixed width of 3, and GetUnicodeContent expects the description at
    // offset 4. A language of another length, such as "en" or an empty one, is therefore replaced
    // as a whole and not padded.
    std::string l = toLatin1(language.size() == 3 ? language : u"eng");
    return l;
}

// The encoding byte that leads the frame's data.
std::vector<uint8_t> startData(TextEncoding encoding) {
    // The enum's value is the stored byte itself, and the setters pass the same cast to
    // appendString. Its values must stay equal to the encoding constants in frame_strings.
    return {static_cast<uint8_t>(encoding)};
}

// UTF-16 strings written without their own byte order mark go by the one
// met before them in the frame: this one, ahead of such a run.
void appendByteOrderMark(std::vector<uint8_t>& d, TextEncoding encoding) {
    if (encoding != TextEncoding::Unicode) return;
    d.push_back(0xFF);
    d.push_back(0xFE);
}

} // namespace

// Splits data into strings until it runs out. A final terminator adds no empty string: for 03 41
// 00 42 00 with skip 1, the position goes 1, 3, 5 and the result is "A", "B". Two terminators in a
// row do give an empty string between them. Each read moves the position forward, so the loop
// ends.
std::vector<std::u16string> TID3v2Frames::DecodeStrings(std::span<const uint8_t> data, size_t skip,
                                                        uint8_t encoding) {
    std::vector<std::u16string> out;
    // Lives across the whole loop, so a byte order mark on the first string also governs later
    // ones without a mark. With no mark at all, encoding 1 is read as little-endian.
    bool bigEndian = false;
    for (size_t pos = skip; pos < data.size();)
        out.push_back(readString(data, pos, encoding, bigEndian));
    return out;
}

// --- text frames

std::vector<std::u16string> TID3v2Frames::GetUnicodeTextMultiple(int index) const {
    const TID3v2Frame* f = FrameAt(index);
    if (!f || f->Data().empty()) return {};
    const auto& d = f->Data();
    std::vector<std::u16string> values = DecodeStrings(d, 1, encodingOf(d));
    if (TrimText())
        for (auto& v : values)
            v = trimmed(v);
    return values;
}

std::u16string TID3v2Frames::GetUnicodeText(int index) const {
    const std::u16string text = joinLines(GetUnicodeTextMultiple(index));
    // An empty first or last value leaves a line break at the edge of the joined text, which the
    // trimming of single values came too early to see.
    return TrimText() ? trimmed(text) : text;
}

std::u16string TID3v2Frames::GetUnicodeText(const FrameID& id) const {
    // FrameExists answers with a negative index when the frame is missing, so this relies on
    // FrameAt giving null for one; the result is then an empty text.
    return GetUnicodeText(FrameExists(id));
}

int TID3v2Frames::SetUnicodeText(const FrameID& id, const std::u16string& text) {
    int index = FrameExists(id);
    if (index < 0) index = AddFrame(id);
    SetUnicodeText(index, text);
    return index;
}

bool TID3v2Frames::SetText(int index, const std::u16string& text) {
    TID3v2Frame* f = FrameAt(index);
    if (!f) return false;
    // The encoding byte is fixed at 0 here, and the text is closed with a zero: "Hi" becomes 00 48
    // 69 00.
    std::vector<uint8_t> d{kLatin1};
    appendString(d, text, kLatin1, false);
    f->SetDataBytes(std::move(d));
    return true;
}

bool TID3v2Frames::SetRawText(int index, const std::string& bytes) {
    TID3v2Frame* f = FrameAt(index);
    if (!f) return false;
    // The bytes become the whole frame data, encoding byte included. Passing just "TITLE" would
    // read back as "ITLE": the T is taken as an unknown encoding, which means ISO-8859-1, and is
    // skipped.
    f->SetDataBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    return true;
}

bool TID3v2Frames::SetTextMultiple(int index, const std::vector<std::u16string>& values,
                                   TextEncoding encoding) {
    TID3v2Frame* f = FrameAt(index);
    if (!f) return false;
    const uint8_t e = static_cast<uint8_t>(encoding);
    std::vector<uint8_t> d = startData(encoding);
    // One mark serves all values, since the reader carries the byte order along. "A" and "B" in
    // UTF-16 become 01, FF FE, 41 00 00 00, 42 00 00 00. A mark is no string of its own, so it
    // adds no value when read.
    appendByteOrderMark(d, encoding);
    for (const auto& v : values)
        appendString(d, v, e, false);
    f->SetDataBytes(std::move(d));
    return true;
}

// --- language-tagged content: encoding, language (3), description, text

std::optional<TID3v2Comment> TID3v2Frames::GetUnicodeContent(int index) const {
    const TID3v2Frame* f = FrameAt(index);
    // The encoding byte and the language take 4 bytes, so anything shorter has no readable
    // content. Exactly 4 bytes give an empty description and text.
    if (!f || f->Data().size() < 4) return std::nullopt;
    const auto& d = f->Data();
    const uint8_t encoding = encodingOf(d);
    TID3v2Comment c;
    // Zero bytes in the language field are dropped, so Language can come back shorter than 3
    // characters; SetContent would then store "eng" in its place.
    for (size_t i = 1; i < 4; ++i)
        if (d[i]) c.Language += static_cast<char16_t>(d[i]);
    size_t pos = 4;
    bool bigEndian = false;
    c.Description = readString(d, pos, encoding, bigEndian);
    // Data that ends with the description counts as an empty text, not as a failure. The byte
    // order found in the description still applies when the text has no mark.
    c.Text = pos < d.size() ? readString(d, pos, encoding, bigEndian) : std::u16string();
    // Only the text is trimmed. The description stays as stored, because
    // FindUnicodeCommentByDescription compares it exactly.
    if (TrimText()) c.Text = trimmed(c.Text);
    return c;
}

bool TID3v2Frames::SetContent(int index, const TID3v2Comment& content, TextEncoding encoding) {
    TID3v2Frame* f = FrameAt(index);
    if (!f) return false;
    const uint8_t e = static_cast<uint8_t>(encoding);
    std::vector<uint8_t> d = startData(encoding);
    const std::string l = languageBytes(content.Language);
    d.insert(d.end(), l.begin(), l.end());
    // Each string with its own byte order mark (UTF-8 has none).
    appendString(d, content.Description, e, true);
    appendString(d, content.Text, e, true);
    f->SetDataBytes(std::move(d));
    return true;
}

std::optional<TID3v2Comment> TID3v2Frames::GetUnicodeComment(const FrameID& id) const {
    return GetUnicodeContent(FrameExists(id));
}

// The first COMM frame with exactly this description wins, whatever its language. Frames too short
// to hold content are passed over. The TXXX and WXXX searches use sameText instead of an exact
// comparison.
int TID3v2Frames::FindUnicodeCommentByDescription(const std::u16string& description) const {
    for (int i = 0; i < FrameCount(); ++i) {
        if (!FrameIDIs(Frames[static_cast<size_t>(i)]->ID, "COMM")) continue;
        const auto c = GetUnicodeContent(i);
        if (c && c->Description == description) return i;
    }
    return -1;
}

int TID3v2Frames::SetUnicodeCommentByDescription(const std::u16string& description,
                                                 const std::u16string& language,
                                                 const std::u16string& text) {
    // The language takes no part in the search, so a comment with the same description in another
    // language is overwritten, language included.
    int index = FindUnicodeCommentByDescription(description);
    if (index < 0) index = AddFrame("COMM");
    SetUnicodeContent(index, {language, description, text});
    return index;
}

std::optional<TID3v2Comment> TID3v2Frames::GetUnicodeLyrics() const {
    return GetUnicodeContent(FrameExists(MakeFrameID("USLT")));
}

int TID3v2Frames::SetUnicodeLyrics(const std::u16string& language,
                                   const std::u16string& description, const std::u16string& text) {
    // The search goes by frame ID alone: an existing USLT frame is replaced even when its language
    // and description differ from the new ones.
    int index = FrameExists(MakeFrameID("USLT"));
    if (index < 0) index = AddFrame("USLT");
    SetUnicodeContent(index, {language, description, text});
    return index;
}

// --- user-defined text: encoding, description, values

bool TID3v2Frames::GetUnicodeUserDefinedTextInformationMultiple(
    int index, std::u16string& description, std::vector<std::u16string>& values) const {
    const TID3v2Frame* f = FrameAt(index);
    // Both results are emptied before the first check, so a caller that reuses its variables never
    // sees old values after false.
    values.clear();
    description.clear();
    if (!f || f->Data().empty()) return false;
    const auto& d = f->Data();
    const uint8_t encoding = encodingOf(d);
    size_t pos = 1;
    bool bigEndian = false;
    description = readString(d, pos, encoding, bigEndian);
    // Whatever follows the description is a value, up to the end of the data. A frame holding only
    // a description succeeds with no values.
    while (pos < d.size()) {
        std::u16string v = readString(d, pos, encoding, bigEndian);
        values.push_back(TrimText() ? trimmed(v) : v);
    }
    return true;
}

int TID3v2Frames::FindTXXXByDescription(const std::u16string& description) const {
    for (int i = 0; i < FrameCount(); ++i) {
        if (!FrameIDIs(Frames[static_cast<size_t>(i)]->ID, "TXXX")) continue;
        std::u16string d;
        std::vector<std::u16string> values;
        if (GetUnicodeUserDefinedTextInformationMultiple(i, d, values) && sameText(d, description))
            return i;
    }
    return -1;
}

bool TID3v2Frames::SetUserDefinedTextInformationMultiple(int index,
                                                         const std::u16string& description,
                                                         const std::vector<std::u16string>& values,
                                                         TextEncoding encoding) {
    TID3v2Frame* f = FrameAt(index);
    if (!f) return false;
    const uint8_t e = static_cast<uint8_t>(encoding);
    std::vector<uint8_t> d = startData(encoding);
    appendString(d, description, e, true);
    // The description brings its own mark and terminator, and this second mark covers the run of
    // values. Description "K" with values "A" and "B" in UTF-16 becomes 01, FF FE 4B 00 00 00, FF
    // FE 41 00 00 00, 42 00 00 00.
    appendByteOrderMark(d, encoding);
    for (const auto& v : values)
        appendString(d, v, e, false);
    f->SetDataBytes(std::move(d));
    return true;
}

int TID3v2Frames::SetTXXXByDescriptionMultiple(const std::u16string& description,
                                               const std::vector<std::u16string>& values,
                                               TextEncoding encoding) {
    int index = FindTXXXByDescription(description);
    if (index < 0) index = AddFrame("TXXX");
    SetUserDefinedTextInformationMultiple(index, description, values, encoding);
    return index;
}

// --- URLs

std::u16string TID3v2Frames::GetURL(int index) const {
    const TID3v2Frame* f = FrameAt(index);
    if (!f) return {};
    // Plain URL frames have no encoding byte, so reading starts at 0, not at 1 as in text frames.
    // Bytes behind the first zero are ignored.
    size_t pos = 0;
    bool bigEndian = false;
    const std::u16string url = readString(f->Data(), pos, kLatin1, bigEndian);
    return TrimText() ? trimmed(url) : url;
}

bool TID3v2Frames::SetURL(int index, const std::u16string& url) {
    TID3v2Frame* f = FrameAt(index);
    if (!f) return false;
    std::vector<uint8_t> d;
    // Written without a terminator: the end of the frame closes the URL, and an empty URL gives
    // empty data.
    appendString(d, url, kLatin1, false, false);
    f->SetDataBytes(std::move(d));
    return true;
}

bool TID3v2Frames::GetUnicodeUserDefinedURLLink(int index, std::u16string& description,
                                                std::u16string& url) const {
    const TID3v2Frame* f = FrameAt(index);
    description.clear();
    url.clear();
    if (!f || f->Data().empty()) return false;
    const auto& d = f->Data();
    const uint8_t encoding = encodingOf(d);
    size_t pos = 1;
    bool bigEndian = false;
    description = readString(d, pos, encoding, bigEndian);
    // The frame's encoding covers the description only: after a UTF-16 description the URL is
    // still read as single bytes. Encoding 3 is the exception, matching what SetUserDefinedURLLink
    // writes. Data that ends with the description gives an empty URL and still succeeds.
    url = readString(d, pos, encoding == kUtf8 ? kUtf8 : kLatin1, bigEndian);
    return true;
}

int TID3v2Frames::FindUnicodeUserDefinedURLLinkByDescription(
    const std::u16string& description) const {
    for (int i = 0; i < FrameCount(); ++i) {
        if (!FrameIDIs(Frames[static_cast<size_t>(i)]->ID, "WXXX")) continue;
        std::u16string d, url;
        if (GetUnicodeUserDefinedURLLink(i, d, url) && sameText(d, description)) return i;
    }
    return -1;
}

bool TID3v2Frames::SetUserDefinedURLLink(int index, const std::u16string& description,
                                         const std::u16string& url, TextEncoding encoding) {
    TID3v2Frame* f = FrameAt(index);
    if (!f) return false;
    const uint8_t e = static_cast<uint8_t>(encoding);
    std::vector<uint8_t> d = startData(encoding);
    appendString(d, description, e, true);
    // An ISO-8859-1 URL runs to the end of the frame; the UTF-8 one is
    // written with its terminator, as the UTF-8 strings before it are.
    if (encoding == TextEncoding::UTF8)
        appendString(d, url, kUtf8, false);
    else
        appendString(d, url, kLatin1, false, false);
    f->SetDataBytes(std::move(d));
    return true;
}

int TID3v2Frames::SetUserDefinedURLLinkByDescription(const std::u16string& description,
                                                     const std::u16string& url,
                                                     TextEncoding encoding) {
    int index = FindUnicodeUserDefinedURLLinkByDescription(description);
    if (index < 0) index = AddFrame("WXXX");
    SetUserDefinedURLLink(index, description, url, encoding);
    return index;
}

// --- involved people and musician credits

std::vector<std::pair<std::u16string, std::u16string>>
TID3v2Frames::GetUnicodeListFrame(int index) const {
    const TID3v2Frame* f = FrameAt(index);
    std::vector<std::pair<std::u16string, std::u16string>> list;
    if (!f || f->Data().empty()) return list;
    const auto& d = f->Data();
    const std::vector<std::u16string> strings = DecodeStrings(d, 1, encodingOf(d));
    // Strings pair up as role and name; an odd one at the end has no partner and is dropped, so
    // five strings give two pairs.
    for (size_t i = 0; i + 1 < strings.size(); i += 2)
        list.emplace_back(strings[i], strings[i + 1]);
    return list;
}

std::u16string TID3v2Frames::GetUnicodeListFrameText(int index) const {
    std::u16string text;
    // Each pair ends with a line break, the last one too, unlike the text of GetUnicodeText. An
    // equals sign inside a role is not escaped, so the result can't always be split back.
    for (const auto& [role, name] : GetUnicodeListFrame(index))
        text += role + u"=" + name + u"\r\n";
    return text;
}

bool TID3v2Frames::SetListFrame(int index,
                                const std::vector<std::pair<std::u16string, std::u16string>>& list,
                                TextEncoding encoding) {
    TID3v2Frame* f = FrameAt(index);
    if (!f) return false;
    const uint8_t e = static_cast<uint8_t>(encoding);
    std::vector<uint8_t> d = startData(encoding);
    // One mark in front of the first role covers every role and name after it.
    appendByteOrderMark(d, encoding);
    for (const auto& [role, name] : list) {
        appendString(d, role, e, false);
        appendString(d, name, e, false);
    }
    f->SetDataBytes(std::move(d));
    return true;
}

// --- pictures: encoding, MIME type, picture type, description, bytes

std::optional<TID3v2Picture> TID3v2Frames::GetUnicodeCoverPictureInfo(int index) const {
    const TID3v2Frame* f = FrameAt(index);
    if (!f || f->Data().size() < 2) return std::nullopt;
    const auto& d = f->Data();
    const uint8_t encoding = encodingOf(d);
    TID3v2Picture p;
    size_t pos = 1;
    bool bigEndian = false;
    // The MIME type is single-byte text whatever the encoding byte says; that encoding applies to
    // the description alone.
    p.MIMEType = readString(d, pos, kLatin1, bigEndian);
    // The picture type byte must follow the MIME type. Data that ends before it is no picture,
    // while data that ends after it gives an empty description and no picture bytes.
    if (pos >= d.size()) return std::nullopt;
    p.PictureType = d[pos++];
    p.Description = readString(d, pos, encoding, bigEndian);
    // The picture has no length field or terminator of its own: everything behind the description
    // belongs to it.
    p.Bytes = std::span<const uint8_t>(d).subspan(std::min(pos, d.size()));
    return p;
}

bool TID3v2Frames::SetUnicodeCoverPictureFromStream(int index, const std::u16string& description,
                                                    TStream& picture,
                                                    const std::u16string& mimeType,
                                                    uint8_t pictureType) {
    TID3v2Frame* f = FrameAt(index);
    if (!f) return false;
    const TAPICTextEncoding e = PictureTextEncoding();
    // The stored encoding byte has to agree with the branch below that writes the description, or
    // the reader would look for the wrong kind of terminator and start the picture at the wrong
    // byte.
    const uint8_t encoding = e == ateUnicode ? kUtf16 : e == ateUTF8 ? kUtf8 : kLatin1;
    std::vector<uint8_t> d{encoding};
    const std::string mime = toWindows1252(mimeType);
    d.insert(d.end(), mime.begin(), mime.end());
    d.push_back(0);
    d.push_back(pictureType);
    if (e == ateANSI) {
        const std::string desc = toWindows1252(description);
        d.insert(d.end(), desc.begin(), desc.end());
        d.push_back(0);
    } else {
        appendString(d, description, encoding, true);
    }
    // The picture is taken from the start of the stream, wherever its position was. The frame gets
    // its new data only after the whole picture has been read, so a failed seek or a short read
    // leaves the old content in place.
    const int64_t size = picture.GetSize();
    if (size < 0 || !picture.SeekTo(0)) return false;
    // Remembers where the fields end, so the picture is read straight in behind them without a
    // second buffer.
    const size_t at = d.size();
    d.resize(at + static_cast<size_t>(size));
    if (!picture.ReadExact(d.data() + at, static_cast<size_t>(size))) return false;
    f->SetDataBytes(std::move(d));
    return true;
}

// --- counters and ratings

namespace {
// A big-endian counter of at least 4 bytes; more than 8 can't be held.
std::optional<uint64_t> counter(std::span<const uint8_t> bytes) {
    // For example, 00 00 01 00 is 256, while three bytes are refused.
    if (bytes.size() < 4) return std::nullopt;
    return ByteReader(bytes).uNbe(bytes.size());
}
} // namespace

std::optional<uint64_t> TID3v2Frames::GetPlayCount(int index) const {
    const TID3v2Frame* f = FrameAt(index);
    return f ? counter(f->Data()) : std::nullopt;
}

bool TID3v2Frames::SetPlayCount(int index, uint32_t count) {
    TID3v2Frame* f = FrameAt(index);
    if (!f) return false;
    ByteWriter w;
    // Stored in 4 bytes, even when the counter replaced here was wider.
    w.u32be(count);
    f->SetDataBytes(w.take());
    return true;
}

std::optional<TID3v2Frames::TPopularimeter> TID3v2Frames::GetPopularimeter(int index) const {
    const TID3v2Frame* f = FrameAt(index);
    if (!f) return std::nullopt;
    const auto& d = f->Data();
    TPopularimeter p;
    size_t pos = 0;
    bool bigEndian = false;
    p.Email = readString(d, pos, kLatin1, bigEndian);
    // The address alone is not enough: without a rating byte behind its terminator there is no
    // result.
    if (pos >= d.size()) return std::nullopt;
    p.Rating = d[pos++];
    // The counter may be absent. One whose length counter() refuses, such as 3 bytes, becomes 0
    // and does not cost the caller the address and rating.
    if (pos < d.size()) p.Counter = counter(std::span<const uint8_t>(d).subspan(pos)).value_or(0);
    return p;
}

bool TID3v2Frames::SetPopularimeter(int index, const TPopularimeter& value) {
    TID3v2Frame* f = FrameAt(index);
    if (!f) return false;
    std::vector<uint8_t> d;
    appendString(d, value.Email, kLatin1, false);
    d.push_back(value.Rating);
    ByteWriter w;
    // Clamped before narrowing: a count of 4294967296 is stored as FF FF FF FF, where the bare
    // cast would make it 0.
    w.u32be(static_cast<uint32_t>(std::min<uint64_t>(value.Counter, 0xFFFFFFFF)));
    d.insert(d.end(), w.data().begin(), w.data().end());
    f->SetDataBytes(std::move(d));
    return true;
}

} // namespace tags
