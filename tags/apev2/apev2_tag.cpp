// Reading and writing the APE tag at the end of a file, and its item list.
//
// The footer's numbers are checked against the bytes that are there before
// anything is read or allocated: a footer whose size or item count can't be
// right is no tag, and a save then leaves the file alone rather than cut at
// a place the footer made up.
#include "apev2/apev2_tag.hpp"

#include "bytes/ape_items.hpp"
#include "streaminfo/mpeg_audio.hpp"
#include "streams/byte_io.hpp"
#include "streams/file_rewrite.hpp"
#include "streams/text_codec.hpp"

#include "utf.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace tags {

namespace {

constexpr uint32_t kVersion1 = 1000, kVersion2 = 2000;
constexpr uint32_t kHasHeader = 0x80000000u, kIsHeader = 0x20000000u;
constexpr uint32_t kBinaryFlags = 2;
constexpr uint32_t kItemHeader = 8; // value size and flags
// The smallest item: its header, a key of two characters and the zero byte.
constexpr uint32_t kSmallestItem = kItemHeader + 3;
// Taggers write tags of a few MiB at most (pictures included); a footer that
// claims more is not believed, so a damaged file can't make a load read and
// hold gigabytes.
constexpr uint32_t kMostTagBytes = 256u << 20;
// Likewise for the item count: real tags hold a few dozen items.
constexpr uint32_t kMostItems = 65536;

bool isPrintableAscii(char16_t c) {
    return c >= 0x20 && c <= 0x7E;
}

// Where the tag's footer ends: before an ID3v1 tag and the Lyrics3 block in
// front of it, else at the end of the stream.
int64_t tagEnd(TStream& s, int64_t size) {
    return size - MeasureID3v1AndLyricsSize(s);
}

// The checked footer that ends at `end`, and where its tag begins (at its
// header when it has one that is really there).
struct FoundTag {
    bytes::ApeFooter footer;
    int64_t itemsAt = 0;
    int64_t start = 0;
    bool headerFound = false; // a header with the footer's size and count
};

// kOk with `found` set, kNoTag, or the code of a footer that can't be used.
int findTag(TStream& s, int64_t end, FoundTag& found) {
    uint8_t raw[bytes::kApeFooterBytes];
    if (end < static_cast<int64_t>(sizeof raw) || !s.SeekTo(end - int64_t{sizeof raw}) ||
        !s.ReadExact(raw, 8) || std::memcmp(raw, "APETAGEX", 8) != 0)
        return TAPEv2Tag::kNoTag;
    if (!s.ReadExact(raw + 8, sizeof raw - 8)) return TAPEv2Tag::kFooterShort;
    const auto footer = bytes::parseApeFooter(raw);
    if (!footer) return TAPEv2Tag::kFooterShort;
    if (footer->version != kVersion1 && footer->version != kVersion2)
        return TAPEv2Tag::kVersionNotSupported;
    // The size counts the footer; the items must fit in it and in the file.
    const uint32_t itemBytes = footer->size - uint32_t{bytes::kApeFooterBytes};
    if (footer->size < bytes::kApeFooterBytes || footer->size > end ||
        footer->size > kMostTagBytes || footer->count > kMostItems ||
        footer->count > itemBytes / kSmallestItem)
        return TAPEv2Tag::kDamaged;
    found.footer = *footer;
    found.itemsAt = end - footer->size;
    found.start = found.itemsAt;
    if ((footer->flags & kHasHeader) && found.itemsAt >= int64_t{bytes::kApeFooterBytes}) {
        uint8_t header[bytes::kApeFooterBytes];
        const auto parsed =
            s.SeekTo(found.itemsAt - int64_t{sizeof header}) && s.ReadExact(header, sizeof header)
                ? bytes::parseApeFooter(header)
                : std::nullopt;
        if (parsed) {
            found.start -= bytes::kApeFooterBytes;
            found.headerFound = parsed->size == footer->size && parsed->count == footer->count;
        }
    }
    return TAPEv2Tag::kOk;
}

// Walks the `count` items of a found tag from the stream, handing each to
// `visit` (flags, key bytes, the value's offset and size; it may read the
// value there): kDamaged when one runs past the tag or its key past 255
// characters, after the items before it; kFooterShort when the stream fell
// short. `walked` is how many item bytes the whole items took.
template <typename Visit>
int walkItems(TStream& s, const FoundTag& found, int64_t& walked, Visit&& visit) {
    const int64_t end = found.itemsAt + found.footer.size - int64_t{bytes::kApeFooterBytes};
    int64_t at = found.itemsAt;
    walked = 0;
    for (uint32_t i = 0; i < found.footer.count; ++i) {
        // The item's header and as much of its key as a key may take.
        uint8_t head[kItemHeader + 256];
        const auto want = static_cast<size_t>(std::min<int64_t>(end - at, sizeof head));
        if (want < kItemHeader) return TAPEv2Tag::kDamaged;
        if (!s.SeekTo(at) || !s.ReadExact(head, want)) return TAPEv2Tag::kFooterShort;
        ByteReader r({head, want});
        const uint32_t valueSize = *r.u32le();
        const uint32_t flags = *r.u32le();
        const std::span<const uint8_t> rest = r.rest();
        const auto zero = std::find(rest.begin(), rest.end(), 0);
        if (zero == rest.end()) return TAPEv2Tag::kDamaged;
        const auto keyLength = static_cast<size_t>(zero - rest.begin());
        const int64_t valueAt = at + int64_t{kItemHeader} + static_cast<int64_t>(keyLength) + 1;
        if (valueSize > end - valueAt) return TAPEv2Tag::kDamaged;
        if (const int r2 = visit(flags, rest.first(keyLength), valueAt, valueSize);
            r2 != TAPEv2Tag::kOk)
            return r2;
        at = valueAt + valueSize;
        walked = at - found.itemsAt;
    }
    return TAPEv2Tag::kOk;
}

// The tag that ends the file, else the one before an ID3v1 tag and its
// Lyrics3 block; `end` is where its footer ends. The end is looked at first:
// a tag written after an ID3v1 tag may leave bytes that look like one 128
// bytes before the end.
int locateTag(TStream& s, int64_t size, int64_t& end, FoundTag& found) {
    end = size;
    const int result = findTag(s, end, found);
    if (result != TAPEv2Tag::kNoTag) return result;
    end = tagEnd(s, size);
    return end == size ? result : findTag(s, end, found);
}

// The header or footer of a tag of `count` items and `size` bytes.
void writeFooter(ByteWriter& w, uint32_t size, uint32_t count, uint32_t flags) {
    w.text("APETAGEX");
    w.u32le(kVersion2);
    w.u32le(size);
    w.u32le(count);
    w.u32le(flags);
    w.zeros(8);
}

std::string keyBytes(const std::u16string& name, bool upperCase) {
    return toUtf8(upperCase ? upperAscii(name) : name);
}

} // namespace

