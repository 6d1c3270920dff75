// TWMATag: the attributes of a WMA/WMV/ASF file, read from its Header
// Object (asf_objects.hpp); TWMATagFrame: one attribute. Writing is not
// done yet: every save is refused with kNotSupported.
//
// A "WM/Picture" value is kept as the file stores it: the picture type
// (1 byte), the picture's size (32 bits), the MIME type and the description
// (UTF-16LE, each with a terminating 0) and the picture bytes.
#pragma once

#include "container/tag_types.hpp"
#include "streams/stream.hpp"
#include "wma/asf_objects.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tags {

class TWMATag;

class TWMATagFrame {
public:
    explicit TWMATagFrame(TWMATag* _Parent) : Parent(_Parent) {}

    std::u16string Name;
    uint16_t Format = asfString; // TASFDataType
    TMemoryStream Stream;        // the value bytes
    TWMATag* Parent;
    bool AlreadyParsed = false;

    void Clear();
    bool Assign(const TWMATagFrame& Source);
    int GetIndex() const;
    // Strings without their 0 characters; GUIDs in their text form; the
    // other types as decimal numbers ("0"/"1" for booleans); binary values
    // give nothing.
    std::u16string GetAsText() const;
    void SetAsText(const std::u16string& Text);
    // name=value entries, stored as "name CR LF value CR LF" each.
    void GetAsList(std::vector<std::u16string>& List) const;
    void SetAsList(const std::vector<std::u16string>& List);
    // Numbers by the width of their type; a string's leading number.
    uint64_t GetAsInteger() const;
    bool IsCoverArt() const;
};

// A "WM/Picture" value taken apart.
struct TWMAPicture {
    std::vector<uint8_t> Data;
    std::u16string MIMEType;
    uint8_t PictureType = 0;
    std::u16string Description;
};

class TWMATag {
public:
    static constexpr int kOk = 0;
    static constexpr int kNoTag = 1;             // the file does not exist
    static constexpr int kNoRuntime = 2;         // no ASF metadata reader is available
    static constexpr int kNoEditor = 3;          // the file can't be opened
    static constexpr int kNoHeaderInfo = 4;      // no ASF Header Object
    static constexpr int kNoAttributeCount = 5;  // the Header Object does not fit the file
    static constexpr int kNotSupported = 0xFFFF; // writing failed

    std::u16string FileName;
    bool Loaded = false;
    // An object or attribute was cut short; what was sound was loaded.
    bool Damaged = false;
    int64_t FFileSize = 0;
    std::u16string FCodecInfo;
    std::u16string FCodecDescription;
    std::vector<std::unique_ptr<TWMATagFrame>> Frames;
    // Ratings 0 to 99 in "WM/SharedUserRating" are read as 0 to 255.
    bool NormalizeRatingTo255 = false;

    TWMATag() = default;
    TWMATag(const TWMATag&) = delete;
    TWMATag& operator=(const TWMATag&) = delete;

    int LoadFromFile(const std::u16string& _FileName);
    int LoadFromStream(TStream& Stream);
    int LoadTags(const std::u16string& _FileName) { return LoadFromFile(_FileName); }
    int SaveToFile(const std::u16string& _FileName);
    int SaveToStream(TStream& Stream);

    void Clear();
    void Assign(const TWMATag& Source);
    int Count() const { return static_cast<int>(Frames.size()); }
    bool FrameExists(const std::u16string& Name) const;
    // Name comparisons ignore case.
    TWMATagFrame* AddFrame(const std::u16string& Name);
    std::u16string ReadFrameByNameAsText(const std::u16string& Name) const;
    bool ReadFrameByNameAsList(const std::u16string& Name, std::vector<std::u16string>& List) const;
    uint64_t ReadAsInteger(const std::u16string& Name) const;
    bool DeleteFrame(int Index);
    void DeleteFrameByName(const std::u16string& Name);
    void DeleteAllFrames() { Frames.clear(); }
    void DeleteAllCoverArts();
    int CoverArtCount() const;
    int GetFrameIndexOfCoverArtIndex(int CoverArtIndex) const;
    // The picture of the frame at `Index`; false when it is not a sound
    // "WM/Picture" value.
    bool GetCoverArtFromFrame(int Index, TWMAPicture& Picture) const;
    void ReSetAlreadyParsedState();
    // Bytes the attributes take in the file's header (names, values and the
    // per-attribute fields of the Extended Content Description).
    int64_t CalculateTagSize() const;

    // Facts of the file, from its File Properties and Stream Properties.
    // Milliseconds played, the preroll left out.
    int64_t Duration() const;
    uint32_t BitRate() const { return FFacts.MaxBitrate; }
    bool Seekable() const { return (FFacts.Flags & 2) != 0; }
    bool Broadcast() const { return (FFacts.Flags & 1) != 0; }
    bool HasAudio() const { return FFacts.HasAudio; }
    bool HasVideo() const { return FFacts.HasVideo; }
    // The first audio stream's format; 0 when there is none.
    uint16_t Channels() const { return FFacts.Channels; }
    uint32_t SampleRate() const { return FFacts.SampleRate; }
    uint16_t BitsPerSample() const { return FFacts.BitsPerSample; }
    // The size the file says it has.
    int64_t GetReportedFileSize() const { return static_cast<int64_t>(FFacts.FileSize); }

private:
    TASFFileFacts FFacts;
    const TWMATagFrame* find(const std::u16string& Name) const;
};

} // namespace tags
