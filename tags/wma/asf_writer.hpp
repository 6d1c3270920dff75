// A new ASF Header Object from an old one and the file-level attributes.
//
// Every attribute of stream 0, language 0 the old header held is dropped and
// the given ones are written instead:
// - the first value of each of Title, Author, Copyright, Description and
//   Rating into the Content Description, when it is a string that fits its
//   16-bit lengths and holds no 0 character before its end;
// - the first value of every other name into the Extended Content
//   Description, when its type is not a GUID and its name and value fit
//   16-bit lengths;
// - the rest (the further values of a name, larger values, GUIDs) into the
//   Metadata Library inside the Header Extension, which readers read after
//   the others: readers that show one value of a name show the first.
// Every other object, and the Metadata and Metadata Library records of other
// streams and languages, are kept byte for byte and in their order; the old
// Padding Objects (in the header or in its extension) go, and the padding
// asked for is one Padding Object at the header's end.
#pragma once

#include "wma/asf_objects.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace tags {

enum class TASFWrite {
    Ok,
    NotASF,   // the bytes do not start with a Header Object
    Damaged,  // an object or record does not fit where it is
    TooLarge, // an attribute fits no object, or the header would pass kMostASFHeaderBytes
};

// The top-level objects of a new header, padding not yet added.
struct TASFHeaderParts {
    uint8_t Reserved[2] = {1, 2};
    std::vector<std::vector<uint8_t>> Objects;

    // The whole header with a Padding Object of `padding` bytes (0 for none,
    // else at least kASFObjectHead).
    uint64_t Size(uint64_t padding) const;
    std::vector<uint8_t> Build(uint64_t padding) const;
    // Sets the File Properties' File Size; false without that object.
    bool SetFileSize(uint64_t size);
    // The File Properties' Flags say the file is a broadcast (its sizes are
    // not meant to be right).
    bool Broadcast() const;
};

// GUID and size that begin every object.
constexpr uint64_t kASFObjectHead = 24;

// `old` holds the old Header Object, its size field telling where it ends
// within `old`.
TASFWrite BuildASFHeader(std::span<const uint8_t> old, std::span<const TASFAttribute> attributes,
                         TASFHeaderParts& parts);

} // namespace tags
