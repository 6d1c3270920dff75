// TWAVTag: the text chunks of RIFF WAVE and RF64 files: the LIST/INFO items,
// the broadcast extension chunk "bext" (TBEXT) and the cart chunk "cart"
// (TCART), with the format facts read on the way. Saving is not written yet:
// every save is refused with kNotSupported.
#pragma once

#include "streams/stream.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tags {

enum class TWAVTagFrameFormat { ffUnknown, ffText, ffBinary };

class TWAVTag;

// One INFO item: its four-character identifier and its bytes as stored
// (the text, its terminating 0 and, as read, the pad byte).
class TWAVTagFrame {
public:
    std::u16string Name;
    TWAVTagFrameFormat Format = TWAVTagFrameFormat::ffUnknown;
    std::vector<uint8_t> Stream;
    TWAVTag* Parent = nullptr;
    bool AlreadyParsed = false;

    // The text up to its first 0 byte.
    std::u16string GetAsText() const;
    // "name CR LF value CR LF" pairs as name=value entries.
    void GetAsList(std::vector<std::u16string>& List) const;
    void Clear();
    void Assign(const TWAVTagFrame& Source);
    int GetIndex() const;
};

// The fixed 602 bytes of a broadcast extension chunk (version 2).
struct TAG_BEXT {
    std::array<uint8_t, 256> Description{};
    std::array<uint8_t, 32> Originator{};
    std::array<uint8_t, 32> OriginatorReference{};
    std::array<uint8_t, 10> OriginationDate{};
    std::array<uint8_t, 8> OriginationTime{};
    uint64_t TimeReference = 0;
    uint16_t Version = 0;
    std::array<uint8_t, 64> UMID{};
    int16_t LoudnessValue = 0;
    int16_t LoudnessRange = 0;
    int16_t MaxTruePeakLevel = 0;
    int16_t MaxMomentaryLoudness = 0;
    int16_t MaxShortTermLoudness = 0;
    std::array<uint8_t, 180> Reserved{};
};
inline constexpr size_t kBEXTFixedSize = 602;

class TBEXT {
public:
    TAG_BEXT BEXTChunk;
    std::vector<uint8_t> CodingHistoryBytes;
    bool Loaded = false;

    // Reads the chunk's data; false (nothing kept) when the fixed part is cut.
    bool Read(std::span<const uint8_t> data);
    void Clear() { *this = TBEXT(); }
    void Assign(const TBEXT& Source) { *this = Source; }

    std::u16string Description() const;
    std::u16string Originator() const;
    std::u16string OriginatorReference() const;
    std::u16string OriginationDate() const;
    std::u16string OriginationTime() const;
    uint64_t TimeReference() const { return BEXTChunk.TimeReference; }
    uint16_t Version() const { return BEXTChunk.Version; }
    // The 64 bytes in upper-case hexadecimal pairs separated by blanks;
    // empty for a version 0 chunk, which has no UMID.
    std::u16string UMID() const;
    std::u16string CodingHistory() const;
};

struct TCART_TIMER {
    std::array<uint8_t, 4> Usage{};
    uint32_t Value = 0;
};

// The fixed 2048 bytes of a cart chunk.
struct TAG_CART {
    std::array<uint8_t, 4> Version{};
    std::array<uint8_t, 64> Title{};
    std::array<uint8_t, 64> Artist{};
    std::array<uint8_t, 64> CutID{};
    std::array<uint8_t, 64> ClientID{};
    std::array<uint8_t, 64> Category{};
    std::array<uint8_t, 64> Classification{};
    std::array<uint8_t, 64> OutCue{};
    std::array<uint8_t, 10> StartDate{};
    std::array<uint8_t, 8> StartTime{};
    std::array<uint8_t, 10> EndDate{};
    std::array<uint8_t, 8> EndTime{};
    std::array<uint8_t, 64> ProducerAppID{};
    std::array<uint8_t, 64> ProducerAppVersion{};
    std::array<uint8_t, 64> UserDef{};
    uint32_t dwLevelReference = 0;
    std::array<TCART_TIMER, 8> PostTimer{};
    std::array<uint8_t, 276> Reserved{};
    std::array<uint8_t, 1024> URL{};
};
inline constexpr size_t kCARTFixedSize = 2048;

