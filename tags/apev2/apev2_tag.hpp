// TAPEv2Tag: APEv2 tag at the end of a file. This format is not read or written yet: the
// module loads nothing and refuses every save with kNotSupported, so the
// container's dispatch already runs through it.
#pragma once

#include "streams/stream.hpp"

#include <cstdint>
#include <string>

namespace tags {

class TAPEv2Tag {
public:
    static constexpr int kOk = 0;
    static constexpr int kNoTag = 1;
    static constexpr int kNotSupported = 0xFFFF;

    bool Loaded = false;
    bool UpperCaseFieldNamesToWrite = true;

    void Clear() { Loaded = false; }
    int LoadFromFile(const std::u16string& FileName);
    int LoadFromStream(TStream& Stream);
    int SaveToFile(const std::u16string& FileName);
    int SaveToStream(TStream& Stream);
    void Assign(const TAPEv2Tag& Source) { Loaded = Source.Loaded; }
    // Bytes the tag takes in its file.
    int64_t CalculateTagSize() const { return 0; }
};

} // namespace tags