bool IsValidAPEv2Key(const std::u16string& key) {
    if (key.size() < 2 || key.size() > 255) return false;
    if (!std::all_of(key.begin(), key.end(), isPrintableAscii)) return false;
    for (const char16_t* reserved : {u"ID3", u"TAG", u"OGGS", u"MP+"})
        if (sameText(key, reserved)) return false;
    return true;
}

void TAPEv2Tag::Clear() {
    Frames.clear();
    FileName.clear();
    Loaded = false;
    Version = Flags = Size = 0;
    FileSize = 0;
}

int TAPEv2Tag::LoadFromFile(const std::u16string& _FileName) {
    Clear();
    const auto file = TFileStream::Open(text::pathFromUtf16(_FileName), TFileStream::Mode::Read);
    if (!file) return kCannotOpen;
    const int result = LoadFromStream(*file);
    if (result == kOk || result == kVersionNotSupported) FileName = _FileName;
    return result;
}

int TAPEv2Tag::LoadFromStream(TStream& TagStream) {
    Clear();
    const int64_t position = TagStream.Position();
    FileSize = TagStream.GetSize();
    int result = kNoTag;
    FoundTag found;
    int64_t end = 0;
    if (FileSize > 0) result = locateTag(TagStream, FileSize, end, found);
    if (result == kOk) {
        Version = found.footer.version;
        Flags = found.footer.flags;
        Size = found.footer.size;
        int64_t walked = 0;
        result = walkItems(
            TagStream, found, walked,
            [&](uint32_t flags, std::span<const uint8_t> keyBytes, int64_t valueAt,
                uint32_t valueSize) {
                const std::u16string key = fromWindows1252(keyBytes);
                const auto type = static_cast<bytes::ApeItemType>(flags >> 1 & 3);
                // Keys the format doesn't allow and external references are
                // passed over.
                if (!IsValidAPEv2Key(key) ||
                    (type != bytes::ApeItemType::Text && type != bytes::ApeItemType::Binary))
                    return kOk;
                // Read straight into the item: a picture is not copied twice.
                std::vector<uint8_t> value(valueSize);
                if (!TagStream.SeekTo(valueAt) || !TagStream.ReadExact(value.data(), value.size()))
                    return kFooterShort;
                TAPEv2Frame* frame = AddFrame(key);
                frame->Format = type == bytes::ApeItemType::Text ? ffText : ffBinary;
                frame->Stream.Bytes() = std::move(value);
                Loaded = true;
                return kOk;
            });
        // Version 1.0 text is in the 8-bit code page.
        if (Version == kVersion1)
            for (const auto& frame : Frames)
                if (frame->Format == ffText) frame->SetAsText(frame->GetAsTextANSI());
    }
    TagStream.SeekTo(position);
    return result;
}

