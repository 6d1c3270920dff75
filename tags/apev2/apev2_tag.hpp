// TAPEv2Tag: the APE tag at the end of a file (before an ID3v1 tag and its
// Lyrics3 block when there are those), versions 1.0 and 2.0 read, 2.0
// written; TAPEv2Frame: one of its items.
//
// Layout (little-endian numbers): the items, each a 32-bit value size,
// 32-bit flags, a key of 2 to 255 printable ASCII characters with a zero
// byte, and the value; around them a 32-byte header (version 2.0 only) and
// a 32-byte footer: "APETAGEX", version, size of items and footer, item
// count, flags and 8 reserved bytes. Text values are UTF-8 (version 1.0:
// the 8-bit code page); several values of one item are separated by zero
// bytes. A picture is a binary item: a description, a zero byte and the
// encoded picture.
#pragma once

#include "container/tag_types.hpp"
#include "streams/stream.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tags {

class TAPEv2Tag;

enum TAPEv2FrameFormat { ffUnknown = 0, ffText = 1, ffBinary = 2 };

class TAPEv2Frame {
public:
    explicit TAPEv2Frame(TAPEv2Tag* _Parent) : Parent(_Parent) {}

    std::u16string Name;
    TAPEv2FrameFormat Format = ffUnknown;
    TMemoryStream Stream; // the value as stored
    TAPEv2Tag* Parent;
    bool AlreadyParsed = false;

    void Clear();
    bool Assign(const TAPEv2Frame& Source);
    int GetIndex() const;

    // Text items: the UTF-8 value (the 8-bit code page when that is not
    // valid UTF-8 or decodes to nothing), several values as lines ended by
    // CR LF between them, trailing control characters and spaces removed.
    // Binary items: "BINARY " and the size of the value.
    std::u16string GetAsText();
    std::u16string GetAsTextANSI() const;
    // The values of a text item, split at its zero bytes (empty values kept
    // out); a binary item gives none.
    std::vector<std::u16string> GetValues() const;
    void SetAsText(const std::u16string& Text);
    // Several values in one item.
    void SetValues(const std::vector<std::u16string>& Values);
    // name=value entries, stored as "name CR LF value CR LF" each.
    void SetAsList(const std::vector<std::u16string>& List);
    void GetAsList(std::vector<std::u16string>& List) const;
    // A binary item named "Cover Art (...)", or whose value holds a picture
    // of a known format (CoverArtOf).
    bool IsCoverArt() const;
};

// Picture format codes of GetCoverArtFromFrame (TTagPictureFormat values).
struct TAPEv2CoverArtInfo {
    std::u16string Description;
    TTagPictureFormat PictureFormat = tpfUnknown;
    const uint8_t* Data = nullptr; // inside the item's value
    uint64_t DataSize = 0;
};

class TAPEv2Tag {
public:
    // Result codes.
    static constexpr int kOk = 0;
    static constexpr int kNoTag = 1;
    static constexpr int kNoFrames = 2;
    static constexpr int kEmptyFrames = 3;
    static constexpr int kCannotOpen = 4;
    static constexpr int kDamaged = 7; // an item or the footer's numbers don't fit the file
    static constexpr int kVersionNotSupported = 8;
    static constexpr int kFooterShort = 9;
    static constexpr int kWriteFailed = 0xFFFF;

    TAPEv2Tag() = default;
    TAPEv2Tag(const TAPEv2Tag&) = delete;
    TAPEv2Tag& operator=(const TAPEv2Tag&) = delete;

    int64_t FileSize = 0;
    std::u16string FileName;
    bool Loaded = false;
    uint32_t Version = 0, Flags = 0, Size = 0; // of the footer last read
    std::vector<std::unique_ptr<TAPEv2Frame>> Frames;
    bool UpperCaseFieldNamesToWrite = false;
    bool PreserveFileDateTime = false;

    void Clear();
    int LoadFromFile(const std::u16string& _FileName);
    int LoadFromStream(TStream& TagStream);
    int SaveToFile(const std::u16string& _FileName);
    int SaveToStream(TStream& TagStream);

    TAPEv2Frame* AddFrame(const std::u16string& Name);
    int AddTextFrame(const std::u16string& Name, const std::u16string& Text);
    // `DataSize` bytes from the stream's position, which is put back.
    int AddBinaryFrame(const std::u16string& Name, TStream& BinaryStream, int64_t DataSize);
    void SetTextFrameText(const std::u16string& Name, const std::u16string& Text);
    void SetListFrameText(const std::u16string& Name, const std::vector<std::u16string>& List);
    std::u16string ReadFrameByNameAsText(const std::u16string& Name);
    bool ReadFrameByNameAsList(const std::u16string& Name, std::vector<std::u16string>& List);
    bool DeleteFrame(int Index);
    bool DeleteFrameByName(const std::u16string& Name);
    void DeleteAllFrames();
    int FrameExists(const std::u16string& Name) const;
    int FrameTypeCount(const std::u16string& Name) const;
    int Count() const { return static_cast<int>(Frames.size()); }
    // Key bytes + value bytes + 9 per item; the tag adds 32 for its footer.
    int64_t CalculateTotalFramesSize() const;
    int64_t CalculateTagSize() const { return CalculateTotalFramesSize() + 32; }
    void RemoveEmptyFrames();

    // Pictures: a binary item of the description, a zero byte and the whole
    // picture stream (rewound before and after).
    int AddCoverArtFrame(const std::u16string& Name, TStream& PictureStream,
                         const std::u16string& Description);
    bool SetCoverArtFrame(int Index, TStream& PictureStream, const std::u16string& Description);
    // The picture after the description and its zero byte (or the whole
    // value when it starts with a picture), its format by its first bytes
    // (JPEG, PNG, GIF or BMP; tpfUnknown for others).
    bool GetCoverArtFromFrame(int Index, TStream& PictureStream, std::u16string& Description,
                              TTagPictureFormat& PictureFormat);
    bool GetCoverArtInfo(int Index, TAPEv2CoverArtInfo& Info) const;
    int CoverArtCount() const;
    int GetFrameIndexOfCoverArtIndex(int CoverArtIndex) const;
    void DeleteAllCoverArts();

    void Assign(const TAPEv2Tag& Source);
    void ReSetAlreadyParsedState();

private:
    // What a save writes: kNoFrames, kEmptyFrames (after the empty items
    // went), kDamaged for a key or a size the format can't hold, else kOk.
    int checkFrames();
};

// The picture of a binary item (GetCoverArtFromFrame); false for text items.
bool CoverArtOf(const TAPEv2Frame& frame, TAPEv2CoverArtInfo& Info);

// Whether `key` may name an item: 2 to 255 printable ASCII characters, and
// none of the words other tag formats begin with ("ID3", "TAG", "OggS",
// "MP+").
bool IsValidAPEv2Key(const std::u16string& key);

// The item name a picture of an ID3v2 picture type is stored under, and the
// type an item name stands for ("Cover Art (Front)" is 3).
std::u16string APEv2CoverArtName(uint32_t pictureType);
uint32_t APEv2CoverArtType(const std::u16string& name);

} // namespace tags
