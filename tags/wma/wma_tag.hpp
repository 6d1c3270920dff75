// TWMATag: the attributes of a WMA/WMV/ASF file, read from its Header
// Object (asf_objects.hpp) and written back into a new one (asf_writer.hpp,
// wma_save.cpp); TWMATagFrame: one attribute.
//
// A "WM/Picture" value is kept as the file stores it: the picture type
// (1 byte), the picture's size (32 bits), the MIME type and the description
// (UTF-16LE, each with a terminating 0) and the picture bytes.
#pragma once

#include "container/tag_types.hpp"
#include "streams/stream.hpp"
#include "wma/asf_objects.hpp"

#include <cstdint>
#include <functional>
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
    // The value as a number of `_Format` (DWORD, QWORD, WORD or boolean;
    // any other format gives a string of the decimal number).
    void SetAsInteger(uint64_t Value, uint16_t _Format = asfDWord);
    // A GUID value; false for values of other types or sizes.
    bool GetAsGUID(TASFGuid& Guid) const;
    void SetAsGUID(const TASFGuid& Guid);
    bool IsCoverArt() const;
    // Takes the frame out of its tag; the frame is gone afterwards.
    bool Delete();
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
    static constexpr int kDamaged = 6;           // an object of the header is cut short: not saved
    static constexpr int kTooLarge = 7;          // an attribute fits no object of the header
    static constexpr int kWriteFailed = 8;       // writing the header or the new file failed
    static constexpr int kNoWriteAccess = 9;     // the file can be read but not written
    static constexpr int kNotSupported = 0xFFFF; // writing failed

    std::u16string FileName;
    bool Loaded = false;
    // An object or attribute was cut short; what was sound was loaded.
    bool Damaged = false;
    int64_t FFileSize = 0;
    std::u16string FCodecInfo;
    std::u16string FCodecDescription;
    std::vector<std::unique_ptr<TWMATagFrame>> Frames;
    // Ratings 0 to 99 in "WM/SharedUserRating" are read as 0 to 255, and
    // written back as 0 to 99.
    bool NormalizeRatingTo255 = false;
    // A save keeps the file's modification time.
    bool PreserveFileDateTime = false;
    // The Padding Object a save that rewrites the file leaves in the header
    // (its whole size), so that the next save fits in place.
    uint32_t PaddingToWrite = 4096;

    TWMATag() = default;
    TWMATag(const TWMATag&) = delete;
    TWMATag& operator=(const TWMATag&) = delete;

    int LoadFromFile(const std::u16string& _FileName);
    int LoadFromStream(TStream& Stream);
    int LoadTags(const std::u16string& _FileName) { return LoadFromFile(_FileName); }
    // Replaces the file's attributes by the frames. The new header goes over
    // the old one when it fills it exactly or leaves room for a Padding
    // Object; otherwise the file is rewritten beside itself and renamed over
    // it, the audio copied unchanged. A damaged header is not saved into.
    int SaveToFile(const std::u16string& _FileName);
    // The same into a stream that holds a whole ASF file.
    int SaveToStream(TStream& Stream);

    void Clear();
    void Assign(const TWMATag& Source);
    int Count() const { return static_cast<int>(Frames.size()); }
    bool FrameExists(const std::u16string& Name) const;
    // Name comparisons ignore case.
    TWMATagFrame* AddFrame(const std::u16string& Name);
    // The index of the first frame named `Name`; -1 when there is none.
    int GetAttribIndex(const std::u16string& Name) const;
    // The first frame of the name as a string (added when missing); empty
    // text deletes every frame of the name and gives nullptr.
    TWMATagFrame* SetTextFrameText(const std::u16string& Name, const std::u16string& Text);
    // The same with name=value entries (TWMATagFrame::SetAsList).
    TWMATagFrame* SetListFrameText(const std::u16string& Name,
                                   const std::vector<std::u16string>& List);
    // The first frame of the name as a number of `Format`.
    TWMATagFrame* SetAsInteger(const std::u16string& Name, uint64_t Value,
                               uint16_t Format = asfDWord);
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
    // A new "WM/Picture" frame; nullptr when the picture does not fit the
    // value's 32-bit size.
    TWMATagFrame* AddCoverArtFrame(const std::vector<uint8_t>& Picture,
                                   const std::u16string& MIMEType, uint8_t PictureType,
                                   const std::u16string& Description);
    // The same from a stream, read from its start.
    TWMATagFrame* AddCoverArtFrame(TStream& PictureStream, const std::u16string& MIMEType,
                                   uint8_t PictureType, const std::u16string& Description);
    // Replaces the value of the picture number `CoverArtIndex` (counted
    // among the "WM/Picture" frames); false when there is no such picture.
    bool SetCoverArtFrame(int CoverArtIndex, const std::vector<uint8_t>& Picture,
                          const std::u16string& MIMEType, uint8_t PictureType,
                          const std::u16string& Description);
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
    // The attributes as they are written: ratings scaled back when asked.
    std::vector<TASFAttribute> attributesToWrite() const;
    int save(TStream& target,
             const std::function<int(const std::function<bool(TStream&)>&)>& rewrite) const;
};

} // namespace tags
