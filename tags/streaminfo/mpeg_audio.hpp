// MPEG audio: the first frame of a stream with its Xing, Info, VBRI and
// LAME headers, and the sizes of the tags at the end of the file that its
// bit rate must leave out.
#pragma once

#include "streaminfo/stream_facts.hpp"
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

// The first frame at or after `from` within `searchLength` positions whose
// length leads to a second frame, with its VBR and LAME headers.
TMPEGInfo ReadMPEGInfo(TStream& s, int64_t from, int32_t searchLength);

// Bytes taken at the end of a file by an APEv2 tag (before an ID3v1 tag
// when there is one), and by an ID3v1 tag with a Lyrics3 v2 block.
uint32_t MeasureAPEv2TagSize(TStream& s);
uint32_t MeasureID3v1AndLyricsSize(TStream& s);

// The answers of an MPEG stream. Its sample count, play time and bit rate
// come from the whole file (the tag module that found the stream computes
// them); a stream without a known channel mode does not answer the channel
// count, and one with a known rate ends the search for a resolution with 0.
TStreamFacts MPEGFacts(const TMPEGInfo& info, int64_t sampleCount, double playTime,
                       uint32_t bitRate);

} // namespace tags
