// TOpusTag: the comment header of Ogg Opus, Ogg Vorbis and Ogg Theora
// streams, read and rewritten without touching the audio; TOpusTagFrame is
// one of its "NAME=value" fields.
//
// A save replaces the pages that hold the comment packet (and, for Vorbis
// and Theora, the setup packet that follows it on the same pages). When the
// new pages take exactly the old pages' bytes they are written in place;
// otherwise the file is rewritten beside itself and the pages that follow
// are copied with their sequence numbers moved.
#pragma once

#include "ogg/ogg_stream.hpp"
#include "streams/stream.hpp"
#include "vorbis/picture_block.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tags {

enum TOggFormat { ofUnknown = 0, ofVorbis = 1, ofOpus = 2, ofTheora = 3 };
enum TOpusTagFrameFormat { otffUnknown = 0, otffText = 1, otffCoverArt = 2, otffBinary = 3 };

using TOpusVorbisCoverArtInfo = TPictureBlockInfo;

// The Opus identification header ("OpusHead").
struct TOpusHeader {
    uint8_t BitstreamVersion = 0;
    uint8_t ChannelCount = 0;
    uint16_t PreSkip = 0;
    uint32_t SampleRate = 0; // of the source before encoding
    int16_t OutputGain = 0;
    uint8_t MappingFamily = 0;
};

// The Vorbis identification header (packet type 1).
struct TVorbisHeader {
    uint32_t BitstreamVersion = 0;
    uint8_t ChannelMode = 0; // the channel count
    uint32_t SampleRate = 0;
    int32_t BitRateMaximal = 0, BitRateNominal = 0, BitRateMinimal = 0;
    uint8_t BlockSize = 0;
    uint8_t StopFlag = 0;
};

// What a load found out about the file.
struct TFileInfo {
    TOggHeader FPage; // first page
    TOggHeader SPage; // the page the comment packet starts on
    TOggHeader LPage; // last page (with ParsePlayTime)
    TOpusHeader OpusParameters;
    TVorbisHeader VorbisParameters;
    uint8_t ChannelMapping[8] = {};
    int64_t FileSize = 0;
    int64_t ID3v2Size = 0;                // a tag in front of the Ogg data, header included
    int64_t SPagePos = 0;                 // file offset of the first comment page
    int64_t TagEndPos = 0;                // file offset after the last header page
    int64_t DataPageNumberStartsFrom = 0; // number of the last header page
    int64_t HeaderOggPageCount = 0;
    int64_t SampleCount = 0; // granule of the last page
    double PlayTime = 0;     // seconds
    int BitRate = 0;         // kbit/s
};

class TOpusTag;

class TOpusTagFrame {
public:
    explicit TOpusTagFrame(TOpusTag* _Parent) : Parent(_Parent) {}

    std::u16string Name; // upper-cased when read from a file
    TOpusTagFrameFormat Format = otffUnknown;
    TMemoryStream Stream; // the value's bytes after "="; Base64 text for pictures
    TOpusTag* Parent;
    bool AlreadyParsed = false;

    // Text frames as UTF-8; pictures and binary values as a size text.
    std::u16string GetAsText();
    bool SetAsText(const std::u16string& Text);
    // Lines "name CR LF value CR LF" read as "name=value" entries, and back.
    bool GetAsList(std::vector<std::u16string>& List);
    bool SetAsList(const std::vector<std::u16string>& List);
    bool IsCoverArt() const { return Format == otffCoverArt; }
    void Clear();
    bool Assign(const TOpusTagFrame& Source);
    // Bytes the field takes in the comment packet, its length included.
    int64_t CalculateTotalFrameSize() const;
    int GetIndex() const;
};

class TOpusTag {
public:
    static constexpr int kOk = 0;
    static constexpr int kCannotOpen = 4;
    static constexpr int kWriteFailed = 6;
    static constexpr int kBadFieldLength = 7;
    static constexpr int kNotOgg = 9;
    static constexpr int kCannotWrite = 10;
    static constexpr int kFailed = 0xFFFF;

    TOpusTag();
    ~TOpusTag();
    TOpusTag(const TOpusTag&) = delete;
    TOpusTag& operator=(const TOpusTag&) = delete;

