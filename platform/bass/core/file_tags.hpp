// The tag blocks BASS_ChannelGetTags hands out, read from the channel's file.
#pragma once

#include "bass.h"

#include <map>
#include <string>

struct AVFormatContext;

namespace bass {

// The blocks by tag type; a type the file has no block of is not held.
// ID3v1 and ID3v2 are the raw tag bytes; Ogg comments, APE and MP4 items are
// "name=value" UTF-8 strings, each ended by a zero byte, the list by an empty
// string; RIFF INFO items are "IART=text" strings of that form with the text's
// bytes as the file stores them; bext, cart, the DSDIFF texts and comments
// are described with their tag types in bass.h.
using TagBlocks = std::map<DWORD, std::string>;
TagBlocks readTagBlocks(const std::string& path, AVFormatContext* format);

} // namespace bass
