// Where each track of a cue sheet lies in the sheet's files.
//
// A track runs from its start to the next track's start in the same file,
// the last one of a file to that file's end, and the first one of a file
// from that file's start: the tracks of a file joined give the file back,
// sample for sample. Where a gap (INDEX 00 to INDEX 01) goes is a choice:
// at the end of the track before it (the default, as EAC and cuetools
// place it) or at the start of its own track. A gap in another file than
// its track's INDEX 01 stays where it is (a conversion reads one file);
// track 1's gap in a file of its own becomes track 0.
#pragma once

#include "cue/cue_sheet.hpp"

#include <optional>
#include <vector>

namespace klangor::cue {

enum class Gaps { EndOfPrevious, StartOfNext };

struct RangeOptions {
    Gaps gaps = Gaps::EndOfPrevious;
    // Audio before track 1's INDEX 01 (a hidden track one) as a track 0 of
    // its own, instead of the start of track 1.
    bool hiddenTrack = false;
};

struct TrackRange {
    unsigned track = 0;          // the sheet's number; 0 for a hidden track one
    size_t file = 0;             // into CueSheet::files
    uint64_t begin = 0;          // CD frames from the file's start
    std::optional<uint64_t> end; // nothing: to the file's end
};

// The audio tracks' ranges in the sheet's order (data tracks are left out).
std::vector<TrackRange> TrackRanges(const CueSheet& sheet, const RangeOptions& options = {});

// A time in CD frames as samples at `rate`: exact at the rates that are
// multiples of 75 (44.1, 48, 88.2, 96 kHz ...), else rounded down.
constexpr uint64_t ToSamples(uint64_t frames, uint32_t rate) {
    return frames / kFramesPerSecond * rate + frames % kFramesPerSecond * rate / kFramesPerSecond;
}

} // namespace klangor::cue
