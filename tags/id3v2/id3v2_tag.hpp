// TID3v2Tag: an ID3v2.2, 2.3 or 2.4 tag read from the front of a file or
// stream, written back as 2.3 or 2.4.
#pragma once

#include "id3v2/extended_header.hpp"
#include "id3v2/id3v2_frames.hpp"
#include "streaminfo/chunk_audio.hpp"
#include "streaminfo/mpeg_audio.hpp"

#include <string>

namespace tags {

struct ChunkLayout;

enum TSourceFileType { sftUnknown, sftMPEG, sftWAVE, sftRF64, sftAIFF, sftDSF, sftDFF };

class TID3v2Tag final : public TID3v2Frames {
public:
    // Result codes of the module.
    static constexpr int kOk = 0;
    static constexpr int kNoTag = 1;
    static constexpr int kNoFrames = 2;       // nothing written
    static constexpr int kNoFrameContent = 3; // no valid frame carries data; nothing written
    static constexpr int kCannotOpen = 4;
    static constexpr int kExamineFailed = 5; // reading or writing the existing file failed
    static constexpr int kWriteFailed = 6;   // the rewritten file could not be written or placed
    static constexpr int kBadChunks = 7;
    static constexpr int kVersionNotSupported = 8;
    static constexpr int kRiffTooLarge = 10;
    static constexpr int kNoExclusiveAccess = 11;
    static constexpr int kOtherFailure = 0xFFFF;

    // The largest tag the 28-bit size field can describe, header included.
    static constexpr uint32_t kMaxTagSize = 0x0FFFFFFF + 10;
    // How many frames one tag may hold: far more than any real tag.
    static constexpr size_t kMaxFrames = 65536;

    TID3v2Tag();

    uint32_t CodedSize = 0;
    int64_t Position = 0; // where the header started in the stream read
    TSourceFileType SourceFileType = sftUnknown;
    double PlayTime = 0;
    int64_t FileSize = 0;
    bool WasUnsynchronised = false;
    int64_t SampleCount = 0;
    uint32_t BitRate = 0;
    std::u16string SourceFileName;
    bool Loaded = false;

    uint8_t Flags = 0;
    bool Unsynchronised = false, Compressed = false, ExtendedHeader = false;
    bool Experimental = false, FooterPresent = false;
    TID3v2ExtendedHeader3 ExtendedHeader3;
    TID3v2ExtendedHeader4 ExtendedHeader4;
    uint32_t PaddingSize = 0;
    uint32_t PaddingToWrite = 4096;
    TMPEGInfo MPEGInfo;
    TWAVInfo WAVInfo;
    TAIFFInfo AIFFInfo;
    TDSFInfo DSFInfo;
    TDFFInfo DFFInfo;

    // Settings.
    bool ParseAudioAttributes = true;
    uint32_t BeginningSearchLength = 0;
    int32_t MPEGSearchLength = 4096;
    bool AutoRemoveUnsynchronisation = true;
    bool UseTLENForPlaytime = false;
    bool ParseCoverArts = true;
    bool TrimText = true;
    TAPICTextEncoding APICTextEncodingToWrite = ateUnicode;
    bool PreserveFileDateTime = false;

    uint32_t APEv2TagSize = 0;
    uint8_t MajorVersion = 3, MinorVersion = 0;
    bool Error = false; // a frame claimed more bytes than the tag has
    uint32_t Size = 0;  // the whole tag with its header

    void Clear();
    int LoadFromFile(const std::u16string& FileName, bool Buffered);
    int LoadFromStream(TStream& Stream, bool Buffered);
    int LoadFromMemory(const void* MemoryAddress, size_t AvailableBytes);
    // Parses a tag whose "ID3" starts at the stream's position.
    int LoadTagFromStream(TStream& Stream);
    int SaveToFile(const std::u16string& FileName, bool Buffered);
    int SaveToStream(TStream& Stream, bool Buffered);
    // Header, frames and `PaddingSizeToWrite` zero bytes at the position.
    int SaveTagToStream(TStream& Stream, uint32_t PaddingSizeToWrite);
    // The tag as bytes, with that much padding; nothing when it can't be
    // written (no frames, no content, too large).
    int BuildTag(uint32_t PaddingSizeToWrite, std::vector<uint8_t>& Out);
    int64_t CalculateTagSize(uint32_t PaddingSizeToWrite);
    int64_t CalculateTotalFramesSize() const;
    bool RemoveUnsynchronisationOnAllFrames();
    bool ApplyUnsynchronisationOnAllFrames();
    bool DeCompressAllFrames();
    void Assign(const TID3v2Tag& Source);
    // Frames embedded in a chapter frame (read one level deep).
    void LoadEmbeddedFrames(TID3v2Frames& into, std::span<const uint8_t> bytes, int) {
        LoadFrames(into, bytes, false);
    }
    void ReSetAlreadyParsedState();

    // What the audio found around the tag answers (nothing when none was).
    TStreamFacts AudioFacts() const;

private:
    // Fills the audio facts of the file: its format chunks, or the MPEG audio
    // after the tag.
    void CollectAudioFacts(TStream& s, int64_t start, const ChunkLayout* layout);
    int ParseTag(std::span<const uint8_t> body, int64_t tagStart);
    // Reads frames into `into` from `r` until padding, the end or an error.
    void LoadFrames(TID3v2Frames& into, std::span<const uint8_t> bytes, bool topLevel);
    int SaveToOtherFile(const std::string& path, int64_t oldTagSize, int newTagSize);
    int WritableVersionCheck();

    // Set while LoadFromMemory reads: the block is parsed as one body.
    bool bodyInMemory_ = false;
};

// The full size of the tag whose 10-byte header starts `header`: header,
// body and a version 2.4 footer. Nothing when it is no tag header.
std::optional<int64_t> ID3v2TagSize(std::span<const uint8_t> header);

// Gives a version 2.2 frame its version 2.3 identifier (and a picture its
// MIME type); unknown identifiers stay as they are.
void ConvertV2FrameToV3(TID3v2Frame& frame);
// The date frames version 2.4 added, as version 2.3 keeps dates: "TDRC"
// becomes the year "TYER", the day "TDAT" (DDMM) and the time "TIME"
// (HHMM) as far as it holds them, and "TDOR" the original year "TORY".
void ConvertV4DateFramesToV3(TID3v2Frames& frames);
// Appends one frame as a version 2.3 or 2.4 tag writes it; false (nothing
// appended) for a frame with an invalid identifier, no data, or data too
// large for its size field.
bool AppendFrame(std::vector<uint8_t>& out, const TID3v2Frame& frame, int majorVersion);

} // namespace tags
