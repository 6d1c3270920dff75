// TWAVTag: RIFF INFO, broadcast-extension and cart chunks of WAV files. This format is not read or
// written yet: the module loads nothing and refuses every save with kNotSupported, so the
// container's dispatch already runs through it.
#pragma once

#include "streams/stream.hpp"

#include <cstdint>
#include <string>

namespace tags {

class TWAVTag {
public:
    static constexpr int kOk = 0;
    static constexpr int kNoTag = 1;
    static constexpr int kRiffTooLarge = 10; // the file would outgrow RIFF's 32-bit sizes
    static constexpr int kNoExclusiveAccess = 11;
    static constexpr int kNotSupported = 0xFFFF;

    bool Loaded = false;

    void Clear() { Loaded = false; }
    int LoadFromFile(const std::u16string& FileName);
    int LoadFromStream(TStream& Stream);
    int SaveToFile(const std::u16string& FileName);
    int SaveToStream(TStream& Stream);
    void Assign(const TWAVTag& Source) { Loaded = Source.Loaded; }
    // Bytes the tag takes in its file.
    int64_t CalculateTagSize() const { return 0; }
};

} // namespace tags
