// The audio facts of a Musepack file, read from its stream header: the
// 32-byte header of stream versions 4 to 7.1 ("MP+"), or the stream header
// packet of version 8 ("MPCK"). Nothing is decoded. A stream that is not
// Musepack, or is cut short, leaves every field 0 and Valid false; a stream
// of no samples or no rate has no play time and no bit rate.
#pragma once

#include "streaminfo/stream_facts.hpp"
#include "streams/stream.hpp"

#include <cstdint>
#include <string>

namespace tags {

class TMPEGplus {
public:
    static constexpr uint8_t kChannelModeUnknown = 0, kChannelModeStereo = 1,
                             kChannelModeJointStereo = 2;
    // StreamVersion of a version 7.1 stream.
    static constexpr uint8_t kStreamVersion71 = 71;

    bool Valid = false;
    uint8_t ChannelModeID = kChannelModeUnknown;
    int64_t FileSize = 0;    // bytes in the stream
    uint32_t FrameCount = 0; // before version 8: frames of 1152 samples
    uint32_t SampleRate = 0;
    // kbit/s as stored: only versions 4 and 5 store it. BitRate() is what
    // callers want.
    uint16_t FBitRate = 0;
    uint8_t StreamVersion = 0; // 4, 5, 6, 7, 71 for 7.1, or a version 8 stream's byte
    uint8_t ProfileID = 0;
    uint32_t TagsSize = 0; // an ID3v2 tag in front and the tags at the end
    std::u16string Encoder;
    int64_t SampleCount = 0;  // version 8 only
    uint8_t ChannelCount = 0; // version 8 only
    bool Version8 = false;

    // Whether a Musepack stream header was found `id3v2Size` bytes into the
    // stream; `id3v2Size` and `restTagsTotalSize` (the tags at the end) are
    // left out of the bit rate.
    bool LoadFromStream(TStream& Stream, uint32_t id3v2Size, uint32_t restTagsTotalSize);
    // False also when the file can't be opened.
    bool LoadFromFile(const std::u16string& FileName, uint32_t id3v2Size,
                      uint32_t restTagsTotalSize);

    // "Unknown", "Stereo" or "Joint Stereo".
    std::u16string ChannelMode() const;
    // The encoder's quality profile; empty for version 8, which names none.
    std::u16string Profile() const;
    // "4.0" to "7.1", or the version 8 stream's version number.
    std::u16string StreamStreamVersionString() const;
    // Seconds; 0 without samples or a rate.
    double Duration() const;
    // kbit/s: the stored rate, or the audio bytes over the play time; 0
    // when neither is known.
    uint32_t BitRate() const;
    // A version 7.1 or older stream whose bit rate no encoder writes.
    bool Corrupted() const;
    // The file's size in percent of the same audio as 16-bit stereo WAV; 0
    // when the channel mode is not known.
    double Ratio() const;
    // What the source attributes ask: two channels when the stream does not
    // say, no resolution, and the sample count even when 0.
    TStreamFacts Facts() const;

private:
    bool readVersion8(TStream& s, int64_t at);
    bool readOlder(TStream& s, int64_t at);
};

} // namespace tags