    std::u16string FileName;
    bool Loaded = false;
    int64_t FFileSize = 0;
    std::vector<std::unique_ptr<TOpusTagFrame>> Frames;
    TFileInfo Info;
    TOggFormat Format = ofUnknown;
    std::u16string VendorString;
    TMemoryStream FirstOGGPage; // payload of the file's first page
    // The header packet that follows the comment packet on its pages: the
    // Vorbis or Theora setup header, written back behind the new comments.
    TMemoryStream VorbisData;

    bool WritePadding = false;
    uint32_t PaddingSizeToWrite = 2048;
    bool UpperCaseFieldNamesToWrite = true;
    bool ParsePlayTime = false;
    bool DeepOpusBitRateScan = false;
    bool DeepVorbisBitRateScan = false;
    bool PreserveFileDateTime = false;

    void FillDefault();
    int LoadFromFile(const std::u16string& _FileName);
    int LoadFromStream(TStream& Stream);
    int SaveToFile(const std::u16string& _FileName);
    int SaveToStream(TStream& Stream);

    TOpusTagFrame* AddFrame(const std::u16string& Name);
    bool DeleteFrame(int FrameIndex);
    void DeleteAllFrames();
    void DeleteAllCoverArts();
    void Clear();
    void ClearInfo();
    int Count() const { return static_cast<int>(Frames.size()); }
    int CoverArtCount() const;
    int GetFrameIndexOfCoverArtIndex(int CoverArtIndex) const;
    int FrameExists(const std::u16string& Name) const;
    int FrameTypeCount(const std::u16string& Name) const;
    int64_t CalculateTotalFramesSize() const;
    int64_t CalculateTagSize(bool IncludePadding = true) const;
    int AddTextFrame(const std::u16string& Name, const std::u16string& Text);
    int AddBinaryFrame(const std::u16string& Name, TStream& BinaryStream);
    bool SetBinaryFrame(int FrameIndex, TStream& BinaryStream);
    void SetTextFrameText(const std::u16string& Name, const std::u16string& Text);
    void SetListFrameText(const std::u16string& Name, const std::vector<std::u16string>& List);
    std::u16string ReadFrameByNameAsText(const std::u16string& Name);
    bool ReadFrameByNameAsList(const std::u16string& Name, std::vector<std::u16string>& List);
    bool ReadBinaryFrame(int FrameIndex, TStream& BinaryStream);
    bool ReadBinaryFrame(const std::u16string& Name, TStream& BinaryStream);
    void RemoveEmptyFrames();
    int AddCoverArtFrame(TStream& PictureStream, const TOpusVorbisCoverArtInfo& CoverArtInfo);
    bool SetCoverArtFrame(int Index, TStream& PictureStream,
                          const TOpusVorbisCoverArtInfo& CoverArtInfo);
    bool GetCoverArtFromFrame(int Index, TStream& PictureStream,
                              TOpusVorbisCoverArtInfo& CoverArtInfo);
    bool GetCoverArtInfo(int Index, TOpusVorbisCoverArtInfo& CoverArtInfo);
    void DeleteFrameByName(const std::u16string& Name);
    void Assign(const TOpusTag& Source);
    void ReSetAlreadyParsedState();

private:
    int GetInfo(TStream& Stream);
    void ReadPlayTime(TStream& Stream, uint32_t serial);
    // The comment packet for the current frames, with `padding` zero bytes
    // behind a Vorbis packet's framing byte.
    std::vector<uint8_t> BuildCommentPacket(size_t padding) const;
    // Brings a "PADDING" field to the size that makes the comment pages fill
    // `span` bytes; true when they then do.
    bool AdjustPadding(int64_t span);
    int64_t WrappedSize(size_t padding) const;
    int Save(TStream& target, const std::string* path, bool writable);

    uint32_t serial_ = 0;
    uint32_t foreignPages_ = 0; // other streams' pages among the header pages
    bool replaceable_ = false;  // the header pages end on packet boundaries
    uint32_t headerPages_ = 0;  // own pages from SPagePos to TagEndPos
};

// Decodes the Base64 value of a METADATA_BLOCK_PICTURE field.
bool DecodeOggPictureField(const std::u16string& Value, TStream& PictureStream,
                           TOpusVorbisCoverArtInfo& Info);

} // namespace tags
