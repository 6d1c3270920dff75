// The two points where an encode job hands the source's tags to the tag
// library: collected after the encoder starts, written after the output file
// is complete. Until the tag library exists both do nothing.
#pragma once

#include <memory>
#include <string>

namespace wavorin {

class CollectedTags {
public:
    virtual ~CollectedTags() = default;
    // Writes what was collected into the finished output.
    virtual void writeInto(const std::u16string& outputFileName) = 0;
};

// The source's tags, or nullptr when there is nothing to carry over.
std::unique_ptr<CollectedTags> collectTags(const std::u16string& sourceFileName);

} // namespace wavorin