class TCART {
public:
    TAG_CART CARTChunk;
    std::vector<uint8_t> TagTextBytes;
    bool Loaded = false;

    bool Read(std::span<const uint8_t> data);
    void Clear() { *this = TCART(); }
    void Assign(const TCART& Source) { *this = Source; }

    std::u16string Version() const;
    std::u16string Title() const;
    std::u16string Artist() const;
    std::u16string CutID() const;
    std::u16string ClientID() const;
    std::u16string Category() const;
    std::u16string Classification() const;
    std::u16string OutCue() const;
    std::u16string StartDate() const;
    std::u16string StartTime() const;
    std::u16string EndDate() const;
    std::u16string EndTime() const;
    std::u16string ProducerAppID() const;
    std::u16string ProducerAppVersion() const;
    std::u16string UserDef() const;
    uint32_t LevelReference() const { return CARTChunk.dwLevelReference; }
    // Timer 0 to 7; an index past them gives an empty timer.
    TCART_TIMER PostTimer(int Index) const;
    std::u16string Reserved() const;
    std::u16string URL() const;
    std::u16string TagText() const;
};

// The format chunk as read.
struct TWaveFmt {
    uint32_t fmtSize = 0;
    uint16_t FormatTag = 0;
    uint16_t Channels = 0;
    uint32_t SamplesPerSec = 0;
    uint32_t AvgBytesPerSec = 0;
    uint16_t BlockAlign = 0;
    uint16_t BitsPerSample = 0;
    uint16_t cbSize = 0;
    uint16_t ValidBitsPerSample = 0;
    uint32_t ChannelMask = 0;
    std::array<uint8_t, 16> SubFormat{};
};

// Where a top-level chunk of the file lies: its header's offset and its
// data size (for RF64, the 64-bit size ds64 gives it).
struct TWAVChunk {
    std::array<char, 4> ID{};
    int64_t Offset = 0;
    uint64_t Size = 0;
};

class TWAVTag {
public:
    static constexpr int kOk = 0;
    static constexpr int kNoTag = 1; // a sound WAVE or RF64 file without text chunks
    static constexpr int kCannotOpen = 4;
    static constexpr int kBadChunks = 7;
    static constexpr int kNotWave = 9;       // neither RIFF nor RF64
    static constexpr int kRiffTooLarge = 10; // the file would outgrow RIFF's 32-bit sizes
    static constexpr int kNoExclusiveAccess = 11;
    static constexpr int kNotSupported = 0xFFFF;

    std::u16string FileName;
    int64_t FFileSize = 0;
    bool Loaded = false;
    bool RF64 = false;
    std::vector<std::unique_ptr<TWAVTagFrame>> Frames;
    TBEXT BEXT;
    TCART CART;
    TWaveFmt Attributes;
    double PlayTime = 0;
    uint64_t SampleCount = 0;
    uint32_t BitRate = 0; // kbit/s
    int64_t SampleDataStartPosition = 0;
    uint64_t SampleDataSize = 0;
    // Every top-level chunk after "WAVE" (ds64 included), in file order.
    std::vector<TWAVChunk> Chunks;

    TWAVTag() = default;
    TWAVTag(const TWAVTag&) = delete;
    TWAVTag& operator=(const TWAVTag&) = delete;

    void Clear();
    int LoadFromFile(const std::u16string& _FileName);
    int LoadFromStream(TStream& TagStream);
    int SaveToFile(const std::u16string& _FileName);
    int SaveToStream(TStream& Stream);
    void Assign(const TWAVTag& Source);

    int Count() const { return static_cast<int>(Frames.size()); }
    TWAVTagFrame* AddFrame(const std::u16string& Name);
    bool FrameExists(const std::u16string& Name) const;
    // The text of the first frame of that name (case ignored); empty without one.
    std::u16string ReadFrameByNameAsText(const std::u16string& Name) const;
    // Bytes the tag chunks take in the file: Σ 8 + stored bytes + pad.
    int64_t CalculateTotalFramesSize() const;
    int64_t CalculateTagSize() const;
    std::u16string Codec() const;
};

} // namespace tags
