// The audio facts of the chunk files: the format chunks of WAVE and RF64,
// the COMM chunk of AIFF and AIFC, the header of DSF and the PROP, DSD and
// DST chunks of DSDIFF. Nothing here divides by a rate or a block size of 0:
// such a file simply gives 0.
#pragma once

#include "streaminfo/stream_facts.hpp"
#include "streams/stream.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace tags {

struct ChunkLayout;

struct TWAVInfo {
    uint16_t FormatTag = 0, Channels = 0;
    uint32_t SamplesPerSec = 0, AvgBytesPerSec = 0;
    uint16_t BlockAlign = 0, BitsPerSample = 0;
    uint16_t ValidBitsPerSample = 0;
    uint32_t ChannelMask = 0;
    std::array<uint8_t, 16> SubFormat{};
    uint64_t DataSize = 0;

    int64_t SampleCount() const; // whole blocks of the data chunk
    double PlayTime() const;
    uint32_t BitRate() const; // kbit/s from the average byte rate
    TStreamFacts Facts() const;
};

struct TAIFFInfo {
    uint16_t Channels = 0;
    uint32_t SampleFrames = 0;
    uint16_t SampleSize = 0;
    double SampleRate = 0;
    std::string Compression; // AIFC only

    double PlayTime() const;
    uint32_t BitRate() const; // kbit/s
    // The play time is answered in whole seconds (halves to even), as
    // players show it.
    TStreamFacts Facts() const;
};

struct TDSFInfo {
    uint32_t FormatVersion = 0, FormatID = 0, ChannelType = 0, ChannelNumber = 0;
    uint32_t SamplingFrequency = 0, BitsPerSample = 0;
    uint64_t SampleCount = 0;
    uint32_t BlockSizePerChannel = 0;
    double PlayTime = 0;

    uint32_t BitRate() const; // kbit/s
    TStreamFacts Facts() const;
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

    // DSD has one bit per sample: the resolution ends the search with 1.
    TStreamFacts Facts() const;
};

// Each reads what `layout` (the file's chunks, walked once) points at;
// a missing or short chunk leaves its fields 0.
TWAVInfo ReadWAVInfo(TStream& s, const ChunkLayout& layout);
TAIFFInfo ReadAIFFInfo(TStream& s, const ChunkLayout& layout);
TDFFInfo ReadDFFInfo(TStream& s, const ChunkLayout& layout);
TDSFInfo ReadDSFInfo(TStream& s);

} // namespace tags
