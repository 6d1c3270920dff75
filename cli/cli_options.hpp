// klangor-cli's command line: the options as getopt_long reads them
// ("--opt=value" and "--opt value", "-j4" and "-j 4", bundled short
// options, "--" ending the options), every value checked.
#pragma once

#include "cue/track_ranges.hpp"
#include "driver/convert_file.hpp"
#include "settings/converter_settings.hpp"

#include <optional>
#include <string>
#include <vector>

namespace klangor::cli {

enum class Verbosity { Quiet, Normal, Verbose };

struct Options {
    ConverterSettings settings;
    std::vector<std::string> inputs;
    unsigned jobs = 1;
    bool dryRun = false, skipExisting = false;
    // Album images: audio files with a .cue beside them split into tracks.
    bool split = false;
    cue::RangeOptions cueRanges;
    bool json = false;         // one JSON object per file on standard output
    std::string filesFrom;     // more inputs, one per line ("-": standard input)
    bool nulSeparated = false; // ... separated by NUL bytes instead
    Verbosity verbosity = Verbosity::Normal;
    std::optional<SilenceTrim> trim;

    // Whole libraries.
    bool update = false;            // mirror run: skip what is up to date, redo what changed
    bool deleteOrphans = false;     // ... and remove outputs whose source is gone
    unsigned shard = 0, shards = 0; // --shard K/N: this run's share (0/0: everything)
    std::string nameTemplate;       // --name: output paths from the source's tags
    bool verify = false;            // decode and check every output
    bool copyArt = false;           // cover files beside the sources go beside the outputs
    int maxArt = 0;                 // pictures larger on a side are shrunk (0: as they are)
    std::optional<double> loudness; // --loudness: integrated loudness wanted, LUFS
    bool loudnessAlbum = false;     // ... one gain per folder
    enum class ReplayGain { None, Track, Album } replayGain = ReplayGain::None;
};

enum class Parsed {
    Run,
    Help,
    Version,
    Error, // `error` says what; exit status 2
};

// Reads argv into `options` (which starts with the defaults: MP3 at 320,
// as many jobs as cores). On Error, `error` is one line naming the mistake.
Parsed ParseOptions(int argc, char** argv, Options& options, std::string& error);

// The --help text.
extern const char* const kUsage;

} // namespace klangor::cli
