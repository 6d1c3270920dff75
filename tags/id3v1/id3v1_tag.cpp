#include "id3v1_tag.hpp"
#include "utf.hpp"

#include "genres.hpp"
#include "streams/file_rewrite.hpp"
#include "streams/text_codec.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace tags {

namespace {

using TagBytes = std::array<uint8_t, TID3v1Tag::kTagSize>;

// Where each text sits inside the 128 bytes.
struct FieldPlace {
    size_t offset;
    size_t size;
};
constexpr FieldPlace kTitle{3, 30};
constexpr FieldPlace kArtist{33, 30};
constexpr FieldPlace kAlbum{63, 30};
constexpr FieldPlace kYear{93, 4};
constexpr FieldPlace kComment{97, 30};
// ID3v1.1 takes the comment's last two bytes: a zero, then the track number.
constexpr size_t kTrackMarker = 125;
constexpr size_t kTrackNumber = 126;
constexpr size_t kGenreByte = 127;
constexpr std::string_view kTagId = "TAG";

constexpr uint8_t kOtherGenre = 12;
constexpr uint8_t kNoGenre = 255;

// Lyrics3 v2: "LYRICSBEGIN", fields of name + 5-digit size + value, then a
// 6-digit size of everything from "LYRICSBEGIN" on and "LYRICS200".
constexpr std::string_view kLyricsBegin = "LYRICSBEGIN";
constexpr std::string_view kLyricsEnd = "LYRICS200";
constexpr size_t kBlockSizeDigits = 6;
constexpr size_t kLyricsFooter = kBlockSizeDigits + 9; // size digits + "LYRICS200"
constexpr size_t kFieldNameSize = 3;
constexpr size_t kFieldSizeDigits = 5;
constexpr size_t kMaxFieldValue = 99999;
constexpr uint32_t kMaxBlockSize = 999999;
constexpr std::string_view kIndicatorField = "IND";
constexpr std::string_view kLyricsField = "LYR";

bool startsWith(std::span<const uint8_t> bytes, std::string_view text) {
    return bytes.size() >= text.size() && std::memcmp(bytes.data(), text.data(), text.size()) == 0;
}

// A run of ASCII digits as a number; nothing when any byte is not a digit.
std::optional<uint32_t> parseDigits(std::span<const uint8_t> digits) {
    if (digits.empty()) return std::nullopt;
    uint32_t value = 0;
    for (uint8_t d : digits) {
        if (d < '0' || d > '9') return std::nullopt;
        value = value * 10 + (d - '0'); // at most six digits: can't overflow
    }
    return value;
}

void appendDigits(std::vector<uint8_t>& out, uint32_t value, size_t width) {
    const size_t end = out.size() + width;
    out.resize(end);
    for (size_t i = end; i-- > end - width; value /= 10)
        out[i] = static_cast<uint8_t>('0' + value % 10);
}

void appendText(std::vector<uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

bool isFieldName(std::string_view name) {
    if (name.size() != kFieldNameSize) return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

std::u16string decodeText(std::span<const uint8_t> bytes, bool ansi) {
    return ansi ? fromWindows1252(bytes) : fromLatin1(bytes);
}

std::string encodeText(const std::u16string& text, bool ansi) {
    return ansi ? toWindows1252(text) : toLatin1(text);
}

// A text field: its bytes up to the first zero.
std::u16string readField(const TagBytes& tag, FieldPlace place, bool ansi) {
    const auto field = std::span<const uint8_t>(tag).subspan(place.offset, place.size);
    size_t length = 0;
    while (length < field.size() && field[length] != 0)
        ++length;
    return decodeText(field.first(length), ansi);
}

void writeField(TagBytes& tag, FieldPlace place, const std::u16string& text, bool ansi) {
    const std::string bytes = encodeText(text, ansi);
    std::memcpy(tag.data() + place.offset, bytes.data(), std::min(bytes.size(), place.size));
}

std::u16string genreName(uint8_t number, bool unknownAsOther) {
    if (number < kID3v1GenreCount) return ID3v1GenreName(number);
    if (unknownAsOther) return ID3v1GenreName(kOtherGenre);
    if (number == kNoGenre) return {};
    return u16(std::to_string(number).c_str());
}

uint8_t genreNumber(const std::u16string& genre) {
    bool numeric = !genre.empty();
    for (char16_t c : genre)
        numeric = numeric && c >= u'0' && c <= u'9';
    if (numeric) {
        // Only the low byte is kept, so the digits are summed modulo 256:
        // however long the number, nothing overflows.
        unsigned value = 0;
        for (char16_t c : genre)
            value = (value * 10 + static_cast<unsigned>(c - u'0')) & 0xFF;
        return static_cast<uint8_t>(value);
    }
    // Older tag writers listed genre 67 with this misspelling.
    const int number = ID3v1GenreNumber(genre == u"Psychadelic" ? u"Psychedelic" : genre);
    return number < 0 ? kOtherGenre : static_cast<uint8_t>(number);
}

TagBytes buildTag(const TID3v1Tag& t) {
    TagBytes tag{};
    std::memcpy(tag.data(), kTagId.data(), kTagId.size());
    writeField(tag, kTitle, t.Title, t.SetANSIText);
    writeField(tag, kArtist, t.Artist, t.SetANSIText);
    writeField(tag, kAlbum, t.Album, t.SetANSIText);
    writeField(tag, kYear, t.Year, t.SetANSIText);
    writeField(tag, kComment, t.Comment, t.SetANSIText);
    // A comment of 29 or 30 bytes takes the track's place: it is kept whole.
    if (tag[kTrackMarker] == 0) tag[kTrackNumber] = t.Track;
    tag[kGenreByte] = genreNumber(t.Genre);
    return tag;
}

// Where a new tag goes in a stream of `size` bytes: over an old tag at the
// end, else after the last byte. Streams of up to 128 bytes are looked at
// from their start; bytes they lack count as zero.
int findTagPlace(TStream& stream, int64_t size, int64_t& place) {
    const int64_t tail = size > static_cast<int64_t>(TID3v1Tag::kTagSize)
                             ? size - static_cast<int64_t>(TID3v1Tag::kTagSize)
                             : 0;
    TagBytes last{};
    if (!stream.SeekTo(tail) || !stream.ReadExact(last.data(), static_cast<size_t>(size - tail)))
        return TID3v1Tag::kReadFailed;
    place = startsWith(last, kTagId) ? tail : size;
    return TID3v1Tag::kOk;
}

// The size written in the Lyrics3 v2 block that ends 128 bytes before the end
// of a stream of `size` bytes (the bytes from "LYRICSBEGIN" up to the size
// digits), after checking its frame: digits, "LYRICS200", a size that fits in
// the stream and "LYRICSBEGIN" where the size says. kNoTag when there is no
// such block.
int findLyricsBlock(TStream& stream, int64_t size, uint32_t& blockSize) {
    const auto minimum =
        static_cast<int64_t>(TID3v1Tag::kTagSize + kLyricsFooter + kLyricsBegin.size());
    if (size < minimum) return TID3v1Tag::kNoTag;
    const int64_t footerAt = size - static_cast<int64_t>(TID3v1Tag::kTagSize + kLyricsFooter);
    std::array<uint8_t, kLyricsFooter> footer{};
    if (!stream.SeekTo(footerAt) || !stream.ReadExact(footer.data(), footer.size()))
        return TID3v1Tag::kReadFailed;
    const auto footerBytes = std::span<const uint8_t>(footer);
    const auto digits = parseDigits(footerBytes.first(kBlockSizeDigits));
    if (!digits || !startsWith(footerBytes.subspan(kBlockSizeDigits), kLyricsEnd))
        return TID3v1Tag::kNoTag;
    if (*digits < kLyricsBegin.size() || *digits > footerAt) return TID3v1Tag::kNoTag;
    std::array<uint8_t, kLyricsBegin.size()> begin{};
    if (!stream.SeekTo(footerAt - *digits) || !stream.ReadExact(begin.data(), begin.size()))
        return TID3v1Tag::kReadFailed;
    if (!startsWith(begin, kLyricsBegin)) return TID3v1Tag::kNoTag;
    blockSize = *digits;
    return TID3v1Tag::kOk;
}

// The whole Lyrics3 v2 block of `t`'s fields with its 15 closing bytes; empty
// when there are no fields. The "IND" field is made from the two indicator
// settings, so "IND" entries of the list are not written. Nothing when a name
// is not three capitals or digits, or the block outgrows its six size digits.
std::optional<std::vector<uint8_t>> buildLyricsBlock(const TID3v1Tag& t) {
    std::vector<uint8_t> block;
    bool anyField = false;
    for (const TLyrics3Field& field : t.LyricsFrames) {
        if (field.Name == kIndicatorField) continue;
        if (!isFieldName(field.Name)) return std::nullopt;
        anyField = true;
    }
    if (!anyField) return block;
    appendText(block, kLyricsBegin);
    appendText(block, kIndicatorField);
    // Lyrics3 v2 indications: lyrics present, time stamps in them, track
    // not for random selection.
    appendDigits(block, 3, kFieldSizeDigits);
    block.push_back(t.FindLyricsFrame("LYR") >= 0 ? '1' : '0');
    block.push_back(t.LyricsHasTimeStamp ? '1' : '0');
    block.push_back(t.InhibitTracksForRandomSelection ? '1' : '0');
    for (const TLyrics3Field& field : t.LyricsFrames) {
        if (field.Name == kIndicatorField) continue;
        std::string value = encodeText(field.Value, t.SetANSIText);
        if (value.size() > kMaxFieldValue) value.resize(kMaxFieldValue);
        appendText(block, field.Name);
        appendDigits(block, static_cast<uint32_t>(value.size()), kFieldSizeDigits);
        appendText(block, value);
        if (block.size() > kMaxBlockSize) return std::nullopt;
    }
    appendDigits(block, static_cast<uint32_t>(block.size()), kBlockSizeDigits);
    appendText(block, kLyricsEnd);
    return block;
}

// Writes `lyrics` and the tag at the end of `file` in place of an old tag and
// the Lyrics3 block in front of it, and cuts what is left of the old ones.
int replaceLyricsAndTag(TStream& file, const std::vector<uint8_t>& lyrics, const TagBytes& tag) {
    const int64_t size = file.GetSize();
    if (size < 0) return TID3v1Tag::kReadFailed;
    int64_t start = size;
    if (const int r = findTagPlace(file, size, start); r != TID3v1Tag::kOk) return r;
    if (start < size) { // an old tag: a Lyrics3 block can only stand in front of one
        uint32_t oldBlock = 0;
        const int r = findLyricsBlock(file, size, oldBlock);
        if (r == TID3v1Tag::kReadFailed) return r;
        if (r == TID3v1Tag::kOk) start -= static_cast<int64_t>(oldBlock + kLyricsFooter);
    }
    std::vector<uint8_t> out = lyrics;
    out.insert(out.end(), tag.begin(), tag.end());
    if (!file.SeekTo(start) || !file.WriteBytes(out)) {
        if (start == size) file.SetSize(size); // a failed append is cut off again
        return TID3v1Tag::kWriteFailed;
    }
    const int64_t end = start + static_cast<int64_t>(out.size());
    if (end < size && !file.SetSize(end)) return TID3v1Tag::kWriteFailed;
    return TID3v1Tag::kOk;
}

} // namespace

TID3v1Tag::TID3v1Tag() {
    Clear();
}

void TID3v1Tag::Clear() {
    Title.clear();
    Artist.clear();
    Album.clear();
    Year.clear();
    Comment.clear();
    Genre.clear();
    Track = 0;
    TrackString.clear();
    Revision1 = false;
    Loaded = false;
    std::vector<TLyrics3Field>().swap(LyricsFrames);
    LyricsSize = 0;
    FileSize = 0;
    SourceFileName.clear();
}

int TID3v1Tag::LoadFromFile(const std::u16string& FileName) {
    Clear();
    const std::string path = text::pathFromUtf16(FileName);
    if (!FileExists(path)) return kCannotOpen;
    const auto file = TFileStream::Open(path, TFileStream::Mode::Read);
    if (!file) return kCannotOpen;
    const int result = LoadFromStream(*file);
    if (result == kOk) SourceFileName = FileName;
    return result;
}

int TID3v1Tag::LoadFromStream(TStream& TagStream) {
    Clear();
    const int64_t size = TagStream.GetSize();
    if (size < 0) return kReadFailed;
    FileSize = size;
    // A stream too short for the 128 bytes holds no tag.
    if (size < static_cast<int64_t>(kTagSize)) return kNoTag;
    TagBytes tag{};
    if (!TagStream.SeekTo(size - static_cast<int64_t>(kTagSize)) ||
        !TagStream.ReadExact(tag.data(), tag.size())) {
        Clear();
        return kReadFailed;
    }
    if (!startsWith(tag, kTagId)) return kNoTag;

    Title = readField(tag, kTitle, ReturnANSIText);
    Artist = readField(tag, kArtist, ReturnANSIText);
    Album = readField(tag, kAlbum, ReturnANSIText);
    Year = readField(tag, kYear, ReturnANSIText);
    Comment = readField(tag, kComment, ReturnANSIText);
    Genre = genreName(tag[kGenreByte], TreatUnknownGenresAsOther);
    if (TrimText) {
        for (std::u16string* text : {&Title, &Artist, &Album, &Year, &Comment, &Genre})
            *text = trimmed(*text);
    }
    // Two zero bytes end a short ID3v1.0 comment as well, so track 0 is no track.
    if (tag[kTrackMarker] == 0 && tag[kTrackNumber] != 0) {
        Track = tag[kTrackNumber];
        TrackString = u16(std::to_string(Track).c_str());
        Revision1 = true;
    }
    if (size > static_cast<int64_t>(kTagSize)) LoadLyricsTag(TagStream);
    Loaded = true;
    return kOk;
}

int TID3v1Tag::LoadFromMemory(const void* MemoryAddress) {
    Clear();
    if (!MemoryAddress) return kNoTag;
    TReadMemoryStream stream(MemoryAddress, kTagSize);
    return LoadFromStream(stream);
}

int TID3v1Tag::SaveToFile(const std::u16string& FileName, bool WriteLyricsTag) {
    const std::string path = text::pathFromUtf16(FileName);
    // Built first: a block that can't be written must not cost the old one.
    std::optional<std::vector<uint8_t>> lyrics;
    if (WriteLyricsTag) {
        lyrics = buildLyricsBlock(*this);
        if (!lyrics) return kNoTag;
    }
    std::optional<timespec> modified;
    if (PreserveFileDateTime) modified = ModificationTime(path);
    auto file = TFileStream::Open(path, TFileStream::Mode::ReadWrite);
    if (!file && errno == ENOENT) file = TFileStream::Open(path, TFileStream::Mode::Create);
    if (!file) return kCannotOpen;

    int result =
        lyrics ? replaceLyricsAndTag(*file, *lyrics, buildTag(*this)) : SaveToStream(*file);
    if (!file->Close() && result == kOk) result = kWriteFailed;
    if (modified) RestoreModificationTime(path, *modified);
    if (result == kOk) SourceFileName = FileName;
    return result;
}

int TID3v1Tag::SaveToStream(TStream& TagStream) {
    const int64_t size = TagStream.GetSize();
    if (size < 0) return kReadFailed;
    int64_t place = size;
    if (const int r = findTagPlace(TagStream, size, place); r != kOk) return r;
    const TagBytes tag = buildTag(*this);
    if (!TagStream.SeekTo(place) || !TagStream.WriteExact(tag.data(), tag.size())) {
        if (place == size) TagStream.SetSize(size); // a failed append is cut off again
        return kWriteFailed;
    }
    return kOk;
}

void TID3v1Tag::Assign(const TID3v1Tag& Source) {
    if (this != &Source) *this = Source;
}

std::u16string TID3v1Tag::GetLyrics() const {
    const int index = FindLyricsFrame(std::string(kLyricsField));
    return index < 0 ? std::u16string() : LyricsFrames[static_cast<size_t>(index)].Value;
}

void TID3v1Tag::SetLyrics(const std::u16string& Lyrics) {
    const int index = FindLyricsFrame(std::string(kLyricsField));
    if (Lyrics.empty()) { // an empty field would only cost bytes
        if (index >= 0) DeleteLyricsFrame(index);
    } else if (index < 0) {
        AddLyricsFrame(std::string(kLyricsField), Lyrics);
    } else {
        LyricsFrames[static_cast<size_t>(index)].Value = Lyrics;
    }
}

int TID3v1Tag::AddLyricsFrame(const std::string& Name, const std::u16string& Value) {
    LyricsFrames.push_back({Name, Value});
    return static_cast<int>(LyricsFrames.size() - 1);
}

int TID3v1Tag::FindLyricsFrame(const std::string& Name) const {
    for (size_t i = 0; i < LyricsFrames.size(); ++i)
        if (LyricsFrames[i].Name == Name) return static_cast<int>(i);
    return -1;
}

bool TID3v1Tag::DeleteLyricsFrame(int Index) {
    if (Index < 0 || static_cast<size_t>(Index) >= LyricsFrames.size()) return false;
    LyricsFrames.erase(LyricsFrames.begin() + Index);
    return true;
}

int TID3v1Tag::LoadLyricsTag(TStream& TagStream) {
    std::vector<TLyrics3Field>().swap(LyricsFrames);
    LyricsSize = 0;
    const int64_t size = TagStream.GetSize();
    if (size < 0) return kReadFailed;
    uint32_t blockSize = 0;
    if (const int r = findLyricsBlock(TagStream, size, blockSize); r != kOk) return r;
    const int64_t blockAt =
        size - static_cast<int64_t>(kTagSize + kLyricsFooter) - static_cast<int64_t>(blockSize);
    std::vector<uint8_t> block(blockSize); // findLyricsBlock checked it lies inside the stream
    if (!TagStream.SeekTo(blockAt) || !TagStream.ReadExact(block.data(), block.size()))
        return kReadFailed;

    // Everything is checked before anything is kept: a broken block loads nothing.
    const auto bytes = std::span<const uint8_t>(block);
    size_t at = kLyricsBegin.size();
    std::vector<TLyrics3Field> fields;
    std::optional<std::u16string> indicators;
    while (at < bytes.size()) {
        if (bytes.size() - at < kFieldNameSize + kFieldSizeDigits) return kNoTag;
        const auto name = bytes.subspan(at, kFieldNameSize);
        const std::string fieldName(name.begin(), name.end());
        const auto valueSize = parseDigits(bytes.subspan(at + kFieldNameSize, kFieldSizeDigits));
        at += kFieldNameSize + kFieldSizeDigits;
        if (!isFieldName(fieldName) || !valueSize || *valueSize > bytes.size() - at) return kNoTag;
        std::u16string text = decodeText(bytes.subspan(at, *valueSize), ReturnANSIText);
        at += *valueSize;
        if (fieldName == kIndicatorField) {
            if (!indicators) indicators = std::move(text);
        } else {
            fields.push_back({fieldName, std::move(text)});
        }
    }
    if (indicators) {
        // The first indication (lyrics present) follows from the fields.
        LyricsHasTimeStamp = indicators->size() > 1 && (*indicators)[1] == u'1';
        InhibitTracksForRandomSelection = indicators->size() > 2 && (*indicators)[2] == u'1';
    }
    LyricsFrames = std::move(fields);
    LyricsSize = blockSize + static_cast<uint32_t>(kLyricsFooter);
    return kOk;
}

int TID3v1Tag::LyricsTagSaveToStream(TStream& TagStream) {
    const auto block = buildLyricsBlock(*this);
    if (!block) return kNoTag;
    if (!block->empty() && !TagStream.WriteBytes(*block)) return kWriteFailed;
    return kOk;
}

} // namespace tags
