#include "wma/asf_writer.hpp"

#include "streams/byte_io.hpp"
#include "streams/text_codec.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace tags {

using namespace asf;

namespace {

constexpr size_t kHead = kASFObjectHead;
constexpr size_t kHeaderHead = kHead + 6;
// The Header Extension's reserved GUID, reserved field and data size.
constexpr size_t kExtensionFields = 16 + 2 + 4;
// Where the File Size is in the File Properties object: after its head and
// its File ID.
constexpr size_t kFileSizeAt = kHead + 16;
constexpr size_t kFlagsAt = kHead + 16 + 8 * 6;
constexpr uint32_t kMost16 = 0xFFFF;

constexpr const char16_t* kContentNames[] = {u"Title", u"Author", u"Copyright", u"Description",
                                             u"Rating"};

// The objects number their value types from 0 for strings (TASFDataType
// numbers them otherwise); an unknown type goes as bytes.
uint16_t storedType(uint16_t type) {
    static constexpr uint16_t kStored[] = {3, 0, 1, 2, 4, 5, 6};
    return type < std::size(kStored) ? kStored[type] : uint16_t{1};
}

// A string value with its terminating 0 (added where it is missing).
std::vector<uint8_t> terminated(const std::vector<uint8_t>& value) {
    std::vector<uint8_t> out = value;
    if (out.size() % 2 != 0) out.push_back(0);
    if (out.size() < 2 || out[out.size() - 1] != 0 || out[out.size() - 2] != 0)
        out.insert(out.end(), {0, 0});
    return out;
}

// A value as an object stores it: booleans in 32 bits in the Extended
// Content Description and in 16 in the Metadata Library.
std::vector<uint8_t> storedValue(const TASFAttribute& a, size_t boolWidth) {
    if (a.Type == asfString) return terminated(a.Value);
    if (a.Type != asfBool) return a.Value;
    const bool set = std::any_of(a.Value.begin(), a.Value.end(), [](uint8_t b) { return b != 0; });
    std::vector<uint8_t> out(boolWidth, 0);
    out[0] = set ? 1 : 0;
    return out;
}

std::vector<uint8_t> nameBytes(const std::u16string& name) {
    std::vector<uint8_t> out;
    appendUtf16le(out, name + u'\0');
    return out;
}

std::vector<uint8_t> object(const TASFGuid& id, std::span<const uint8_t> data) {
    ByteWriter w;
    w.bytes(id).u64le(kHead + data.size()).bytes(data);
    return w.take();
}

// One object found in a run of objects.
struct TFound {
    TASFGuid id{};
    std::span<const uint8_t> whole; // head included
    std::span<const uint8_t> data() const { return whole.subspan(kHead); }
};

// The objects of `bytes`, which they must fill exactly.
std::optional<std::vector<TFound>> objectsOf(std::span<const uint8_t> bytes) {
    std::vector<TFound> found;
    ByteReader r(bytes);
    while (!r.atEnd()) {
        const size_t at = r.position();
        const auto id = r.bytes(16);
        const auto size = r.u64le();
        if (!id || !size || *size < kHead || *size - kHead > r.remaining()) return std::nullopt;
        r.skip(static_cast<size_t>(*size - kHead));
        TFound f;
        std::copy(id->begin(), id->end(), f.id.begin());
        f.whole = bytes.subspan(at, static_cast<size_t>(*size));
        found.push_back(f);
    }
    return found;
}

// The records of a Metadata or Metadata Library object that are not
// file-level attributes, as they are stored; nothing when one does not fit.
std::optional<std::vector<std::span<const uint8_t>>>
otherStreamRecords(std::span<const uint8_t> data) {
    ByteReader r(data);
    const auto count = r.u16le();
    if (!count) return std::nullopt;
    std::vector<std::span<const uint8_t>> kept;
    for (uint16_t i = 0; i < *count; ++i) {
        const size_t at = r.position();
        const auto language = r.u16le();
        const auto stream = r.u16le();
        const auto nameLength = r.u16le();
        const auto valueLength = r.skip(2) ? r.u32le() : std::nullopt; // after the type
        if (!valueLength || !r.skip(*nameLength) || !r.skip(*valueLength)) return std::nullopt;
        if (*language != 0 || *stream != 0) kept.push_back(data.subspan(at, r.position() - at));
    }
    return kept;
}

// The new attributes sorted into their objects.
struct TSorted {
    std::array<std::optional<std::vector<uint8_t>>, 5> content;
    std::vector<uint8_t> extended; // the records, without their count
    uint32_t extendedCount = 0;
    std::vector<uint8_t> library;
    uint32_t libraryCount = 0;
};

bool sortAttributes(std::span<const TASFAttribute> attributes, TSorted& sorted) {
    ByteWriter extended, library;
    // Readers that keep one value of a name keep the one they find in the
    // Content Description or the Extended Content Description: the first
    // value of a name goes there (where it fits), the others to the library,
    // which is read after them.
    std::vector<std::u16string> named;
    for (const TASFAttribute& a : attributes) {
        const bool repeated = std::any_of(named.begin(), named.end(), [&](const std::u16string& n) {
            return sameText(n, a.Name);
        });
        if (!repeated) named.push_back(a.Name);
        const auto slot = std::find_if(std::begin(kContentNames), std::end(kContentNames),
                                       [&](const char16_t* n) { return sameText(a.Name, n); });
        if (a.Type == asfString && slot != std::end(kContentNames) && !repeated) {
            // Readers take its texts up to the first 0: others, and empty
            // ones, keep their bytes in the Extended Content Description.
            std::vector<uint8_t> text = terminated(a.Value);
            bool plain = text.size() > 2 && text.size() <= kMost16;
            for (size_t i = 0; plain && i + 2 < text.size(); i += 2)
                plain = text[i] != 0 || text[i + 1] != 0;
            if (plain) {
                sorted.content[static_cast<size_t>(slot - std::begin(kContentNames))] =
                    std::move(text);
                continue;
            }
        }
        const std::vector<uint8_t> name = nameBytes(a.Name);
        if (name.size() > kMost16) return false;
        const std::vector<uint8_t> small = storedValue(a, 4);
        if (!repeated && a.Type != asfGuid && small.size() <= kMost16 &&
            sorted.extendedCount < kMost16) {
            extended.u16le(static_cast<uint16_t>(name.size())).bytes(name);
            extended.u16le(storedType(a.Type)).u16le(static_cast<uint16_t>(small.size()));
            extended.bytes(small);
            ++sorted.extendedCount;
            continue;
        }
        const std::vector<uint8_t> value = storedValue(a, 2);
        if (value.size() > 0xFFFFFFFFu || sorted.libraryCount >= kMost16 ||
            value.size() > kMostASFHeaderBytes)
            return false;
        library.u16le(0).u16le(0).u16le(static_cast<uint16_t>(name.size()));
        library.u16le(storedType(a.Type)).u32le(static_cast<uint32_t>(value.size()));
        library.bytes(name).bytes(value);
        ++sorted.libraryCount;
    }
    sorted.extended = extended.take();
    sorted.library = library.take();
    return true;
}

std::optional<std::vector<uint8_t>> contentDescription(const TSorted& sorted) {
    if (std::none_of(sorted.content.begin(), sorted.content.end(),
                     [](const auto& v) { return v.has_value(); }))
        return std::nullopt;
    ByteWriter w;
    for (const auto& value : sorted.content)
        w.u16le(static_cast<uint16_t>(value ? value->size() : 0));
    for (const auto& value : sorted.content)
        if (value) w.bytes(*value);
    return object(kContentDescription, w.data());
}

std::optional<std::vector<uint8_t>> extendedContentDescription(const TSorted& sorted) {
    if (sorted.extendedCount == 0) return std::nullopt;
    ByteWriter w;
    w.u16le(static_cast<uint16_t>(sorted.extendedCount));
    w.bytes(sorted.extended);
    return object(kExtendedContentDescription, w.data());
}

// A Metadata or Metadata Library object of `kept` records and `added` more;
// nothing when it would be empty, false when there are too many.
bool recordsObject(const TASFGuid& id, const std::vector<std::span<const uint8_t>>& kept,
                   std::span<const uint8_t> added, uint32_t addedCount,
                   std::optional<std::vector<uint8_t>>& out) {
    out.reset();
    const size_t count = kept.size() + addedCount;
    if (count == 0) return true;
    if (count > kMost16) return false;
    ByteWriter w;
    w.u16le(static_cast<uint16_t>(count));
    for (const auto& record : kept)
        w.bytes(record);
    w.bytes(added);
    out = object(id, w.data());
    return true;
}

// The Header Extension rebuilt: its Metadata keeps the records of other
// streams, its Metadata Library gets the attributes sorted there, its
// padding goes.
TASFWrite rebuildExtension(const TFound& extension, const TSorted& sorted, bool& libraryPlaced,
                           std::vector<uint8_t>& out) {
    ByteReader r(extension.data());
    const auto fields = r.bytes(18);
    const auto size = fields ? r.u32le() : std::nullopt;
    if (!size || *size > r.remaining()) return TASFWrite::Damaged;
    const auto inner = objectsOf(*r.bytes(*size));
    if (!inner) return TASFWrite::Damaged;
    const std::span<const uint8_t> added = sorted.library;
    std::vector<uint8_t> objects;
    for (const TFound& o : *inner) {
        if (o.id == kPadding) continue;
        if (o.id != kMetadata && o.id != kMetadataLibrary) {
            objects.insert(objects.end(), o.whole.begin(), o.whole.end());
            continue;
        }
        const auto kept = otherStreamRecords(o.data());
        if (!kept) return TASFWrite::Damaged;
        const bool library = o.id == kMetadataLibrary && !libraryPlaced;
        std::optional<std::vector<uint8_t>> rebuilt;
        if (!recordsObject(o.id, *kept, library ? added : std::span<const uint8_t>{},
                           library ? sorted.libraryCount : 0, rebuilt))
            return TASFWrite::TooLarge;
        libraryPlaced = libraryPlaced || library;
        if (rebuilt) objects.insert(objects.end(), rebuilt->begin(), rebuilt->end());
    }
    if (!libraryPlaced && sorted.libraryCount > 0) {
        std::optional<std::vector<uint8_t>> rebuilt;
        if (!recordsObject(kMetadataLibrary, {}, added, sorted.libraryCount, rebuilt))
            return TASFWrite::TooLarge;
        objects.insert(objects.end(), rebuilt->begin(), rebuilt->end());
        libraryPlaced = true;
    }
    if (objects.size() > 0xFFFFFFFFu) return TASFWrite::TooLarge;
    ByteWriter w;
    w.bytes(*fields).u32le(static_cast<uint32_t>(objects.size())).bytes(objects);
    out = object(kHeaderExtension, w.data());
    return TASFWrite::Ok;
}

} // namespace

