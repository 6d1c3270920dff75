// The cue sheet an album image carries itself: a CUESHEET tag (a sheet's
// text, as foobar2000 and others embed it, in Vorbis comments or APE
// items), else a FLAC file's CUESHEET block (as `flac --cuesheet` writes it:
// tracks and index points in samples, without titles).
#pragma once

#include "cue/cue_sheet.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace klangor::cue {

struct EmbeddedResult {
    std::optional<CueSheet> sheet; // its FILEs all name the image itself
    std::string problem;           // a sheet is there but can't be used: why
};

// Nothing in `sheet` and no problem when the image holds no sheet.
EmbeddedResult EmbeddedSheet(const std::string& image);

// A FLAC CUESHEET block's data (the block header excluded) as a sheet of
// the one file `fileName` at `rate`; nothing when it is damaged or its
// offsets aren't whole CD frames.
std::optional<CueSheet> SheetOfFlacBlock(std::span<const uint8_t> block,
                                         const std::string& fileName, uint32_t rate);

} // namespace klangor::cue