int TAPEv2Tag::checkFrames() {
    if (Frames.empty()) return kNoFrames;
    RemoveEmptyFrames();
    if (Frames.empty()) return kEmptyFrames;
    for (const auto& frame : Frames)
        if (!IsValidAPEv2Key(frame->Name)) return kDamaged;
    // Larger tags would not be read back.
    if (CalculateTotalFramesSize() > int64_t{kMostTagBytes} - int64_t{bytes::kApeFooterBytes} ||
        Frames.size() > kMostItems)
        return kDamaged;
    return kOk;
}

int TAPEv2Tag::SaveToFile(const std::u16string& _FileName) {
    // Checked before the file is opened, or created.
    if (const int r = checkFrames(); r != kOk) return r;
    const std::string path = text::pathFromUtf16(_FileName);
    std::optional<timespec> modified;
    if (PreserveFileDateTime) modified = ModificationTime(path);
    auto file = TFileStream::Open(path, TFileStream::Mode::ReadWrite);
    if (!file && errno == ENOENT) file = TFileStream::Open(path, TFileStream::Mode::Create);
    if (!file) return kCannotOpen;
    int result = SaveToStream(*file);
    if (!file->Close() && result == kOk) result = kWriteFailed;
    if (modified) RestoreModificationTime(path, *modified);
    return result;
}

int TAPEv2Tag::SaveToStream(TStream& TagStream) {
    if (const int r = checkFrames(); r != kOk) return r;

    // The items, header and footer, built before the file is touched.
    const int64_t itemBytes = CalculateTotalFramesSize();
    const auto tagSize = static_cast<uint32_t>(itemBytes + bytes::kApeFooterBytes);
    const auto count = static_cast<uint32_t>(Frames.size());
    ByteWriter w;
    writeFooter(w, tagSize, count, kHasHeader | kIsHeader);
    for (const auto& frame : Frames) {
        const std::vector<uint8_t>& value = frame->Stream.Bytes();
        w.u32le(static_cast<uint32_t>(value.size()));
        w.u32le(frame->Format == ffBinary ? kBinaryFlags : 0);
        w.text(keyBytes(frame->Name, UpperCaseFieldNamesToWrite));
        w.u8(0);
        w.bytes(value);
    }
    writeFooter(w, tagSize, count, kHasHeader);
    const std::vector<uint8_t> tag = w.take();

    // The new tag goes where the old one began, or in front of the ID3v1
    // tag and its Lyrics3 block, which follow it unchanged.
    const int64_t size = TagStream.GetSize();
    if (size < 0) return kWriteFailed;
    int64_t end = 0;
    FoundTag found;
    const int r = locateTag(TagStream, size, end, found);
    if (r != kOk && r != kNoTag) return r;
    if (r == kOk) {
        // The old tag is replaced only when it is one: its items must be
        // whole and, unless its header confirms where it starts, fill it
        // exactly. A footer whose size is wrong would otherwise have the new
        // tag written over the audio in front of it.
        int64_t walked = 0;
        if (const int walk = walkItems(TagStream, found, walked,
                                       [](uint32_t, auto, int64_t, uint32_t) { return kOk; });
            walk != kOk)
            return walk;
        if (walked != found.footer.size - int64_t{bytes::kApeFooterBytes} && !found.headerFound)
            return kDamaged;
    }
    const int64_t start = r == kOk ? found.start : end;
    std::vector<uint8_t> trailer(static_cast<size_t>(size - end));
    if (!trailer.empty() &&
        (!TagStream.SeekTo(end) || !TagStream.ReadExact(trailer.data(), trailer.size())))
        return kFooterShort;
    if (!TagStream.SeekTo(start) || !TagStream.WriteBytes(tag) || !TagStream.WriteBytes(trailer)) {
        if (start == size) TagStream.SetSize(size); // a failed append is cut off again
        return kWriteFailed;
    }
    const int64_t written = start + static_cast<int64_t>(tag.size() + trailer.size());
    if (written < size && !TagStream.SetSize(written)) return kWriteFailed;
    return kOk;
}