uint64_t TASFHeaderParts::Size(uint64_t padding) const {
    uint64_t size = kHeaderHead + padding;
    for (const auto& o : Objects)
        size += o.size();
    return size;
}

std::vector<uint8_t> TASFHeaderParts::Build(uint64_t padding) const {
    ByteWriter w;
    w.bytes(kHeader).u64le(Size(padding));
    w.u32le(static_cast<uint32_t>(Objects.size() + (padding > 0 ? 1 : 0)));
    w.u8(Reserved[0]).u8(Reserved[1]);
    for (const auto& o : Objects)
        w.bytes(o);
    if (padding > 0) w.bytes(kPadding).u64le(padding).zeros(static_cast<size_t>(padding - kHead));
    return w.take();
}

namespace {

template <typename Objects> auto fileProperties(Objects& objects) -> decltype(&objects[0]) {
    for (auto& o : objects)
        if (o.size() >= kFlagsAt + 4 &&
            std::equal(kFileProperties.begin(), kFileProperties.end(), o.begin()))
            return &o;
    return nullptr;
}

} // namespace

bool TASFHeaderParts::SetFileSize(uint64_t size) {
    std::vector<uint8_t>* o = fileProperties(Objects);
    return o && BytePatch(*o).u64le(kFileSizeAt, size);
}

