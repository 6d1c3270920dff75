// The ASF Header Object at the start of a WMA/WMV file, read for its
// attributes and a few facts of the file.
//
// Layout (little-endian numbers): every object is a 16-byte GUID, a 64-bit
// size that counts the whole object, and its data. The Header Object's data
// is an object count, two reserved bytes and the header objects. Attributes
// come from:
// - Content Description: five 16-bit byte lengths, then title, author,
//   copyright, description and rating as UTF-16LE with a terminating 0;
// - Extended Content Description: a 16-bit count of (name length, name,
//   value type, 16-bit value length, value);
// - Metadata and Metadata Library, inside the Header Extension (a reserved
//   GUID, a reserved 16-bit field, a 32-bit data size and its own objects):
//   a 16-bit count of (language index, stream number, name length, value
//   type, 32-bit value length, name, value).
// Only file-level attributes (stream 0, language 0) are kept, listed by the
// object they came from in the order above (Metadata before Metadata
// Library), each object's in its own order. A boolean is held as 32 bits
// whichever object it came from.
#pragma once

#include "streams/stream.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tags {

using TASFGuid = std::array<uint8_t, 16>;

// A GUID from its text form "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in the
// order it is stored in: the first three groups little-endian, the last two
// as written.
constexpr TASFGuid ASFGuid(const char* text) {
    const auto digit = [](char c) {
        return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    };
    constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    uint8_t plain[16] = {};
    for (int i = 0, at = 0; i < 16; at += 2) {
        if (text[at] == '-') ++at;
        plain[i++] = static_cast<uint8_t>(digit(text[at]) << 4 | digit(text[at + 1]));
    }
    TASFGuid stored{};
    for (int i = 0; i < 16; ++i)
        stored[static_cast<size_t>(i)] = plain[kOrder[i]];
    return stored;
}

// The objects this module reads and writes, by their GUIDs.
namespace asf {
inline constexpr TASFGuid kHeader = ASFGuid("75B22630-668E-11CF-A6D9-00AA0062CE6C");
inline constexpr TASFGuid kFileProperties = ASFGuid("8CABDCA1-A947-11CF-8EE4-00C00C205365");
inline constexpr TASFGuid kStreamProperties = ASFGuid("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
inline constexpr TASFGuid kContentDescription = ASFGuid("75B22633-668E-11CF-A6D9-00AA0062CE6C");
inline constexpr TASFGuid kExtendedContentDescription =
    ASFGuid("D2D0A440-E307-11D2-97F0-00A0C95EA850");
inline constexpr TASFGuid kHeaderExtension = ASFGuid("5FBF03B5-A92E-11CF-8EE3-00C00C205365");
inline constexpr TASFGuid kMetadata = ASFGuid("C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA");
inline constexpr TASFGuid kMetadataLibrary = ASFGuid("44231C94-9498-49D1-A141-1D134E457054");
inline constexpr TASFGuid kCodecList = ASFGuid("86D15240-311D-11D0-A3A4-00A0C90348F6");
inline constexpr TASFGuid kAudioMedia = ASFGuid("F8699E40-5B4D-11CF-A8FD-00805F5C442B");
inline constexpr TASFGuid kVideoMedia = ASFGuid("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B");
inline constexpr TASFGuid kHeaderExtensionReserved =
    ASFGuid("ABD3D211-A9BA-11CF-8EE6-00C00C205365");
inline constexpr TASFGuid kPadding = ASFGuid("1806D474-CADF-4509-A4BA-9AABCB96AAE8");
} // namespace asf

// The value types of the attributes. The objects store them numbered
// differently (asf_objects.cpp).
enum TASFDataType : uint16_t {
    asfDWord = 0,
    asfString = 1,
    asfBinary = 2,
    asfBool = 3,
    asfQWord = 4,
    asfWord = 5,
    asfGuid = 6,
};

struct TASFAttribute {
    std::u16string Name;
    uint16_t Type = asfString;
    std::vector<uint8_t> Value;
};

// What the File Properties, Stream Properties and Codec List objects tell.
struct TASFFileFacts {
    bool FilePropertiesRead = false;
    uint64_t FileSize = 0;
    uint64_t PlayDuration = 0; // 100-nanosecond units, preroll included
    uint64_t Preroll = 0;      // milliseconds
    uint32_t Flags = 0;        // bit 0 broadcast, bit 1 seekable
    uint32_t MaxBitrate = 0;   // bits per second
    bool HasAudio = false;
    bool HasVideo = false;
    // The first audio stream's format.
    uint16_t Channels = 0;
    uint32_t SampleRate = 0;
    uint16_t BitsPerSample = 0;
    std::u16string CodecName;        // of the first codec listed
    std::u16string CodecDescription; // of the first codec listed
};

struct TASFHeader {
    std::vector<TASFAttribute> Attributes;
    TASFFileFacts Facts;
    // An object or an attribute did not fit where it was: what came before
    // it was kept, the rest of its object (or header) was not read.
    bool Damaged = false;
};

enum class TASFRead {
    Ok,
    NotASF,  // no Header Object at the position
    Damaged, // the Header Object does not fit the stream
};

// The largest header read; pictures make headers grow, never this far.
constexpr uint64_t kMostASFHeaderBytes = 64u << 20;

// Reads the Header Object at the stream's position.
TASFRead ReadASFHeader(TStream& stream, TASFHeader& header);

// The same from bytes that start with the Header Object.
TASFRead ParseASFHeader(std::span<const uint8_t> bytes, TASFHeader& header);

} // namespace tags
