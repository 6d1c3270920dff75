// The two points where an encode job hands the source's tags to the tag
// library: collected after the encoder starts, written after the output file
// is complete.
#pragma once

#include "container/tag_types.hpp"

#include <memory>
#include <span>
#include <string>

namespace wavorin {

class CollectedTags {
public:
    virtual ~CollectedTags() = default;
    // Writes what was collected into the finished output, with each tag type
    // in order. Failures are not reported: they never change a job's result.
    virtual void writeInto(const std::u16string& outputFileName,
                           std::span<const tags::TTagType> tagTypes) = 0;
};

// The source's tags as the tag container loads them.
std::unique_ptr<CollectedTags> collectTags(const std::u16string& sourceFileName);

} // namespace wavorin
