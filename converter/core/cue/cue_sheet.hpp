// Cue sheets: the text beside (or inside) an album kept as one file per
// disc that says where each track begins. Times are in CD frames (1/75 s)
// from the start of the sheet's FILE they follow.
//
// The reader takes what rippers write (EAC, foobar2000, XLD, CUETools and
// hand-edited sheets): commands in any case, names quoted or not, unknown
// commands and REM lines kept aside, text in UTF-8 (with or without BOM),
// UTF-16 with BOM or, failing those, Windows-1252. A line it can't make
// sense of where the sheet would be wrong without it (a time, a track
// number, an INDEX before any TRACK) stops it with a message naming that
// line; sizes and counts are bounded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace klangor::cue {

// The CD's frames per second: times are minutes:seconds:frames.
constexpr uint64_t kFramesPerSecond = 75;
// Larger sheets aren't sheets: 1 MiB, and at most 99 tracks (a CD's).
constexpr size_t kLargestSheet = 1 << 20;
constexpr unsigned kMostTracks = 99;

// A REM line: "REM GENRE Rock" is {"GENRE", "Rock"}.
using Remark = std::pair<std::string, std::string>;

struct Index {
    unsigned number = 0; // 0: the pregap's start; 1: the track's; 2..99: marks in it
    uint64_t time = 0;   // CD frames from the start of its file
    size_t file = 0;     // into CueSheet::files
};

struct Track {
    unsigned number = 0;
    std::string type; // AUDIO, MODE1/2352, ...
    std::string title, performer, songwriter, isrc;
    uint64_t pregap = 0, postgap = 0; // CD frames of silence the file doesn't hold
    std::vector<Index> indexes;       // in the sheet's order
    std::vector<Remark> remarks;      // REM lines within the track
    unsigned line = 0;                // its TRACK line, for messages

    const Index* index(unsigned number) const;
};

struct File {
    std::string name; // as written: relative to the sheet's folder, or absolute
    std::string type; // WAVE, FLAC, BINARY, MP3, ...
};

struct CueSheet {
    std::string title, performer, songwriter, catalog;
    std::vector<Remark> remarks; // REM lines before the first track
    std::vector<File> files;
    std::vector<Track> tracks;

    // The first remark named `name` (ASCII case folded) at the disc's level.
    std::optional<std::string> remark(std::string_view name) const;
};

struct ReadResult {
    std::optional<CueSheet> sheet;
    unsigned line = 0;   // where it went wrong (0: not one line's fault)
    std::string message; // what went wrong, for the user (English)
};

// The sheet's text in UTF-8, from its bytes in any of the encodings above.
std::string DecodeSheetText(std::string_view bytes);

// Reads a sheet from its bytes.
ReadResult ReadCueSheet(std::string_view bytes);

// "mm:ss:ff" in CD frames; nothing unless seconds < 60 and frames < 75.
std::optional<uint64_t> ParseTime(std::string_view text);

} // namespace klangor::cue
