/*
 * Turns the bytes of an ASF header into a list of attributes and a set of stream facts.
 * ReadASFHeader checks the first 24 bytes in the stream, loads the whole header and passes it to
 * ParseASFHeader, which walks the objects and hands each known one to its reader. The readers
 * append to one shared attribute list, while a parallel list of ranks records which kind of object
 * each entry came from. The two lists must grow together, because the final pass uses the ranks to
 * put the attributes in their fixed order. Damage found inside an object sets a flag and keeps
 * what was already read.
 */
#include "wma/asf_objects.hpp"

#include "streams/byte_io.hpp"
#include "streams/text_codec.hpp"

#include <algorithm>
#include <iterator>
#include <optional>

namespace tags {

using namespace asf;

namespace {

// GUID and size of every object.
constexpr size_t kObjectHead = 24;
// The Header Object's head: its object head, count and two reserved bytes.
constexpr size_t kHeaderHead = kObjectHead + 6;

std::optional<TASFGuid> readGuid(ByteReader& r) {
    const auto bytes = r.bytes(16);
    if (!bytes) return std::nullopt;
    TASFGuid g{};
    std::copy(bytes->begin(), bytes->end(), g.begin());
    return g;
}

// UTF-16LE text up to its first 0 character.
std::u16string utf16Text(std::span<const uint8_t> bytes) {
    // Clearing the lowest bit drops an odd last byte, so 7 bytes are decoded as 6, which is three
    // whole UTF-16 units.
    std::u16string text = fromUtf16(bytes.first(bytes.size() & ~size_t{1}), false);
    if (const size_t end = text.find(u'\0'); end != std::u16string::npos) text.resize(end);
    return text;
}

// The objects number their value types from 0 for strings; the attributes
// keep the numbering of TASFDataType. An unknown type is kept as bytes.
uint16_t typeOf(uint16_t stored) {
    // Indexed by the stored number: a stored 3 gives asfDWord, whose own value is 0.
    static constexpr uint16_t kTypes[] = {asfString, asfBinary, asfBool, asfDWord,
                                          asfQWord,  asfWord,   asfGuid};
    return stored < std::size(kTypes) ? kTypes[stored] : uint16_t{asfBinary};
}

// A value as the attributes keep it: booleans widened to 32 bits.
std::vector<uint8_t> valueOf(uint16_t type, std::span<const uint8_t> bytes) {
    if (type == asfBool) {
        // Any nonzero byte means true, so the width stored does not matter: both 01 00 and 01 00
        // 00 00 become 01 00 00 00.
        const bool set = std::any_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; });
        return {static_cast<uint8_t>(set ? 1 : 0), 0, 0, 0};
    }
    return {bytes.begin(), bytes.end()};
}

// The objects inside `r` (a header's or a header extension's), each given
// to `visit` with its GUID and data. An object that does not fit stops the
// walk and marks the header damaged.
template <typename Visit> void walkObjects(ByteReader& r, TASFHeader& header, Visit&& visit) {
    while (r.remaining() > 0) {
        const auto id = readGuid(r);
        const auto size = r.u64le();
        // The reader is already past the 24-byte head, so only the rest of the size has to fit: a
        // size of 40 needs 16 more bytes. Fewer than 24 stray bytes at the end also count as
        // damage, since they cannot hold a head.
        if (!id || !size || *size < kObjectHead || *size - kObjectHead > r.remaining()) {
            header.Damaged = true;
            return;
        }
        // This moves the reader past the whole object before it is visited, so a visitor that
        // ignores its data or stops halfway does not upset the walk.
        const auto data = r.bytes(static_cast<size_t>(*size - kObjectHead));
        visit(*id, *data);
    }
}

void readContentDescription(std::span<const uint8_t> data, TASFHeader& header) {
    static constexpr const char16_t* kNames[] = {u"Title", u"Author", u"Copyright", u"Description",
                                                 u"Rating"};
    ByteReader r(data);
    // All five lengths stand before the first text, so they are collected first.
    uint16_t lengths[5] = {};
    for (uint16_t& length : lengths) {
        const auto n = r.u16le();
        if (!n) {
            header.Damaged = true;
            return;
        }
        length = *n;
    }
    for (size_t i = 0; i < 5; ++i) {
        const auto bytes = r.bytes(lengths[i]);
        if (!bytes) {
            header.Damaged = true;
            return;
        }
        const std::u16string text = utf16Text(*bytes);
        // The text's bytes are consumed by now, so skipping an empty one leaves the reader at the
        // next text.
        if (text.empty()) continue;
        std::vector<uint8_t> value;
        appendUtf16le(value, text);
        header.Attributes.push_back({kNames[i], asfString, std::move(value)});
    }
}

