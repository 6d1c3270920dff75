// TFlacTag: the metadata blocks of native FLAC and Ogg FLAC files. The
// Vorbis comment fields (TVorbisComment) and PICTURE blocks are read and
// written back; every other block is kept byte for byte. A save touches only
// the metadata: in place when the new blocks fit the space of the old ones,
// otherwise by a rewrite beside the file that copies the audio unchanged.
#pragma once

#include "bytes/flac_blocks.hpp"
#include "ogg/ogg_stream.hpp"
#include "streams/stream.hpp"
#include "vorbis/picture_block.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tags {

class TFlacTag;

enum TVorbisCommentFormat { vcfUnknown = 0, vcfText = 1, vcfBinary = 2 };
enum TFlacStreamType { fstUnknown = 0, fstNativeFlac = 1, fstOggFlac = 2 };

// Metadata block types of the FLAC format.
enum TFlacBlockType : uint8_t {
    fbtStreamInfo = 0,
    fbtPadding = 1,
    fbtApplication = 2,
    fbtSeekTable = 3,
    fbtVorbisComment = 4,
    fbtCueSheet = 5,
    fbtPicture = 6,
    fbtInvalid = 127,
};

// The marker and the STREAMINFO block at the start of a FLAC stream, as read.
struct TFlacHeader {
    char StreamMarker[4] = {};           // "fLaC"
    uint8_t MetaDataBlockHeader[4] = {}; // last flag and type 0, then the 24-bit length 34
    uint8_t Info[34] = {};               // STREAMINFO; its last 16 bytes are the MD5 sum

    std::span<const uint8_t, 16> MD5Sum() const {
        return std::span<const uint8_t, 34>(Info).last<16>();
    }
};
static_assert(sizeof(TFlacHeader) == 42);

// The first packet of an Ogg FLAC stream (51 bytes in the file; the packet
// count is big-endian there).
struct TOggFlacHeader {
    uint8_t PacketType = 0; // 0x7F
    char Signature[4] = {}; // "FLAC"
    uint8_t MajorVersion = 0;
    uint8_t MinorVersion = 0;
    uint16_t NumberOfHeaderPackets = 0; // metadata packets after this one; 0 = unknown
    TFlacHeader StreamInfo;
};

// A picture block's fields, and where its picture lies in the block.
struct TFlacTagCoverArtInfo : TPictureBlockInfo {
    const uint8_t* PictureData = nullptr; // inside the block's data; valid while it is unchanged
};

// One metadata block kept by the tag: a picture or a block it doesn't
// interpret.
struct TMetaData {
    uint8_t MetaDataBlockHeader[4] = {}; // as stored: last flag and type, 24-bit length
    TMemoryStream Data;                  // the block's data, header excluded
    uint8_t BlockType = 0;
    TFlacTagCoverArtInfo CoverArtInfo; // for pictures

    // The header for the data as it is now, with the last flag cleared.
    void UpdateHeader();
};

// One "NAME=value" field of the comment block.
class TVorbisComment {
public:
    explicit TVorbisComment(TFlacTag* _Parent) : Parent(_Parent) {}

    std::u16string Name; // upper-cased when read from a file
    TVorbisCommentFormat Format = vcfUnknown;
    TMemoryStream Stream; // the value's bytes after "=" (UTF-8 for text)
    TFlacTag* Parent;
    bool AlreadyParsed = false;

    // Removes the field from its parent, which destroys it; false when it
    // has none.
    bool Delete();
    // The value as text, control bytes other than CR and LF shown as
    // spaces; empty unless the format is vcfText.
    std::u16string GetAsText() const;
    void SetAsText(const std::u16string& Text);
    // The value's lines "name CR LF value CR LF ..." as "name=value" entries.
    void GetAsList(std::vector<std::u16string>& List) const;
    void SetAsList(const std::vector<std::u16string>& List);
    void Clear();
    void Assign(const TVorbisComment& Source);
    // Bytes the field takes in the comment block, its length included.
    int64_t CalculateTotalFrameSize() const;
    // Position in the parent's list, -1 when it is not there.
    int GetIndex() const;
};

class TFlacTag {
public:
    // Result codes of the module.
    static constexpr int kOk = 0;
    static constexpr int kCannotOpen = 4;    // missing, empty or unreadable
    static constexpr int kWriteFailed = 6;   // the new content could not be written or placed
    static constexpr int kOggVersion = 7;    // Ogg FLAC with a major version other than 1
    static constexpr int kNotFlac = 8;       // not a FLAC stream, or a damaged one
    static constexpr int kNoWriteAccess = 9; // the target can't be opened for writing
    static constexpr int kFailed = 0xFFFF;

