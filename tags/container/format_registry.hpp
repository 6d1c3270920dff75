// The table of tag formats. Every format the container knows is one row:
// how its object is loaded, merged into the container's lists, prepared
// and saved, copied, measured and deep-deleted from, which files it is
// saved into when the caller leaves the choice to the container, and how
// its module's result codes read in the container's numbering. The
// container's load, save, `ttAutomatic`, `Assign`, `Size`, deep delete and
// source attributes walk this table; adding a format is its folder and one
// row here.
#pragma once

#include "container/tag_types.hpp"
#include "streaminfo/stream_facts.hpp"
#include "streams/stream.hpp"

#include <span>
#include <string>

namespace tags {

class TTags;
class TTag;

// One module code and the container code it stands for.
struct TResultMapping {
    int module;
    int container;
};

// The "0 and 1 stay, 2 to 9 move up by one" rule that most modules share.
inline constexpr TResultMapping kCommonResults[] = {
    {0, result::kOk},
    {1, result::kNoTag},
    {2, result::kNoFields},
    {3, result::kNoFieldContent},
    {4, result::kCannotOpen},
    {5, result::kExamineFailed},
    {6, result::kWriteFailed},
    {7, result::kBadStructure},
    {8, result::kVersionNotSupported},
    {9, result::kNotThisFormat},
};

// The container code of `code`: from `own` first, then from the common rule
// when `common` is set; result::kNothingSaved for a code neither lists.
int MapResult(std::span<const TResultMapping> own, bool common, int code);

// What a row's load is given: the container's one open file or stream,
// positioned at 0, and the file's name (empty for streams and memory).
struct TLoadSource {
    TStream& stream;
    const std::u16string& fileName;
    bool buffered;
};

struct TTagFormat {
    TTagType type;
    const char* name;

    // The module object reads `source` (failures leave it unloaded).
    void (*load)(TTags& tags, const TLoadSource& source);
    bool (*loaded)(const TTags& tags);
    void (*clear)(TTags& tags);
    // The loaded object into the container's lists, and the lists back.
    void (*loadFields)(TTags& tags);
    // Appends the pictures of `from`'s object of this format; whether any
    // was added. None for formats without pictures.
    bool (*loadPictures)(TTags& tags, TTags& from);
    void (*prepare)(TTags& tags);
    // Prepares and writes into the file, or into `stream` when one is given;
    // a container code.
    int (*save)(TTags& tags, const std::u16string& fileName, TStream* stream, bool buffered);
    // Called before an automatic save chosen by the file's content.
    void (*beforeSaveByContent)(TTags& tags);
    void (*assign)(TTags& tags, const TTags& source);
    int64_t (*size)(const TTags& tags);
    // Takes a field that leaves the list out of the object too.
    void (*deepDelete)(TTags& tags, const TTag& field);
    TStreamFacts (*facts)(const TTags& tags);

    // Content types an automatic save writes this format into, and the
    // extensions (upper case, with the dot) that choose it when the content
    // does not.
    std::span<const TAudioContentType> contents;
    std::span<const char16_t* const> extensions;
    // Chosen for a file whose extension no row lists.
    bool extensionFallback;
    // A tag that rides along with another format (ID3v1): saving it alone
    // does not settle an automatic save of a file it was loaded from.
    bool supplementary;
    // The module's codes that differ from the common rule (or all of them
    // when `commonResults` is off).
    std::span<const TResultMapping> results;
    bool commonResults;

    int mapResult(int code) const { return MapResult(results, commonResults, code); }
};

// A module's save: into `stream` from its start when one is given, else
// into the named file.
template <typename Module>
int SaveThrough(Module& module, const std::u16string& fileName, TStream* stream) {
    if (stream) {
        stream->SeekTo(0);
        return module.SaveToStream(*stream);
    }
    return module.SaveToFile(fileName);
}

// Every row, in the order formats are saved when a file holds several.
std::span<const TTagFormat* const> TagFormats();
// The row of `type`; nothing for ttNone, ttAutomatic and declared types
// without a module.
const TTagFormat* TagFormatOf(TTagType type);

// The rows, each defined in its format's folder.
extern const TTagFormat kAPEv2Format;
extern const TTagFormat kFlacFormat;
extern const TTagFormat kID3v1Format;
extern const TTagFormat kID3v2Format;
extern const TTagFormat kMP4Format;
extern const TTagFormat kOggFormat;
extern const TTagFormat kWAVFormat;
extern const TTagFormat kWMAFormat;

} // namespace tags
