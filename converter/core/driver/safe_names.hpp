// Texts (tag values, cue sheet titles) made into folder and file names.
#pragma once

#include <string>

namespace klangor {

// `text` with the characters no folder or file name may hold (on Linux or
// on a FAT-formatted player) and invalid UTF-8 bytes replaced by "_"; a
// slash in a value must never make a folder.
std::string SafeCharacters(const std::string& text);

// One folder or file name, already free of rejected characters, made
// acceptable as a whole: no leading spaces, trailing spaces or dots, no
// device name of Windows and FAT ("CON", "LPT1"), at most 200 bytes, never
// empty ("_").
std::string SafeComponent(std::string name);

// Both: any text as one name.
inline std::string SafeFileName(const std::string& text) {
    return SafeComponent(SafeCharacters(text));
}

} // namespace klangor