void readExtendedContentDescription(std::span<const uint8_t> data, TASFHeader& header) {
    ByteReader r(data);
    const auto count = r.u16le();
    if (!count) {
        header.Damaged = true;
        return;
    }
    for (uint16_t i = 0; i < *count; ++i) {
        const auto nameLength = r.u16le();
        const auto name = nameLength ? r.bytes(*nameLength) : std::nullopt;
        const auto type = r.u16le();
        const auto valueLength = r.u16le();
        const auto value = valueLength ? r.bytes(*valueLength) : std::nullopt;
        // A missing length leaves its name or value empty too, so one test covers all five reads.
        // Records before the bad one stay in the list.
        if (!name || !type || !value) {
            header.Damaged = true;
            return;
        }
        const uint16_t kept = typeOf(*type);
        header.Attributes.push_back({utf16Text(*name), kept, valueOf(kept, *value)});
    }
}

// The Metadata and Metadata Library objects share their layout.
void readMetadata(std::span<const uint8_t> data, TASFHeader& header) {
    ByteReader r(data);
    const auto count = r.u16le();
    if (!count) {
        header.Damaged = true;
        return;
    }
    for (uint16_t i = 0; i < *count; ++i) {
        const auto language = r.u16le();
        const auto stream = r.u16le();
        const auto nameLength = r.u16le();
        const auto type = r.u16le();
        const auto valueLength = r.u32le();
        const auto name = nameLength ? r.bytes(*nameLength) : std::nullopt;
        // The name must be taken before the value, because both follow the fixed fields. A value
        // therefore implies a name, and the test below need not check the name.
        const auto value = name && valueLength ? r.bytes(*valueLength) : std::nullopt;
        if (!language || !stream || !type || !value) {
            header.Damaged = true;
            return;
        }
        // Tested only after the whole record has been read, so the next pass starts at the next
        // record.
        if (*language != 0 || *stream != 0) continue;
        const uint16_t kept = typeOf(*type);
        header.Attributes.push_back({utf16Text(*name), kept, valueOf(kept, *value)});
    }
}

// Where each attribute came from: the objects are read in this order,
// wherever they stand in the header, the way other readers list them (a
// writer puts the first value of a name before its others this way).
enum TRank : uint8_t { rankContent, rankExtended, rankMetadata, rankLibrary };

void readHeaderExtension(std::span<const uint8_t> data, TASFHeader& header,
                         std::vector<uint8_t>& ranks) {
    ByteReader r(data);
    // The 18 bytes are the reserved GUID and the reserved 16-bit field.
    const auto size = r.skip(18) ? r.u32le() : std::nullopt;
    if (!size || *size > r.remaining()) {
        header.Damaged = true;
        return;
    }
    ByteReader inner(*r.bytes(*size));
    walkObjects(inner, header, [&](const TASFGuid& id, std::span<const uint8_t> object) {
        if (id != kMetadata && id != kMetadataLibrary) return;
        readMetadata(object, header);
        // Growing fills only the new places: with 3 ranks and 2 attributes just added, places 3
        // and 4 get this rank. It also holds when readMetadata stopped early.
        ranks.resize(header.Attributes.size(), id == kMetadata ? rankMetadata : rankLibrary);
    });
}

// Facts are set all together or not at all. The last field read ends at byte 80 of the data, and a
// shorter object leaves the defaults without marking the header damaged.
void readFileProperties(std::span<const uint8_t> data, TASFFileFacts& facts) {
    ByteReader r(data);
    if (!r.skip(16)) return; // file ID
    const auto fileSize = r.u64le();
    const auto rest = fileSize && r.skip(16) ? r.u64le() : std::nullopt; // play duration
    const auto preroll = rest && r.skip(8) ? r.u64le() : std::nullopt;
    const auto flags = preroll ? r.u32le() : std::nullopt;
    const auto maxBitrate = flags && r.skip(8) ? r.u32le() : std::nullopt;
    if (!maxBitrate) return;
    facts.FilePropertiesRead = true;
    facts.FileSize = *fileSize;
    facts.PlayDuration = *rest;
    facts.Preroll = *preroll;
    facts.Flags = *flags;
    facts.MaxBitrate = *maxBitrate;
}

void readStreamProperties(std::span<const uint8_t> data, TASFFileFacts& facts) {
    ByteReader r(data);
    const auto type = readGuid(r);
    if (!type) return;
    facts.HasVideo = facts.HasVideo || *type == kVideoMedia;
    // HasAudio is set before the format is read, so a later audio stream cannot supply the format
    // even if the first one's was too short.
    if (*type != kAudioMedia || facts.HasAudio) return;
    facts.HasAudio = true;
    // An audio stream's type-specific data starts as a WAVEFORMATEX: format
    // tag, channels, sample rate, byte rate, block align, bits per sample.
    const auto length = r.skip(16 + 8) ? r.u32le() : std::nullopt;
    // The six WAVEFORMATEX fields named above take 2 + 2 + 4 + 4 + 2 + 2 = 16 bytes. The last skip
    // passes the format tag.
    if (!length || *length < 16 || !r.skip(4 + 2 + 4) || !r.skip(2)) return;
    const auto channels = r.u16le();
    const auto rate = channels ? r.u32le() : std::nullopt;
    const auto bits = rate && r.skip(4 + 2) ? r.u16le() : std::nullopt;
    if (!bits) return;
    facts.Channels = *channels;
    facts.SampleRate = *rate;
    facts.BitsPerSample = *bits;
}

