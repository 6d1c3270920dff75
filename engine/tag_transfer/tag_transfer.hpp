// The two points where an encode job hands the source's tags to the tag
// library: collected after the encoder starts, written after the output file
// is complete.
#pragma once

#include "container/tag_types.hpp"
#include "streams/file_pin.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace wavorin {

enum class TagWrite {
    Done,          // written, or nothing there was to write
    WriteFailed,   // writing into the output failed (a full disk, an I/O error)
    OutputReplaced // the output's name no longer named the file the encoder wrote
};

class CollectedTags {
public:
    virtual ~CollectedTags() = default;
    // Writes what was collected into the finished output, with each tag type
    // in order, through `output` only. A format that has no place for a tag
    // is no failure; a failed write is.
    virtual TagWrite writeInto(tags::FilePin& output, std::span<const tags::TTagType> tagTypes) = 0;
    // About the bytes the tags take in an output, pictures included, with
    // some to spare for names a format spells longer or writes twice: room
    // an encoder can keep for them up front. 0 when nothing is written.
    virtual uint64_t bytesNeeded() const = 0;
};

// The fields a caller gives the output by the table's keys ("title", ...).
using TagValues = std::vector<std::pair<std::string, std::u16string>>;

// The source's tags as the tag container loads them. With `mapFields` each
// field is written under the name the output's format uses for it
// (field_mapping.hpp); without, under the name it was loaded with. A field
// of `values` takes the place of the source's, under the output format's
// name in either case; one with an empty value drops the source's (a key
// outside the table by its name).
std::unique_ptr<CollectedTags> collectTags(const std::u16string& sourceFileName, bool mapFields,
                                           const TagValues& values = {});

} // namespace wavorin
