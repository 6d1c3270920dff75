// TWMATag: WMA/ASF attributes. This format is not read or written yet: the
// module loads nothing and refuses every save with kNotSupported, so the
// container's dispatch already runs through it.
#pragma once

#include "streams/stream.hpp"

#include <cstdint>
#include <string>

namespace tags {

class TWMATag {
public:
    static constexpr int kOk = 0;
    static constexpr int kNoTag = 1;             // the file does not exist
    static constexpr int kNoRuntime = 2;         // no ASF metadata reader is available
    static constexpr int kNoEditor = 3;
    static constexpr int kNoHeaderInfo = 4;
    static constexpr int kNoAttributeCount = 5;
    static constexpr int kNotSupported = 0xFFFF;

    bool Loaded = false;

    void Clear() { Loaded = false; }
    int LoadFromFile(const std::u16string& FileName);
    int LoadFromStream(TStream& Stream);
    int SaveToFile(const std::u16string& FileName);
    int SaveToStream(TStream& Stream);
    void Assign(const TWMATag& Source) { Loaded = Source.Loaded; }
    // Bytes the tag takes in its file.
    int64_t CalculateTagSize() const { return 0; }
};

} // namespace tags