    // The default vendor string of a comment block written without one.
    static constexpr const char* kDefaultVendor = "reference libFLAC 1.1.0 20030126";
    // A block's length field has 24 bits.
    static constexpr uint32_t kMaxBlockLength = 0xFFFFFF;

    TFlacTag() = default;
    TFlacTag(const TFlacTag&) = delete;
    TFlacTag& operator=(const TFlacTag&) = delete;

    // --- layout of the stream last walked (a load, or the target of a save)
    TFlacHeader FHeader;
    TOggFlacHeader FOggFlacHeader;
    int FPaddingIndex = 0;          // ordinal of the first PADDING block after STREAMINFO, from 1
    bool FPaddingLast = false;      // that block had the last flag
    bool FPaddingFragments = false; // more than one PADDING block
    int FVorbisIndex = 0;           // ordinal of the VORBIS_COMMENT block, 0 if none
    int64_t FPadding = 0;           // data size of the first PADDING block
    int64_t FVCOffset = 0;          // file offset of the VORBIS_COMMENT data
    int64_t FAudioOffset = 0;       // file offset of the first audio frame (or page)
    int64_t FAudioSize = 0;         // file size - audio offset
    int64_t FTagSize = 0;           // data size of the VORBIS_COMMENT block
    // Size, headers included, of every block other than STREAMINFO,
    // VORBIS_COMMENT and the first PADDING block.
    int64_t FMetaBlocksSize = 0;
    bool FExists = false; // the comment block holds fields (after a save: it succeeded)

    // --- audio facts
    int FChannels = 0;
    int FSampleRate = 0;
    int FBitsPerSample = 0;
    int64_t FSamples = 0;
    int FBitrate = 0; // kbit/s
    int64_t FFileSize = 0;

    std::u16string FileName;
    bool Loaded = false;
    std::vector<std::unique_ptr<TVorbisComment>> Tags;
    std::u16string VendorString;
    std::vector<std::unique_ptr<TMetaData>> MetaBlocksCoverArts; // PICTURE blocks, file order
    // The other blocks a load found, in file order (a second PADDING or
    // VORBIS_COMMENT block is not among them). A save writes the target's
    // own blocks of these kinds, never another file's: a SEEKTABLE or
    // CUESHEET describes the audio it came with.
    std::vector<std::unique_ptr<TMetaData>> aMetaBlockOther;

    // --- options
    bool PreserveFileDateTime = false;
    uint32_t PaddingSizeToWrite = 4092;
    bool UpperCaseFieldNamesToWrite = true;
    bool ForceReWrite = false;
    TFlacStreamType StreamType = fstUnknown;

    void Clear();
    // A damaged file gives kNotFlac and keeps what was read before the
    // damage; `Loaded` is set only when the whole metadata was read.
    int LoadFromFile(const std::u16string& _FileName, bool Buffered = true);
    // Reads from the stream's start; its position is put back.
    int LoadFromStream(TStream& Stream, bool Buffered = false);
    int SaveToFile(const std::u16string& _FileName, bool Buffered = true);
    // kFailed when the stream's own layout can't be read; the stream is
    // rewound at the end.
    int SaveToStream(TStream& Stream, bool Buffered = false);

    // --- comments
    int Count() const { return static_cast<int>(Tags.size()); }
    TVorbisComment* AddTag(const std::u16string& Name);
    int AddTextTag(const std::u16string& Name, const std::u16string& Text);
    bool DeleteFrame(int FrameIndex);
    void DeleteAllFrames();
    // The first comment of that name, ignoring case.
    bool DeleteFrameByName(const std::u16string& Name);
    // Index of the first comment whose name is exactly `Name`, else -1.
    int FrameExists(const std::u16string& Name) const;
    std::u16string ReadFrameByNameAsText(const std::u16string& Name) const;
    bool ReadFrameByNameAsList(const std::u16string& Name, std::vector<std::u16string>& List) const;
    // The first comment of that name gets the value; an empty value deletes
    // it; a missing one is added for a non-empty value.
    void SetTextFrameText(const std::u16string& Name, const std::u16string& Text);
    void SetListFrameText(const std::u16string& Name, const std::vector<std::u16string>& List);
    bool GetMultipleValues(const std::u16string& TagName, std::vector<std::u16string>& List) const;
    void SetMultipleValues(const std::u16string& TagName, const std::vector<std::u16string>& List);
    void ReSetAlreadyParsedState();