void readCodecList(std::span<const uint8_t> data, TASFFileFacts& facts) {
    ByteReader r(data);
    const auto count = r.skip(16) ? r.u32le() : std::nullopt;
    if (!count || *count == 0 || !r.skip(2)) return; // the first entry's type
    const auto nameLength = r.u16le();
    // Lengths here count UTF-16 units, not bytes: a length of 5 takes 10 bytes.
    const auto name = nameLength ? r.bytes(size_t{*nameLength} * 2) : std::nullopt;
    const auto descriptionLength = name ? r.u16le() : std::nullopt;
    const auto description =
        descriptionLength ? r.bytes(size_t{*descriptionLength} * 2) : std::nullopt;
    if (!description) return;
    facts.CodecName = utf16Text(*name);
    facts.CodecDescription = utf16Text(*description);
}

} // namespace

TASFRead ParseASFHeader(std::span<const uint8_t> bytes, TASFHeader& header) {
    header = {};
    ByteReader r(bytes);
    const auto id = readGuid(r);
    if (!id || *id != kHeader) return TASFRead::NotASF;
    const auto size = r.u64le();
    if (!size || *size < kHeaderHead || *size > bytes.size()) return TASFRead::Damaged;
    // The object count is not trusted: the objects end where the header does.
    ByteReader objects(bytes.subspan(kHeaderHead, static_cast<size_t>(*size) - kHeaderHead));
    // Holds one rank for each attribute. A branch below that can add attributes must extend it at
    // once, or the new ones would take the rank of a later object.
    std::vector<uint8_t> ranks;
    walkObjects(objects, header, [&](const TASFGuid& object, std::span<const uint8_t> data) {
        if (object == kContentDescription) {
            readContentDescription(data, header);
            ranks.resize(header.Attributes.size(), rankContent);
        } else if (object == kExtendedContentDescription) {
            readExtendedContentDescription(data, header);
            ranks.resize(header.Attributes.size(), rankExtended);
        } else if (object == kHeaderExtension) {
            readHeaderExtension(data, header, ranks);
        } else if (object == kFileProperties) {
            readFileProperties(data, header.Facts);
        } else if (object == kStreamProperties) {
            readStreamProperties(data, header.Facts);
        } else if (object == kCodecList) {
            readCodecList(data, header.Facts);
        }
    });
    std::vector<TASFAttribute> sorted;
    sorted.reserve(header.Attributes.size());
    // One pass per rank keeps the order within each rank. An Extended Content Description with A
    // and B followed by a Content Description with Title gives ranks 1, 1, 0 and the result Title,
    // A, B.
    for (uint8_t rank : {rankContent, rankExtended, rankMetadata, rankLibrary})
        for (size_t i = 0; i < header.Attributes.size(); ++i)
            if (ranks[i] == rank) sorted.push_back(std::move(header.Attributes[i]));
    header.Attributes = std::move(sorted);
    // Ok is returned even when header.Damaged was set during the walk, so callers that need a
    // complete header must check that flag as well.
    return TASFRead::Ok;
}

TASFRead ReadASFHeader(TStream& stream, TASFHeader& header) {
    header = {};
    const int64_t start = stream.Position();
    const int64_t available = stream.GetSize() - start;
    uint8_t head[kObjectHead];
    if (start < 0 || available < static_cast<int64_t>(kObjectHead) ||
        !stream.ReadExact(head, sizeof head))
        return TASFRead::NotASF;
    ByteReader r(head);
    if (readGuid(r) != kHeader) return TASFRead::NotASF;
    // The 24 bytes hold the GUID and exactly this number, so the read has a value.
    const uint64_t size = *r.u64le();
    // The size comes from the file, so it is checked against the stream and the limit before that
    // much memory is requested.
    if (size < kHeaderHead || size > static_cast<uint64_t>(available) || size > kMostASFHeaderBytes)
        return TASFRead::Damaged;
    // ParseASFHeader expects the GUID first, so the head is read again with the rest.
    if (!stream.SeekTo(start)) return TASFRead::Damaged;
    const std::vector<uint8_t> bytes = stream.ReadBytes(static_cast<size_t>(size));
    if (bytes.size() != size) return TASFRead::Damaged;
    return ParseASFHeader(bytes, header);
}

} // namespace tags