// --- the item list

TAPEv2Frame* TAPEv2Tag::AddFrame(const std::u16string& Name) {
    auto frame = std::make_unique<TAPEv2Frame>(this);
    frame->Name = Name;
    Frames.push_back(std::move(frame));
    return Frames.back().get();
}

int TAPEv2Tag::AddTextFrame(const std::u16string& Name, const std::u16string& Text) {
    AddFrame(Name)->SetAsText(Text);
    return Count() - 1;
}

int TAPEv2Tag::AddBinaryFrame(const std::u16string& Name, TStream& BinaryStream, int64_t DataSize) {
    const int64_t position = BinaryStream.Position();
    if (DataSize < 0 || position < 0 || DataSize > BinaryStream.GetSize() - position) return -1;
    const std::vector<uint8_t> data = BinaryStream.ReadBytes(static_cast<size_t>(DataSize));
    BinaryStream.SeekTo(position);
    if (data.size() != static_cast<size_t>(DataSize)) return -1;
    TAPEv2Frame* frame = AddFrame(Name);
    frame->Stream.WriteBytes(data);
    frame->Stream.SeekTo(0);
    frame->Format = ffBinary;
    return Count() - 1;
}

void TAPEv2Tag::SetTextFrameText(const std::u16string& Name, const std::u16string& Text) {
    const int i = FrameExists(Name);
    (i >= 0 ? Frames[static_cast<size_t>(i)].get() : AddFrame(Name))->SetAsText(Text);
}

void TAPEv2Tag::SetListFrameText(const std::u16string& Name,
                                 const std::vector<std::u16string>& List) {
    const int i = FrameExists(Name);
    (i >= 0 ? Frames[static_cast<size_t>(i)].get() : AddFrame(Name))->SetAsList(List);
}

std::u16string TAPEv2Tag::ReadFrameByNameAsText(const std::u16string& Name) {
    const int i = FrameExists(Name);
    return i >= 0 ? Frames[static_cast<size_t>(i)]->GetAsText() : std::u16string();
}

bool TAPEv2Tag::ReadFrameByNameAsList(const std::u16string& Name,
                                      std::vector<std::u16string>& List) {
    List.clear();
    const int i = FrameExists(Name);
    if (i < 0) return false;
    Frames[static_cast<size_t>(i)]->GetAsList(List);
    return true;
}

bool TAPEv2Tag::DeleteFrame(int Index) {
    if (Index < 0 || Index >= Count()) return false;
    Frames.erase(Frames.begin() + Index);
    return true;
}

bool TAPEv2Tag::DeleteFrameByName(const std::u16string& Name) {
    return DeleteFrame(FrameExists(Name));
}

void TAPEv2Tag::DeleteAllFrames() {
    Frames.clear();
}

int TAPEv2Tag::FrameExists(const std::u16string& Name) const {
    for (size_t i = 0; i < Frames.size(); ++i)
        if (sameText(Frames[i]->Name, Name)) return static_cast<int>(i);
    return -1;
}

int TAPEv2Tag::FrameTypeCount(const std::u16string& Name) const {
    return static_cast<int>(std::count_if(Frames.begin(), Frames.end(),
                                          [&](const auto& f) { return sameText(f->Name, Name); }));
}

int64_t TAPEv2Tag::CalculateTotalFramesSize() const {
    int64_t total = 0;
    for (const auto& frame : Frames)
        total += static_cast<int64_t>(keyBytes(frame->Name, UpperCaseFieldNamesToWrite).size() +
                                      frame->Stream.Bytes().size()) +
                 9;
    return total;
}

void TAPEv2Tag::RemoveEmptyFrames() {
    std::erase_if(Frames, [](const auto& f) { return f->Stream.Bytes().empty(); });
}

void TAPEv2Tag::Assign(const TAPEv2Tag& Source) {
    if (this == &Source) return;
    Clear();
    FileSize = Source.FileSize;
    FileName = Source.FileName;
    Loaded = Source.Loaded;
    Version = Source.Version;
    Flags = Source.Flags;
    Size = Source.Size;
    UpperCaseFieldNamesToWrite = Source.UpperCaseFieldNamesToWrite;
    PreserveFileDateTime = Source.PreserveFileDateTime;
    for (const auto& frame : Source.Frames)
        AddFrame(frame->Name)->Assign(*frame);
}

void TAPEv2Tag::ReSetAlreadyParsedState() {
    for (const auto& frame : Frames)
        frame->AlreadyParsed = false;
}

} // namespace tags