    // --- pictures and kept blocks
    int CoverArtCount() const { return static_cast<int>(MetaBlocksCoverArts.size()); }
    // The picture's bytes are written at the stream's position, which is
    // then put back to 0.
    bool GetCoverArt(int Index, TStream& PictureStream, TFlacTagCoverArtInfo& FlacTagCoverArtInfo);
    bool GetCoverArtInfo(int Index, TFlacTagCoverArtInfo& FlacTagCoverArtInfo);
    const TFlacTagCoverArtInfo* GetCoverArtInfoPointer(int Index);
    // Rebuilds the block from the info and the whole picture stream.
    bool SetCoverArt(int Index, TStream& PictureStream,
                     const TFlacTagCoverArtInfo& FlacTagCoverArtInfo);
    // The same from the picture's bytes.
    bool SetCoverArt(int Index, std::span<const uint8_t> Picture, const TPictureBlockInfo& Info);
    // A PICTURE block with `Blocklength` bytes from the stream's position
    // (an empty one without a stream); returns its index.
    int AddMetaDataCoverArt(TStream* Stream, uint32_t Blocklength);
    // Appends to aMetaBlockOther (what a load reports; see there).
    int AddMetaDataOther(const uint8_t aMetaHeader[4], TStream* Stream, uint32_t Blocklength,
                         uint8_t BlockType);
    bool DeleteCoverArt(int Index);
    void DeleteAllCoverArts();

    // --- sizes
    // Data size of the comment block a save writes.
    int64_t CalculateVorbisCommentsSize() const;
    // Kept blocks and pictures, headers included (PADDING blocks only when asked).
    int64_t CalculateMetaBlocksSize(bool IncludePadding) const;
    // The metadata after STREAMINFO: kept blocks, the comment block and,
    // when asked, the padding, headers included.
    int64_t CalculateTagSize(bool IncludePadding = true) const;

    void Assign(const TFlacTag& FlacTag);

    // --- audio facts
    bool Valid() const;
    double Playtime() const;
    double Ratio() const;
    std::u16string ChannelMode() const;

private:
    // One block of the walked stream. A save's walk also holds the data of
    // the blocks that are neither comments, padding nor decoding pictures.
    struct TBlockPlace {
        int64_t Offset = 0; // of the header (native FLAC only)
        uint8_t Type = 0;
        uint32_t Length = 0;
        std::vector<uint8_t> Data;
        bool Picture = false; // a PICTURE block that decodes
    };

    // Reads the layout of the stream from its start, and with `Keep` the
    // comments, pictures and other blocks too.
    int ReadMetaData(TStream& Stream, bool Buffered, bool Keep);
    int ReadNativeBlocks(TStream& s, bool Keep);
    int ReadOggFlac(TStream& s, bool Keep);
    // Handles one block of the walk; false ends it with kNotFlac. `data`
    // holds the block's bytes, except for padding, which is never read, and
    // for a picture a save's walk left in the file (`PictureLeft`: it
    // decodes). Takes the block's data out of `data` when it keeps it.
    bool TakeBlock(const bytes::FlacBlockHeader& header, std::vector<uint8_t>& data,
                   int64_t dataOffset, bool Keep, bool PictureLeft = false);
    void ResetLayout();
    void SetAudioFacts(const TFlacHeader& header);

    std::vector<uint8_t> BuildVorbisCommentBlock() const;
    // The blocks a save writes besides the comments and the padding: the
    // tag's pictures, then the target's own other blocks, as
    // (type, data) pairs; false when one is too large for its length field.
    bool KeptBlocks(std::vector<std::pair<uint8_t, const std::vector<uint8_t>*>>& out) const;
    // Whether the tag's pictures are the target's, byte for byte and in
    // order; the target's are read from `Target`, where the walk left them.
    bool SamePicturesAsFile(TStream& Target) const;
    // Size, headers included, of the target's pictures and of the tag's.
    int64_t FilePicturesSize() const;
    // Replaces the target's content by what `fill` writes; a result code.
    using Rewriter = std::function<int(const std::function<bool(TStream&)>&)>;
    // Saves into the target whose layout was just walked.
    int SaveWalked(TStream& Target, bool Buffered, const Rewriter& Rewrite);
    int SaveNative(TStream& Target, bool Buffered, const Rewriter& Rewrite);
    int SaveOggFlac(TStream& Target, bool Buffered, const Rewriter& Rewrite);

    int64_t FStreamStart = 0; // where "fLaC" or the first Ogg page starts (after an ID3v2 tag)
    std::vector<TBlockPlace> FBlocks; // the blocks after STREAMINFO, in file order
    int FCommentErrors = 0;           // comment blocks that ended before their fields did
    // Ogg FLAC: the first page, the number of the last header page and
    // whether pages of other streams lie among the header pages.
    TOggHeader FFirstPage;
    uint32_t FLastHeaderPage = 0;
    bool FForeignHeaderPages = false;
};

} // namespace tags
