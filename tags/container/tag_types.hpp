// The tag library's enumerations and library-wide defaults.
#pragma once

#include <array>
#include <cstdint>

namespace tags {

enum TTagType : int32_t {
    ttNone = 0,
    ttAutomatic = 1,
    ttAPEv2 = 2,
    ttFlac = 3,
    ttID3v1 = 4,
    ttID3v2 = 5,
    ttMP4 = 6,
    ttOpusVorbis = 7,
    ttWAV = 8,
    ttWMA = 9,
    ttMP4Xtra = 10, // declared only: nothing loads or saves it
};

// A set of tag types: bit n stands for the type of value n.
using TTagTypes = uint16_t;
constexpr TTagTypes TagTypeBit(TTagType t) {
    return static_cast<TTagTypes>(1u << t);
}

enum TTagPictureFormat : int32_t { tpfUnknown, tpfJPEG, tpfPNG, tpfBMP, tpfGIF, tpfTIFF };

enum TExtTagType : int32_t {
    ettUnknown = 0,
    ettTXXX = 1, // from or to an ID3v2 user-defined text frame
    ettWXXX = 2, // from or to an ID3v2 user-defined URL frame
};

// Highest priority first.
using TTagPriority = std::array<TTagType, 9>;

// What a stream holds, as AudioContentTypeOfStream tells it.
enum TAudioContentType : int32_t {
    actUnknown = 0,
    actMonkeysAudio = 1,
    actFLAC = 2,
    actOggFLAC = 3,
    actMPEG = 4,
    actMP4 = 5,
    actOggOpus = 6,
    actOggVorbis = 7,
    actOggTheora = 8,
    actRIFFWAVE = 9,
    actRF64 = 10,
    actAIFF = 11,
    actAIFC = 12,
    actDSDIFF = 13,
    actDSF = 14,
    actOptimFROG = 15,
    actMusepack = 16,
    actWavPack = 17,
};

// Defaults every new container takes.
struct TTagsDefaults {
    bool UpperCaseFieldNamesToWrite = true;
    uint32_t PaddingToWrite = 4096; // FLAC, ID3v2, MP4 and Ogg modules
    bool ParseOggPlayTime = false;
    bool ParseWavPackAudioAttributes = false;
    bool ParseMusePackAudioAttributes = false;
    bool ParseAudioAttributes = true;
    bool ParseCoverArts = true;
    bool MP4KeepPadding = true;
    bool ID3v2WriteUTF8Text = false;
    bool PreserveFileDate = false;
    TTagPriority TagLoadPriority = {ttFlac,  ttOpusVorbis, ttMP4, ttWAV, ttID3v2,
                                    ttAPEv2, ttID3v1,      ttWMA, ttNone};
};

inline constexpr TTagsDefaults kTagsDefaults{};

// The container's one numbering of results; every module's own codes are
// mapped to it by the table of its format row (container/format_registry.hpp).
namespace result {
inline constexpr int kOk = 0;
inline constexpr int kNoTag = 1;
inline constexpr int kInvalidArgument = 2;
inline constexpr int kNoFields = 3;       // nothing to write: the tag has no fields
inline constexpr int kNoFieldContent = 4; // the fields carry no content; nothing written
inline constexpr int kCannotOpen = 5;     // missing, empty or cannot be opened
inline constexpr int kExamineFailed = 6;  // reading or writing the file failed
inline constexpr int kWriteFailed = 7;    // the rewritten file could not be written or placed
inline constexpr int kBadStructure = 8;   // the file is not laid out as its format says
inline constexpr int kVersionNotSupported = 9;
inline constexpr int kNotThisFormat = 10; // the file is not of the module's format
inline constexpr int kBassNotLoaded = 11;
inline constexpr int kBassTagsMissing = 12;
inline constexpr int kTooLarge = 13;       // the result would not fit its format's size fields
inline constexpr int kNoWriteAccess = 14;  // the file cannot be opened for writing
inline constexpr int kWMAFirst = 15;       // 15 to 18: the WMA module's own failures
inline constexpr int kMP4OffsetsStco = 19; // the MP4 chunk offsets ("stco", "co64") could not
inline constexpr int kMP4OffsetsCo64 = 20; // all be corrected
inline constexpr int kNothingSaved = 0xFFFF;

// A save that failed because the file could not be read or written (a full
// disk, an I/O error), not because its format has no place for the tags.
inline constexpr bool IsWriteFailure(int code) {
    return code == kExamineFailed || code == kWriteFailed;
}
} // namespace result

} // namespace tags
