// The audio facts of a WavPack file, read from its first block header (the
// "wvpk" block of version 4 and 5 files, or the version 3 stream inside a
// RIFF WAVE file). Nothing is decoded. A stream that is not WavPack, or is
// cut short, leaves every field 0 and Valid false; no value is ever divided
// by a rate or a count of 0.
#pragma once

#include "streaminfo/stream_facts.hpp"
#include "streams/stream.hpp"

#include <cstdint>
#include <string>

namespace tags {

class TWAVPackfile {
public:
    int64_t FileSize = 0; // bytes in the stream
    bool Valid = false;
    uint32_t FormatTag = 0; // version 3 only: the RIFF format chunk's tag
    uint32_t Version = 0;
    uint32_t Channels = 0;
    uint32_t SampleRate = 0;
    uint32_t Bits = 0;
    double Bitrate = 0;     // kbit/s, the tags left out
    double Duration = 0;    // seconds
    std::u16string Encoder; // the encoding mode, e.g. "lossless (high)"
    uint32_t TagSize = 0;   // bytes of tags that are not audio
    int64_t Samples = 0;    // total samples per channel
    int64_t BSamples = 0;   // samples of the first block

    // Whether a WavPack header was found at the start of the stream.
    // `tagSize` (an APEv2 tag at the end, usually) is left out of the bit
    // rate.
    bool LoadFromStream(TStream& Stream, uint32_t tagSize);
    // False also when the file can't be opened.
    bool LoadFromFile(const std::u16string& FileName, uint32_t tagSize);

    // "Mono", "Stereo" or "Surround".
    std::u16string ChannelMode() const;
    // The file's size in percent of the same audio as a WAV file; 0 when
    // not valid.
    double Ratio() const;
    // What the source attributes ask: the channel and sample counts answer
    // even when 0.
    TStreamFacts Facts() const;

private:
    bool readVersion4(TStream& s);
    bool readVersion3(TStream& s);
};

} // namespace tags
