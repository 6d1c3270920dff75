// TMP4Tag: MP4 metadata atoms. This format is not read or written yet: the
// module loads nothing and refuses every save with kNotSupported, so the
// container's dispatch already runs through it.
#pragma once

#include "streams/stream.hpp"

#include <cstdint>
#include <string>

namespace tags {

class TMP4Tag {
public:
    static constexpr int kOk = 0;
    static constexpr int kNoTag = 1;           // an MP4 file without an item list
    static constexpr int kCannotOpen = 4;
    static constexpr int kLoadFailed = 5;      // a damaged atom, for one
    static constexpr int kTooLarge = 7;        // a box would outgrow its size field
    static constexpr int kVersionNotSupported = 8;
    static constexpr int kNotMP4 = 9;          // the first box is not "ftyp"
    static constexpr int kNoWriteAccess = 10;
    static constexpr int kStcoNotCorrected = 11; // the chunk offsets could not all be moved
    static constexpr int kCo64NotCorrected = 12;
    static constexpr int kNotSupported = 0xFFFF;

    bool Loaded = false;
    bool KeepPadding = true;
    bool ParseCoverArts = true;
    uint32_t PaddingToWrite = 4096;

    void Clear() { Loaded = false; }
    int LoadFromFile(const std::u16string& FileName);
    int LoadFromStream(TStream& Stream);
    int SaveToFile(const std::u16string& FileName);
    int SaveToStream(TStream& Stream);
    void Assign(const TMP4Tag& Source) { Loaded = Source.Loaded; }
    // Bytes the tag takes in its file.
    int64_t CalculateTagSize() const { return 0; }
};

} // namespace tags
