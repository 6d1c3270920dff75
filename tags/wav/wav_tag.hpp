// TWAVTag: the text chunks of RIFF WAVE and RF64 files: the LIST/INFO items,
// the broadcast extension chunk "bext" (TBEXT) and the cart chunk "cart"
// (TCART), with the format facts read on the way. A save writes the text
// chunks right after "WAVE" (after ds64 in RF64 files) and carries every
// other chunk over unchanged (wav_save.cpp).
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

// What the header repair of a save found: nothing to repair, sizes
// repaired, or a file it can't repair (left as it was).
enum class TFixWAVEResult { fwrFalse, fwrTrue, fwrUnsupported };

class TWAVTag;

// One INFO item: its four-character identifier and its bytes as its size
// field counts them (the text and its terminating 0); the pad byte after an
// odd size is not part of them.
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
    // The text and a terminating 0: in Windows-1252 when that reads back as
    // the same text, else in UTF-8.
    void SetAsText(const std::u16string& Text);
    // name=value entries as "name CR LF value CR LF" pairs.
    void SetAsList(const std::vector<std::u16string>& List);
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

    // The fixed text fields take the text in Windows-1252 when that reads
    // back as the same text, else in UTF-8; text too long for its field
    // loses characters from its end until its bytes fit.
    void SetDescription(const std::u16string& Text);
    void SetOriginator(const std::u16string& Text);
    void SetOriginatorReference(const std::u16string& Text);
    void SetOriginationDate(const std::u16string& Text);
    void SetOriginationTime(const std::u16string& Text);
    void SetTimeReference(uint64_t Value) { BEXTChunk.TimeReference = Value; }
    void SetVersion(uint16_t Value) { BEXTChunk.Version = Value; }
    // Hexadecimal byte values separated by blanks ("06 0A 2B ..."), at most
    // 64; the bytes not given are 0, a value that is no byte is 0.
    void SetUMID(const std::u16string& Text);
    void SetLoudnessValue(int16_t Value) { BEXTChunk.LoudnessValue = Value; }
    void SetLoudnessRange(int16_t Value) { BEXTChunk.LoudnessRange = Value; }
    void SetMaxTruePeakLevel(int16_t Value) { BEXTChunk.MaxTruePeakLevel = Value; }
    void SetMaxMomentaryLoudness(int16_t Value) { BEXTChunk.MaxMomentaryLoudness = Value; }
    void SetMaxShortTermLoudness(int16_t Value) { BEXTChunk.MaxShortTermLoudness = Value; }
    void SetCodingHistory(const std::u16string& Text);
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

    // Fixed text fields as in TBEXT.
    void SetVersion(const std::u16string& Text);
    void SetTitle(const std::u16string& Text);
    void SetArtist(const std::u16string& Text);
    void SetCutID(const std::u16string& Text);
    void SetClientID(const std::u16string& Text);
    void SetCategory(const std::u16string& Text);
    void SetClassification(const std::u16string& Text);
    void SetOutCue(const std::u16string& Text);
    void SetStartDate(const std::u16string& Text);
    void SetStartTime(const std::u16string& Text);
    void SetEndDate(const std::u16string& Text);
    void SetEndTime(const std::u16string& Text);
    void SetProducerAppID(const std::u16string& Text);
    void SetProducerAppVersion(const std::u16string& Text);
    void SetUserDef(const std::u16string& Text);
    void SetLevelReference(uint32_t Value) { CARTChunk.dwLevelReference = Value; }
    // Timer 0 to 7: its four-character usage and its value; other indexes
    // are passed over.
    void PostTimer(int Index, const std::u16string& Usage, uint32_t Value);
    void ClearPostTimer(int Index);
    void ClearPostTimer();
    void SetReserved(const std::u16string& Text);
    void SetURL(const std::u16string& Text);
    void SetTagText(const std::u16string& Text);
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
    static constexpr int kWriteFailed = 6;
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

    // Saves repair a header whose sizes don't match the chunks (a data
    // chunk cut short, a wrong RIFF size); FixedOnSave tells what the last
    // save found.
    bool AutomaticallyFix = false;
    TFixWAVEResult FixedOnSave = TFixWAVEResult::fwrFalse;
    bool PreserveFileDateTime = false;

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
    // The entries of the first frame of that name; false without one.
    bool ReadFrameByNameAsList(const std::u16string& Name, std::vector<std::u16string>& List) const;
    int FrameTypeCount(const std::u16string& Name) const;
    // The index of the new frame.
    int AddTextFrame(const std::u16string& Name, const std::u16string& Text);
    // `DataSize` bytes from the stream's position, which is put back; -1
    // (nothing added) when the stream has fewer.
    int AddBinaryFrame(const std::u16string& Name, TStream& BinaryStream, int64_t DataSize);
    // The first frame of that name (case ignored) gets the text, or goes for
    // an empty text; a missing one is added.
    void SetTextFrameText(const std::u16string& Name, const std::u16string& Text);
    void SetListFrameText(const std::u16string& Name, const std::vector<std::u16string>& List);
    bool DeleteFrame(int Index);
    // The first frame of that name.
    bool DeleteFrameByName(const std::u16string& Name);
    void DeleteAllFrames() { Frames.clear(); }
    // Frames without bytes, and text frames without text.
    void RemoveEmptyFrames();
    void ReSetAlreadyParsedState();

    // A chunk is written when it holds anything: its text after the fixed
    // part, or a fixed part that is not all zeros.
    bool HaveBEXT() const;
    bool HaveCART() const;
    // The chunk's size field: the fixed part, the text, a terminating 0 when
    // the text has none at its end, rounded up to an even count.
    int64_t CalculateBEXTSize() const;
    int64_t CalculateCARTSize() const;
    // The text chunks as a save writes them: LIST/INFO (when there are
    // frames), bext, cart. A version 0 bext is written as version 1, a cart
    // without a version as "0101".
    bool CreateTagChunks(TStream& Stream);
    // Bytes the tag chunks take in the file: Σ 8 + stored bytes + pad.
    int64_t CalculateTotalFramesSize() const;
    int64_t CalculateTagSize() const;
    std::u16string Codec() const;
};

} // namespace tags