bool TASFHeaderParts::Broadcast() const {
    const std::vector<uint8_t>* o = fileProperties(Objects);
    return o && ((*o)[kFlagsAt] & 1) != 0;
}

TASFWrite BuildASFHeader(std::span<const uint8_t> old, std::span<const TASFAttribute> attributes,
                         TASFHeaderParts& parts) {
    parts = {};
    ByteReader r(old);
    const auto id = r.bytes(16);
    if (!id || !std::equal(id->begin(), id->end(), kHeader.begin())) return TASFWrite::NotASF;
    const auto size = r.u64le();
    if (!size || *size < kHeaderHead || *size > old.size()) return TASFWrite::Damaged;
    parts.Reserved[0] = old[kHeaderHead - 2];
    parts.Reserved[1] = old[kHeaderHead - 1];
    const auto objects =
        objectsOf(old.subspan(kHeaderHead, static_cast<size_t>(*size) - kHeaderHead));
    if (!objects) return TASFWrite::Damaged;

    TSorted sorted;
    if (!sortAttributes(attributes, sorted)) return TASFWrite::TooLarge;
    const auto content = contentDescription(sorted);
    const auto extended = extendedContentDescription(sorted);

    bool contentPlaced = false, extendedPlaced = false, libraryPlaced = false;
    for (const TFound& o : *objects) {
        if (o.id == kPadding) continue;
        if (o.id == kContentDescription || o.id == kExtendedContentDescription) {
            const bool isContent = o.id == kContentDescription;
            bool& placed = isContent ? contentPlaced : extendedPlaced;
            const auto& made = isContent ? content : extended;
            if (!placed && made) parts.Objects.push_back(*made);
            placed = true;
            continue;
        }
        if (o.id == kHeaderExtension) {
            std::vector<uint8_t> rebuilt;
            const TASFWrite result = rebuildExtension(o, sorted, libraryPlaced, rebuilt);
            if (result != TASFWrite::Ok) return result;
            parts.Objects.push_back(std::move(rebuilt));
            continue;
        }
        parts.Objects.emplace_back(o.whole.begin(), o.whole.end());
    }
    if (!contentPlaced && content) parts.Objects.push_back(*content);
    if (!extendedPlaced && extended) parts.Objects.push_back(*extended);
    if (!libraryPlaced && sorted.libraryCount > 0) {
        // A header without its extension gets one for the library.
        ByteWriter empty;
        empty.bytes(kHeaderExtensionReserved).u16le(6).u32le(0);
        TFound none;
        const std::vector<uint8_t> shell = object(kHeaderExtension, empty.data());
        none.id = kHeaderExtension;
        none.whole = shell;
        std::vector<uint8_t> rebuilt;
        const TASFWrite result = rebuildExtension(none, sorted, libraryPlaced, rebuilt);
        if (result != TASFWrite::Ok) return result;
        parts.Objects.push_back(std::move(rebuilt));
    }
    if (parts.Size(0) > kMostASFHeaderBytes) return TASFWrite::TooLarge;
    return TASFWrite::Ok;
}

} // namespace tags
