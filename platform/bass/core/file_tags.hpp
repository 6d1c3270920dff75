// The tag blocks BASS_ChannelGetTags hands out, read from the channel's file.
#pragma once

#include <string>
#include <vector>

struct AVFormatContext;

namespace bass {

// Index = tag type (BASS_TAG_ID3 .. BASS_TAG_MP4); an empty string is "none".
// ID3v1 and ID3v2 are the raw tag bytes; Ogg comments, APE and MP4 items are
// "name=value" UTF-8 strings, each ended by a zero byte, the list by an empty
// string.
std::vector<std::string> readTagBlocks(const std::string& path, AVFormatContext* format);

} // namespace bass
