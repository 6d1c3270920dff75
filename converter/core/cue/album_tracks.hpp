// An album image as conversions, one per track: the file each track is in,
// its range there in samples, the name its output takes and the fields it
// gets in place of the image's own (title, track n of N, performer as
// artist, ISRC, and the disc's album, album artist, date, genre ...).
#pragma once

#include "cue/track_ranges.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace klangor::cue {

struct AlbumTrack {
    unsigned number = 0;
    std::string source; // the audio file
    // Samples at `rate` from the file's start; `length` 0: to its end.
    uint64_t start = 0, length = 0;
    uint32_t rate = 0;
    // "NN Title" ("NN" alone without a title), safe as a file name.
    std::string name;
    double seconds = 0; // how long it plays
    // The engine's field keys with their values (UTF-8); an empty value
    // drops the image's field of that key (or name, "CUESHEET").
    std::vector<std::pair<std::string, std::string>> fields;
};

struct AlbumTracks {
    std::vector<AlbumTrack> tracks;
    // The album's name for its folder ("Performer - Title", the title or the
    // sheet's name), safe as a file name.
    std::string folder;
    // Why there are none: the sheet that can't be read (with its line), a
    // file it names that isn't there.
    std::string problem;
};

// Whether `path` names a cue sheet (".cue", in any case).
bool IsCueSheetName(const std::string& path);

// The sheet beside an image: "Album.cue" (in any case) for "Album.flac",
// or "Album.flac.cue"; else a sheet of another name in its folder whose
// FILE names the image (or "Album.wav" where there is none).
std::optional<std::string> SheetBeside(const std::string& image);

// The tracks of the sheet `cuePath`. Its FILEs are found beside it; a
// FILE that isn't there is looked for as Windows would find it ("\"
// between folders, names in any case), by its name alone (a path of the
// ripping machine), and under the same name with another extension (a WAV
// image since turned into FLAC). The audio layer must be
// initialised (device 0 will do): it gives each file's rate and length.
AlbumTracks TracksOfSheet(const std::string& cuePath, const RangeOptions& options = {});

// The tracks of the sheet an image carries (embedded_sheet.hpp): `album`
// with no tracks and no problem when it has none.
AlbumTracks TracksOfImage(const std::string& imagePath, const RangeOptions& options = {});

// The same for a sheet already read, whose FILEs are relative to `folder`.
AlbumTracks TracksOf(const CueSheet& sheet, const std::string& folder, const std::string& sheetName,
                     const RangeOptions& options = {});

} // namespace klangor::cue
