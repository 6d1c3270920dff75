// The audio facts an ID3v2 load collects from the file around the tag: the
// first MPEG frame (with its Xing, Info, VBRI and LAME headers), or the
// format chunks of WAVE, RF64, AIFF, DSF and DSDIFF files.
#pragma once

#include "streams/stream.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tags {

enum TMPEGVersion { tmpegvUnknown, tmpegv1, tmpegv2, tmpegv25 };
enum TMPEGLayer { tmpeglUnknown, tmpegl1, tmpegl2, tmpegl3 };
enum TMPEGChannelMode {
    tmpegcmUnknown,
    tmpegcmStereo,
    tmpegcmJointStereo,
    tmpegcmDualChannel,
    tmpegcmMono
};

// One MPEG audio frame header.
struct TMPEGFrameHeader {
    TMPEGVersion Version = tmpegvUnknown;
    TMPEGLayer Layer = tmpeglUnknown;
    bool CRC = false;
    uint32_t BitRate = 0; // kbit/s
    uint32_t SampleRate = 0;
    bool Padding = false, Private = false;
    TMPEGChannelMode ChannelMode = tmpegcmUnknown;
    uint8_t ModeExtension = 0;
    bool Copyright = false, Original = false;
    uint8_t Emphasis = 0;
    uint32_t FrameLength = 0; // bytes
    uint32_t SamplesPerFrame = 0;
    uint32_t Channels() const { return ChannelMode == tmpegcmMono ? 1 : 2; }
};

// Nothing for bytes that are not a frame header: no sync, a reserved
// version, layer or sample-rate index, or a bit-rate index of 0 (free
// format) or 15. A frame length is never computed from a zero rate.
std::optional<TMPEGFrameHeader> ParseMPEGFrameHeader(const uint8_t bytes[4]);

struct TMPEGInfo {
    bool Found = false;
    int64_t Position = 0; // where the first frame starts
    TMPEGFrameHeader Header;
    bool VBR = false;        // a Xing, Info or VBRI header was found
    bool XingHeader = false; // "Xing" or "Info"
    bool VBRIHeader = false;
    uint32_t FrameCount = 0; // 0: not known
    uint32_t ByteCount = 0;
    bool LAMEHeader = false;
    std::string Encoder; // the LAME tag's version text
    uint32_t EncoderDelay = 0, EncoderPadding = 0;
};

struct TWAVInfo {
    uint16_t FormatTag = 0, Channels = 0;
    uint32_t SamplesPerSec = 0, AvgBytesPerSec = 0;
    uint16_t BlockAlign = 0, BitsPerSample = 0;
    uint16_t ValidBitsPerSample = 0;
    uint32_t ChannelMask = 0;
    std::array<uint8_t, 16> SubFormat{};
    uint64_t DataSize = 0;
};

struct TAIFFInfo {
    uint16_t Channels = 0;
    uint32_t SampleFrames = 0;
    uint16_t SampleSize = 0;
    double SampleRate = 0;
    std::string Compression; // AIFC only
};

struct TDSFInfo {
    uint32_t FormatVersion = 0, FormatID = 0, ChannelType = 0, ChannelNumber = 0;
    uint32_t SamplingFrequency = 0, BitsPerSample = 0;
    uint64_t SampleCount = 0;
    uint32_t BlockSizePerChannel = 0;
    double PlayTime = 0;
};

struct TDFFInfo {
    uint32_t FormatVersion = 0, SampleRate = 0;
    uint16_t ChannelNumber = 0;
    std::string CompressionName;
    uint64_t SampleCount = 0;
    double PlayTime = 0;
    uint32_t BitRate = 0; // kbit/s
    uint64_t SoundDataLength = 0;
    uint32_t DSTFrameCount = 0;
    uint16_t DSTFrameRate = 0;
    double Ratio = 0; // uncompressed to stored size
};

// The first frame at or after `from` within `searchLength` positions whose
// length leads to a second frame, with its VBR and LAME headers.
TMPEGInfo ReadMPEGInfo(TStream& s, int64_t from, int32_t searchLength);

// Bytes taken at the end of a file by an APEv2 tag (before an ID3v1 tag
// when there is one), and by an ID3v1 tag with a Lyrics3 v2 block.
uint32_t MeasureAPEv2TagSize(TStream& s);
uint32_t MeasureID3v1AndLyricsSize(TStream& s);

} // namespace tags
