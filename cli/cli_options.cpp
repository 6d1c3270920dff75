/*
 * Turns klangor-cli's argument vector into an Options value, or into one line saying what is
 * wrong. ParseOptions sets the defaults, lets getopt_long walk the words, and hands each
 * recognised option to apply, which checks the value and stores it. The small parsers (number,
 * wholeNumber, parseTrim, choice) sit below apply and report failure by their return value. Words
 * that aren't options become inputs, and rules between options are tested only after the scan,
 * since options may come in any order. A new option has to be added in step to the help text,
 * kLongOptions and apply, plus LongOnly when it has no letter or kShortOptions when it has one.
 */
#include "cli_options.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <getopt.h>
#include <span>
#include <thread>

namespace klangor::cli {

// Written by hand: the defaults in parentheses and the ranges repeat what ParseOptions and apply
// enforce, so a changed limit has to be changed here too.
const char* const kUsage =
    "usage: klangor-cli [options] INPUT... [-o FOLDER]\n"
    "  -f, --format=FORMAT    mp3 opus flac ogg wav aac (mp3)\n"
    "  -b, --bitrate=KBPS     512 416 320 256 192 160 128 96 64 56 48 (320)\n"
    "      --vbr              variable bit rate (MP3, AAC)\n"
    "      --normalize        normalise the volume\n"
    "      --rate=HZ          resample (implies not keeping the source's attributes)\n"
    "      --channels=N       1 to 256 (likewise)\n"
    "      --resolution=R     WAV: float32, int32, int24, int16, int8 (likewise)\n"
    "      --no-tags          don't carry tags over\n"
    "      --tags-verbatim    carry tags over under the names they were read with,\n"
    "                         not those the output format uses\n"
    "      --keep-times       give each output its source's modification time\n"
    "      --silence-trim=T,L,A  keep only the sound from the first to the last\n"
    "                         sample at least as loud as T (0.001 or -60dB), with\n"
    "                         L seconds before it and A after it\n"
    "  -j, --jobs=N           files converted at once (the number of cores)\n"
    "      --split            album images with a .cue of the same name beside\n"
    "                         them or inside, and the sheets in folder inputs,\n"
    "                         convert to their tracks (a .cue input always does)\n"
    "      --gaps=WHERE       a track's pregap ends the track before it (previous,\n"
    "                         the default) or starts its own (next)\n"
    "      --hidden-track     audio before track 1 becomes a track 00 of its own\n"
    "  -n, --dry-run          print the planned outputs, convert nothing\n"
    "      --skip-existing    leave files whose output exists\n"
    "      --update           mirror run: skip outputs newer than their sources,\n"
    "                         convert changed sources again into the same name\n"
    "      --delete-orphans   with --update: remove outputs whose source is gone\n"
    "      --shard=K/N        convert only share K of N of the sorted file list\n"
    "      --name=TEMPLATE    output paths from tags: \"{albumartist|artist}/{album}/\n"
    "                         {track:02} {title}\"\n"
    "      --verify           decode every output and check its length, MD5, tags\n"
    "      --copy-art         copy cover.jpg, folder.jpg and the like beside the\n"
    "                         outputs\n"
    "      --max-art=PIXELS   shrink embedded and copied pictures larger than this\n"
    "      --loudness=LUFS    bring each file to this integrated loudness\n"
    "                         (true peak at most -1 dBTP)\n"
    "      --loudness-album   ... one gain for each folder's files together\n"
    "      --replaygain=MODE  track or album: ReplayGain tags, audio unchanged\n"
    "  -o, --output=FOLDER    output folder (beside each source when absent)\n"
    "      --files-from=FILE  more inputs from FILE, one per line (- standard input)\n"
    "  -0, --null             ... separated by NUL bytes instead of line breaks\n"
    "      --json             one JSON object per file on standard output\n"
    "  -q, --quiet            show failures only\n"
    "  -v, --verbose          show each file's encoder, parameters and time\n"
    "  -h, --help             show this help\n"
    "  -V, --version          show the version\n";

namespace {

// A number in [low, high] filling all of `text`.
bool number(const std::string& text, double low, double high, double& out) {
    // For empty text strtod converts nothing and leaves `end` at the start, which is also the end,
    // so the test below would take it for a valid 0.
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    // Comparing `end` with the end of the text refuses trailing characters ("12x"), and isfinite
    // refuses "inf" and "nan", which strtod accepts. `out` has been written even when this returns
    // false.
    return end == text.c_str() + text.size() && std::isfinite(out) && out >= low && out <= high;
}

// A whole number in [low, high] filling all of `text`.
bool wholeNumber(const std::string& text, int low, int high, int& out) {
    double value = 0;
    // Any spelling of a whole value passes, so "1e3" gives 1000 and "8.0" gives 8, while "1.5" is
    // refused. `out` keeps its old value on failure, and the int limits make the cast below exact.
    if (!number(text, low, high, value) || value != std::floor(value)) return false;
    out = static_cast<int>(value);
    return true;
}

// "0.001,0.5,1" or "-60dB,0.5,1": a linear or decibel threshold, then the
// lead-in and tail in seconds.
bool parseTrim(const std::string& text, SilenceTrim& trim) {
    // The second comma is searched for only when there is a first one; otherwise `b` is npos as
    // well and the next test covers both cases. A third comma stays in the tail's text, where
    // number refuses it.
    const size_t a = text.find(','), b = a == std::string::npos ? a : text.find(',', a + 1);
    if (b == std::string::npos) return false;
    std::string threshold = text.substr(0, a);
    // More than two characters means something stands before the suffix. A bare "dB" goes to the
    // linear branch and fails there as no number.
    const bool decibels =
        threshold.size() > 2 && (threshold.ends_with("dB") || threshold.ends_with("db"));
    if (decibels) {
        threshold.resize(threshold.size() - 2);
        double level = 0;
        if (!number(threshold, -200, 0, level)) return false;
        // Decibels of amplitude: -60 gives 10^(-60/20) = 0.001. The limits -200 and 0 dB
        // correspond to 1e-10 and 1, the limits of the linear branch.
        trim.maxSilenceVolume = std::pow(10.0, level / 20);
    } else if (!number(threshold, 1e-10, 1, trim.maxSilenceVolume)) {
        return false;
    }
    // In "-60dB,0.5,1" the commas are at 5 and 9, so the lead-in is the 9 - 5 - 1 = 3 characters
    // from position 6, "0.5", and the tail is "1". A failure here can leave `trim` partly filled.
    return number(text.substr(a + 1, b - a - 1), 0, 86400, trim.prependLength) &&
           number(text.substr(b + 1), 0, 86400, trim.appendLength);
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 127 have where char is signed.
std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The position of `value` among `names` (in any case); -1 and `error`
// naming the ones there are when it isn't one of them.
int choice(const std::string& value, std::span<const char* const> names, const char* what,
           std::string& error) {
    // Only `value` is lowered, so an entry of `names` containing a capital could never match. The
    // result is a position, which callers store as an index, so the order of their lists matters.
    for (size_t k = 0; k < names.size(); ++k)
        if (lower(value) == names[k]) return static_cast<int>(k);
    std::string list;
    // Names beginning with '-' are placeholders that hold a position; they are left out of the
    // message, though the loop above would still match them.
    for (const char* name : names)
        if (*name != '-') list += std::string(list.empty() ? "" : " ") + name;
    error = std::string("unknown ") + what + ": " + value + " (one of " + list + ")";
    return -1;
}

// Codes for options without a short letter. They start at 256, above the value of any single
// character, so they can't collide with the letters getopt_long also returns; refusedOption relies
// on that limit too.
enum LongOnly : int {
    kVbr = 256,
    kNormalize,
    kRate,
    kChannels,
    kResolution,
    kNoTags,
    kTagsVerbatim,
    kKeepTimes,
    kSilenceTrim,
    kSkipExisting,
    kFilesFrom,
    kJson,
    kUpdate,
    kDeleteOrphans,
    kShard,
    kName,
    kVerify,
    kCopyArt,
    kMaxArt,
    kLoudness,
    kLoudnessAlbum,
    kReplayGain,
    kSplit,
    kGaps,
    kHiddenTrack,
};

// With a null flag pointer getopt_long returns the last member, so a long option sharing a letter
// with a short one ends in the same case of apply. The all-zero entry ends the table for
// getopt_long, and refusedOption skips it by its null name.
constexpr option kLongOptions[] = {
    {"format", required_argument, nullptr, 'f'},
    {"bitrate", required_argument, nullptr, 'b'},
    {"vbr", no_argument, nullptr, kVbr},
    {"normalize", no_argument, nullptr, kNormalize},
    {"rate", required_argument, nullptr, kRate},
    {"channels", required_argument, nullptr, kChannels},
    {"resolution", required_argument, nullptr, kResolution},
    {"no-tags", no_argument, nullptr, kNoTags},
    {"tags-verbatim", no_argument, nullptr, kTagsVerbatim},
    {"keep-times", no_argument, nullptr, kKeepTimes},
    {"silence-trim", required_argument, nullptr, kSilenceTrim},
    {"jobs", required_argument, nullptr, 'j'},
    {"dry-run", no_argument, nullptr, 'n'},
    {"split", no_argument, nullptr, kSplit},
    {"gaps", required_argument, nullptr, kGaps},
    {"hidden-track", no_argument, nullptr, kHiddenTrack},
    {"skip-existing", no_argument, nullptr, kSkipExisting},
    {"output", required_argument, nullptr, 'o'},
    {"files-from", required_argument, nullptr, kFilesFrom},
    {"null", no_argument, nullptr, '0'},
    {"json", no_argument, nullptr, kJson},
    {"update", no_argument, nullptr, kUpdate},
    {"delete-orphans", no_argument, nullptr, kDeleteOrphans},
    {"shard", required_argument, nullptr, kShard},
    {"name", required_argument, nullptr, kName},
    {"verify", no_argument, nullptr, kVerify},
    {"copy-art", no_argument, nullptr, kCopyArt},
    {"max-art", required_argument, nullptr, kMaxArt},
    {"loudness", required_argument, nullptr, kLoudness},
    {"loudness-album", no_argument, nullptr, kLoudnessAlbum},
    {"replaygain", required_argument, nullptr, kReplayGain},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};
// The leading colon makes getopt_long return ':' for a missing value instead of '?', which lets
// ParseOptions tell the two mistakes apart. A colon after a letter means that it takes a value.
constexpr char kShortOptions[] = ":f:b:j:no:0qvhV";

// How the option getopt_long just refused was spelt on the command line: a
// long option (GNU getopt has moved past it then) or one letter of a bundle.
std::string refusedOption(char** argv, int at, int code) {
    // `at` is optind after the refusal. Inside a bundle getopt hasn't moved on yet, so this may be
    // the word before the faulty one; that is why a short option is reported from `code` and not
    // from this text.
    const std::string spelt = at > 0 ? argv[at - 1] : "";
    const std::string name = spelt.substr(0, spelt.find('='));
    // An unknown long option leaves optopt at 0, and a long-only one leaves its code of 256 or
    // more.
    bool isLong = spelt.starts_with("--") && (code <= 0 || code >= 256);
    // A long option with a letter reports that letter: "--output" as the last word gives 'o', and
    // only the matching name shows it was spelt long. For "-qx" nothing matches and the result is
    // "-x".
    for (const option& o : kLongOptions)
        if (o.name && o.val == code && name == std::string("--") + o.name) isLong = true;
    return isLong ? name : std::string("-") + static_cast<char>(code);
}

// Applies one option; false with `error` set when its value is wrong.
bool apply(int code, const std::string& value, Options& o, std::string& error) {
    ConverterSettings& s = o.settings;
    // Choosing a rate, channels or a resolution means not keeping the source's.
    auto keep = [&] { s.attributesSameAsSource = false; };
    switch (code) {
    case 'f': {
        // The position found is what SelectFormat takes, and ParseOptions selects 0, "mp3", as the
        // default, so the order must stay as it is.
        static const char* const kFormats[] = {"mp3", "opus", "flac", "ogg", "wav", "aac"};
        const int found = choice(value, kFormats, "format", error);
        if (found < 0) return false;
        s.SelectFormat(found);
        return true;
    }
    case 'b': {
        const int found = choice(value, kBitRates, "bit rate", error);
        if (found < 0) return false;
        // The position in kBitRates is stored, not the number of kbit/s.
        s.bitRateIndex = found;
        return true;
    }
    case kVbr:
        s.vbr = true;
        return true;
    case kNormalize:
        s.normalize = true;
        return true;
    case kRate: {
        int rate = 0;
        if (!wholeNumber(value, 1, 10000000, rate)) {
            error = "the rate is a whole number of Hz: " + value;
            return false;
        }
        // The setting holds the text as typed; the parsed number serves only for the check.
        s.sampleRateText = value;
        keep();
        return true;
    }
    case kChannels:
        // Written straight into the settings, which is fine because wholeNumber leaves its target
        // alone on failure.
        if (!wholeNumber(value, 1, 256, s.channels)) {
            error = "channels must be 1 to 256: " + value;
            return false;
        }
        keep();
        return true;
    case kResolution: {
        // Positions in the window's list, whose first item keeps the source's.
        static const char* const kNames[] = {"-", "float32", "int32", "int24", "int16", "int8"};
        // "-" is caught first because choice would match it with the placeholder at 0. Its message
        // is added below only when `error` is still empty, so `error` has to be empty on entry.
        const int found = value == "-" ? -1 : choice(value, kNames, "resolution", error);
        if (found < 1) {
            if (error.empty()) error = "unknown resolution: -";
            return false;
        }
        s.resolutionIndex = found;
        keep();
        return true;
    }
    case kNoTags:
        s.transferTags = false;
        return true;
    case kTagsVerbatim:
        s.tagsVerbatim = true;
        return true;
    case kKeepTimes:
        s.preserveChangedTime = true;
        return true;
    case kSilenceTrim: {
        // Parsed into a local, so a half-read value never reaches the options.
        SilenceTrim trim;
        if (!parseTrim(value, trim)) {
            error = "--silence-trim wants THRESHOLD,LEAD,TAIL such as -60dB,0.5,1: " + value;
            return false;
        }
        o.trim = trim;
        return true;
    }
    case 'j': {
        int jobs = 0;
        if (!wholeNumber(value, 1, 1024, jobs)) {
            error = "jobs must be a whole number from 1 to 1024: " + value;
            return false;
        }
        o.jobs = static_cast<unsigned>(jobs);
        return true;
    }
    case 'n':
        o.dryRun = true;
        return true;
    case kSplit:
        o.split = true;
        return true;
    case kGaps:
        if (value != "previous" && value != "next") {
            error = "gaps go to the previous or the next track: " + value;
            return false;
        }
        o.cueRanges.gaps = value == "next" ? cue::Gaps::StartOfNext : cue::Gaps::EndOfPrevious;
        return true;
    case kHiddenTrack:
        o.cueRanges.hiddenTrack = true;
        return true;
    case kSkipExisting:
        o.skipExisting = true;
        return true;
    case 'o':
        if (value.empty()) {
            error = "the output folder's name is empty";
            return false;
        }
        s.outputFolder = value;
        return true;
    case kFilesFrom:
        o.filesFrom = value;
        return true;
    case '0':
        o.nulSeparated = true;
        return true;
    case kJson:
        o.json = true;
        return true;
    case kUpdate:
        o.update = true;
        return true;
    case kDeleteOrphans:
        o.deleteOrphans = true;
        return true;
    case kShard: {
        const size_t slash = value.find('/');
        int k = 0, n = 0;
        // N is read first because it is the upper limit for K: "2/4" gives n = 4 and then accepts
        // k = 2, while "5/4" fails. The test for a missing slash must precede both, as it guards
        // the positions they use.
        if (slash == std::string::npos || !wholeNumber(value.substr(slash + 1), 1, 1000000, n) ||
            !wholeNumber(value.substr(0, slash), 1, n, k)) {
            error = "--shard wants K/N with 1 <= K <= N, such as 2/4: " + value;
            return false;
        }
        o.shard = static_cast<unsigned>(k);
        o.shards = static_cast<unsigned>(n);
        return true;
    }
    case kName:
        if (value.empty()) {
            error = "the name template is empty";
            return false;
        }
        o.nameTemplate = value;
        return true;
    case kVerify:
        o.verify = true;
        return true;
    case kCopyArt:
        o.copyArt = true;
        return true;
    case kMaxArt:
        if (!wholeNumber(value, 16, 10000, o.maxArt)) {
            error = "--max-art wants a size from 16 to 10000 pixels: " + value;
            return false;
        }
        return true;
    case kLoudness: {
        double lufs = 0;
        if (!number(value, -70, 0, lufs)) {
            error = "--loudness wants LUFS from -70 to 0, such as -18: " + value;
            return false;
        }
        // Kept as an optional because 0 LUFS is a valid request and has to differ from the option
        // not being given.
        o.loudness = lufs;
        return true;
    }
    case kLoudnessAlbum:
        o.loudnessAlbum = true;
        return true;
    case kReplayGain: {
        static const char* const kModes[] = {"track", "album"};
        const int found = choice(value, kModes, "ReplayGain mode", error);
        if (found < 0) return false;
        o.replayGain = found == 0 ? Options::ReplayGain::Track : Options::ReplayGain::Album;
        return true;
    }
    case 'q':
        // Quiet and verbose set the same field, so the later of the two wins.
        o.verbosity = Verbosity::Quiet;
        return true;
    case 'v':
        o.verbosity = Verbosity::Verbose;
        return true;
    // Reached by a code that has a table entry but no case here; help and version never get this
    // far.
    default:
        error = "unknown option";
        return false;
    }
}

} // namespace

// Expects `o` freshly constructed, since inputs are appended and switches are only ever turned on.
// After Error it may hold the options read before the mistake.
Parsed ParseOptions(int argc, char** argv, Options& o, std::string& error) {
    ConverterSettings& s = o.settings;
    s.SelectFormat(0);
    // hardware_concurrency may return 0 when the number is unknown, and at least one job is
    // needed.
    o.jobs = std::max(1u, std::thread::hardware_concurrency());

    optind = 0; // a fresh scan, also when called again
    opterr = 0; // the messages are ours
    for (int code; (code = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1;) {
        if (code == '?') {
            error = "unknown option: " + refusedOption(argv, optind, optopt);
            return Parsed::Error;
        }
        if (code == ':') {
            error = refusedOption(argv, optind, optopt) + " needs a value";
            return Parsed::Error;
        }
        // As GNU tools do: help and version answer at once, whatever follows.
        if (code == 'h') return Parsed::Help;
        if (code == 'V') return Parsed::Version;
        // optarg is null for an option without a value, and a std::string can't be built from a
        // null pointer.
        if (!apply(code, optarg ? optarg : "", o, error)) return Parsed::Error;
    }
    // GNU getopt_long moves the words that aren't options behind the others in argv as it scans,
    // so in "a.wav -f flac" the input is still found from optind on.
    for (int i = optind; i < argc; ++i)
        o.inputs.emplace_back(argv[i]);
    if (o.inputs.empty() && o.filesFrom.empty()) {
        error = "no input";
        return Parsed::Error;
    }
    if (o.nulSeparated && o.filesFrom.empty()) {
        error = "-0 applies to --files-from, which is missing";
        return Parsed::Error;
    }
    // Options that only make sense with another one.
    const struct {
        // A rule is broken when `given` holds without `needed`. Exclusion is written as needing
        // the other's absence: --loudness with --normalize has given = true and needed = !true, so
        // it is refused.
        bool given, needed;
        const char* message;
    } rules[] = {
        {o.deleteOrphans, o.update, "--delete-orphans works with --update"},
        {o.loudnessAlbum, o.loudness.has_value(), "--loudness-album works with --loudness"},
        {o.loudness.has_value(), o.replayGain == Options::ReplayGain::None,
         "--loudness and --replaygain exclude each other"},
        {o.loudness.has_value(), !o.settings.normalize,
         "--loudness and --normalize exclude each other"},
        {o.update, !o.skipExisting, "--update and --skip-existing exclude each other"},
    };
    // Tried in table order; only the first broken rule is reported.
    for (const auto& r : rules)
        if (r.given && !r.needed) {
            error = r.message;
            return Parsed::Error;
        }
    return Parsed::Run;
}

} // namespace klangor::cli
