// klangor-cli: converts files and folders with the converter's own rules
// (formats, parameter strings, names, the folder rule, file times), several
// files at once.
//
//   klangor-cli [options] INPUT... [-o FOLDER]
#include "binding/encoder_library.hpp"
#include "cli_options.hpp"
#include "cue/album_tracks.hpp"
#include "driver/aac_encoders.hpp"
#include "driver/convert_file.hpp"
#include "driver/encode_plan.hpp"
#include "driver/folder_output.hpp"
#include "library/cover_files.hpp"
#include "library/loudness.hpp"
#include "library/mirror.hpp"
#include "library/name_template.hpp"
#include "library/output_check.hpp"
#include "library/picture_size.hpp"
#include "library/source_fields.hpp"
#include "probe/source_probe.hpp"
#include "scan/files_process.hpp"
#include "session/audio_session.hpp"
#include "settings/converter_settings.hpp"
#include "terminal_display.hpp"
#include "texts/messages.hpp"
#include "version.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace klangor;
using namespace klangor::cli;

// The first stopping signal; 0 while none came.
std::atomic<int> gSignal{0};

void onSignal(int signal) {
    // A second Ctrl-C ends the program at once.
    if (signal == SIGINT && gSignal.load() != 0) ::_exit(128 + SIGINT);
    int none = 0;
    gSignal.compare_exchange_strong(none, signal);
}

void catchStopSignals() {
    struct sigaction stop {};
    stop.sa_handler = onSignal;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESTART;
    // SIGPIPE included: output to a closed pipe stops the run like Ctrl-C,
    // with the partial outputs removed.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaction(signal, &stop, nullptr);
}

bool stopping() {
    return gSignal.load() != 0;
}

// One file to convert and where it goes.
struct Job {
    std::string source, output;
    bool named = false;    // named on the command line, not found in a folder
    int folder = -1;       // else the folder input it was found in
    bool replaces = false; // a mirror run's changed source: its old output is replaced
    // A track of an album image: the part of `source` it is, and its fields.
    std::optional<TrackPart> part{};
    unsigned track = 0;
    std::string album{}; // the sheet (or the image holding it) the track is of
};

// The stretch of its source a job converts: all of it, or its track.
SampleRange rangeOf(const Job& job) {
    return job.part ? SampleRange{job.part->start, job.part->length} : SampleRange{};
}

// The fields a job's output gets: its source's, with a track's own in place
// of the image's (an empty value drops one).
TagFields fieldsOf(const Job& job) {
    TagFields fields = ReadTagFields(job.source);
    if (job.part)
        for (const auto& [key, value] : job.part->fields) {
            if (value.empty())
                fields.erase(key);
            else
                fields[key] = value;
        }
    return fields;
}

// The file a job's output is dated by and compared with in a mirror run: its
// source, or for a track the newer of the image and its sheet, so that an
// edited sheet converts its tracks again.
std::string timeSourceOf(const Job& job) {
    if (!job.part || job.album == job.source) return job.source;
    std::error_code imageError, sheetError;
    const auto image = std::filesystem::last_write_time(job.source, imageError);
    const auto sheet = std::filesystem::last_write_time(job.album, sheetError);
    return !imageError && !sheetError && sheet > image ? job.album : job.source;
}

// What a job is measured with when levels are set per album: the tracks of
// one sheet, else the files of one folder.
std::string albumOf(const Job& job) {
    return job.part ? job.album : std::filesystem::path(job.source).parent_path().string();
}

// A sheet's tracks as jobs, each into "NN Title" in a folder named after
// the album inside `base`; `sheet` is the sheet's file, or the image that
// holds it. `folder`: the folder input they were found in, if any.
void addTracks(const Options& o, const cue::AlbumTracks& album, const std::string& sheet,
               const std::string& base, int folder, std::vector<Job>& jobs,
               std::vector<std::string>& problems) {
    if (!album.problem.empty()) {
        problems.push_back(sheet + ": " + album.problem);
        return;
    }
    const std::string into = (std::filesystem::path(base) / album.folder).string();
    for (const cue::AlbumTrack& t : album.tracks) {
        Job job{t.source, OutputFileNameIn(o.settings, t.name + ".track", into), folder < 0,
                folder};
        job.part = TrackPart{t.start, t.length, t.rate, t.fields};
        job.track = t.number;
        job.album = sheet;
        jobs.push_back(std::move(job));
    }
}

// Names given on the command line or in --files-from, as written.
bool readNameList(const std::string& from, bool nul, std::vector<std::string>& names,
                  std::string& error) {
    std::string all;
    if (from == "-") {
        all.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(from, std::ios::binary);
        if (!in) {
            error = "--files-from " + from + ": " + std::strerror(errno);
            return false;
        }
        all.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const char separator = nul ? '\0' : '\n';
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find(separator, start);
        if (end == std::string::npos) end = all.size();
        std::string name = all.substr(start, end - start);
        if (!nul && !name.empty() && name.back() == '\r') name.pop_back();
        if (!name.empty()) names.push_back(std::move(name));
        start = end + 1;
    }
    return true;
}

// The files the audio layer reads, by extension: a folder's file with one
// of them that can't be opened is a failure, not a picture passed over.
bool audioExtension(const std::string& path) {
    static const std::set<std::string> kAudio = {
        "aac",  "ac3", "aif", "aifc", "aiff", "alac", "ape",  "caf", "dff", "dsf", "flac", "it",
        "m4a",  "m4b", "mka", "mo3",  "mod",  "mp1",  "mp2",  "mp3", "mp4", "mpc", "oga",  "ogg",
        "opus", "s3m", "spx", "tta",  "w64",  "wav",  "webm", "wma", "wv",  "xm"};
    std::string extension = std::filesystem::path(path).extension().string();
    if (extension.empty()) return false;
    extension.erase(0, 1);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return kAudio.contains(extension);
}

// Why a source the audio layer refused can't be converted: the system's
// reason when it can't even be read, else that the layer knows no such format.
std::string refusedSource(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ErrorCode2String(9) + " (" + std::strerror(errno) + ")";
    ::close(fd);
    return "Unknown file format.";
}

// A folder input as a path whose last part names the folder: "." and ".."
// become the folders they stand for, so that their outputs are named after them.
std::string folderInput(const std::string& input) {
    const std::filesystem::path path(input);
    const std::string last = path.filename().string();
    if (last != "." && last != "..") return input;
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(path, ec);
    return ec ? input : real.string();
}

// The files to convert, in the order given: each file as it is, each
// folder's files with the folder output rule; a file reached twice once.
// An album image is converted once too: whole, or as the tracks of the
// first sheet that reaches it.
class Planner {
public:
    Planner(const Options& o, std::vector<std::string>& problems, std::vector<std::string>& folders)
        : o_(o), problems_(problems), folders_(folders) {}

    std::vector<Job> plan() {
        for (const std::string& given : o_.inputs) {
            std::error_code ec;
            if (std::filesystem::is_directory(given, ec))
                addFolder(given);
            else if (std::filesystem::exists(given, ec))
                addNamed(given);
            else
                problems_.push_back(given + ": " + ErrorCode2String(9) + " (" +
                                    std::strerror(ec ? ec.value() : ENOENT) + ")");
        }
        return std::move(jobs_);
    }

private:
    static std::string key(const std::string& path) {
        std::error_code ec;
        const std::string canonical = std::filesystem::weakly_canonical(path, ec).string();
        return ec ? path : canonical;
    }
    bool once(const std::string& path) { return seen_.insert(key(path)).second; }

    // A file given by name: as it is, or a sheet's tracks (always for a
    // sheet; with --split, the sheet beside an image, else one inside it).
    void addNamed(const std::string& given) {
        const std::optional<std::string> sheet = cue::IsCueSheetName(given) ? std::optional(given)
                                                 : o_.split ? cue::SheetBeside(given)
                                                            : std::nullopt;
        if (sheet) {
            if (!seen_.contains(key(*sheet)))
                takeAlbum(cue::TracksOfSheet(*sheet, o_.cueRanges), *sheet, albumBase(*sheet), -1,
                          jobs_);
            return;
        }
        const cue::AlbumTracks embedded =
            o_.split ? cue::TracksOfImage(given, o_.cueRanges) : cue::AlbumTracks{};
        if (!embedded.tracks.empty() || !embedded.problem.empty()) {
            if (!seen_.contains(key(given)))
                takeAlbum(embedded, given, albumBase(given), -1, jobs_);
        } else if (once(given)) {
            jobs_.push_back(
                {given, OutputFileNameIn(o_.settings, given, o_.settings.outputFolder), true});
        }
    }

    void addFolder(const std::string& given) {
        const std::string input = folderInput(given);
        const std::string root = RootFolderOf(input);
        TFilesProcess scan;
        scan.Path = input;
        scan.OnFolderUnreadable = [&](const std::string& folder) {
            problems_.push_back(folder + ": the folder could not be read");
        };
        const int folder = static_cast<int>(folders_.size());
        folders_.push_back(given);
        std::vector<Job> found;
        scan.FileProcessCallback = [&](const std::string& file, int64_t, bool& abort) {
            found.push_back({file, FolderOutputPath(o_.settings, file, root), false, folder});
            abort = stopping();
        };
        scan.Execute();
        if (o_.split) found = splitAlbums(std::move(found));
        for (Job& job : found)
            if (job.part || once(job.source)) jobs_.push_back(std::move(job));
    }

    // --split in a folder input: each sheet found gives its tracks in place
    // of the files they are in, into the output folder the sheet's own name
    // would go to; an image that holds a sheet gives its tracks in its place.
    // A sheet that can't be used is a problem, and its files are converted
    // as they are.
    std::vector<Job> splitAlbums(std::vector<Job> found) {
        std::map<size_t, std::vector<Job>> tracksOf; // by the sheet's place in `found`
        std::set<std::string> inTracks;
        for (size_t i = 0; i < found.size(); ++i) {
            const Job& sheet = found[i];
            if (!cue::IsCueSheetName(sheet.source) || seen_.contains(key(sheet.source))) continue;
            takeAlbum(cue::TracksOfSheet(sheet.source, o_.cueRanges), sheet.source,
                      std::filesystem::path(sheet.output).parent_path(), sheet.folder, tracksOf[i]);
            for (const Job& track : tracksOf[i])
                inTracks.insert(key(track.source));
        }
        std::vector<Job> jobs;
        for (size_t i = 0; i < found.size(); ++i) {
            Job& job = found[i];
            if (const auto tracks = tracksOf.find(i); tracks != tracksOf.end()) {
                std::move(tracks->second.begin(), tracks->second.end(), std::back_inserter(jobs));
                continue;
            }
            if (cue::IsCueSheetName(job.source) || inTracks.contains(key(job.source))) continue;
            const cue::AlbumTracks embedded =
                audioExtension(job.source) && !seen_.contains(key(job.source))
                    ? cue::TracksOfImage(job.source, o_.cueRanges)
                    : cue::AlbumTracks{};
            if (!embedded.problem.empty())
                problems_.push_back(job.source + ": " + embedded.problem);
            if (embedded.tracks.empty()) {
                jobs.push_back(std::move(job)); // converted whole
                continue;
            }
            takeAlbum(embedded, job.source, std::filesystem::path(job.output).parent_path(),
                      job.folder, jobs);
        }
        return jobs;
    }

    // The tracks of `album` into `into`, unless another input took one of its
    // files already (whole, or by another sheet): then it is passed over, and
    // said so. `sheet` is the sheet's file, or the image that holds it.
    void takeAlbum(const cue::AlbumTracks& album, const std::string& sheet, const std::string& base,
                   int folder, std::vector<Job>& into) {
        for (const cue::AlbumTrack& t : album.tracks)
            if (seen_.contains(key(t.source))) {
                std::fprintf(stderr, "%s: passed over: %s is converted already\n",
                             Printable(sheet).c_str(), Printable(t.source).c_str());
                return;
            }
        once(sheet);
        for (const cue::AlbumTrack& t : album.tracks)
            once(t.source);
        addTracks(o_, album, sheet, base, folder, into, problems_);
    }

    // The folder a named sheet's (or image's) album folder goes into: the
    // output folder, or the one beside it.
    std::string albumBase(const std::string& sheet) const {
        return o_.settings.outputFolder.empty()
                   ? std::filesystem::path(sheet).parent_path().string()
                   : o_.settings.outputFolder;
    }

    const Options& o_;
    std::vector<std::string>& problems_;
    std::vector<std::string>& folders_;
    std::vector<Job> jobs_;
    std::set<std::string> seen_; // the files and sheets taken, by their canonical paths
};

// "samples 264600 to 529200 (0:06.000 to 0:12.000)"; "to the end" for a last track.
std::string rangeText(const TrackPart& p) {
    const auto time = [&](uint64_t samples) {
        const uint64_t ms = p.rate ? samples * 1000 / p.rate : 0;
        char text[48];
        std::snprintf(text, sizeof text, "%llu:%02llu.%03llu",
                      static_cast<unsigned long long>(ms / 60000),
                      static_cast<unsigned long long>(ms / 1000 % 60),
                      static_cast<unsigned long long>(ms % 1000));
        return std::string(text);
    };
    if (p.length == 0)
        return "samples " + std::to_string(p.start) + " to the end (" + time(p.start) + " on)";
    return "samples " + std::to_string(p.start) + " to " + std::to_string(p.start + p.length) +
           " (" + time(p.start) + " to " + time(p.start + p.length) + ")";
}

// A name for standard output: escaped when that is a terminal, as written
// for a pipe or a file.
std::string shown(const std::string& text) {
    return ::isatty(STDOUT_FILENO) ? Printable(text) : text;
}

// Every output gets its final name before any job starts, in list order:
// of two same-named sources the first keeps the name, whatever finishes first.
void assignOutputNames(std::vector<Job>& jobs) {
    std::set<std::string> promised;
    for (const Job& job : jobs)
        if (job.replaces) promised.insert(job.output); // its own output, kept by name
    for (Job& job : jobs) {
        if (!job.replaces) job.output = MakeUniqueFileName(job.output, &promised);
        promised.insert(job.output);
    }
}

// --shard K/N: the share of the files sorted by their outputs' names. Files
// that would share an output name fall into one share, in list order, so
// that they are numbered " (1)" as a full run numbers them. With `albums`,
// a folder's files (a sheet's tracks) stay together instead, so that an
// album is measured whole.
void takeShard(std::vector<Job>& jobs, unsigned shard, unsigned shards, bool albums) {
    auto key = [albums](const Job& j) { return albums ? albumOf(j) : j.output; };
    std::stable_sort(jobs.begin(), jobs.end(),
                     [&](const Job& a, const Job& b) { return key(a) < key(b); });
    std::vector<Job> share;
    size_t group = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (i > 0 && key(jobs[i]) != key(jobs[i - 1])) ++group;
        if (InShard(group, shard, shards)) share.push_back(jobs[i]);
    }
    jobs = std::move(share);
}

// The folder a folder input's outputs go into.
std::string outputTreeOf(const ConverterSettings& settings, const std::string& folder) {
    const std::string input = folderInput(folder);
    return std::filesystem::path(FolderOutputPath(settings, input + "/x.wav", RootFolderOf(input)))
        .parent_path()
        .string();
}

// --name: each output's path from its source's tags, below the output
// folder (without one: below a folder input's top output folder, or beside
// a named source). A source whose tags can't fill the template keeps its
// usual name.
void nameFromTags(std::vector<Job>& jobs, const Options& options, const NameTemplate& pattern,
                  const std::vector<std::string>& folders) {
    const ConverterSettings& s = options.settings;
    const std::string extension = FormatExtension(SelectedFormat(s));
    for (Job& job : jobs) {
        const std::string relative = ExpandNameTemplate(pattern, fieldsOf(job));
        if (relative.empty()) continue;
        const std::string base = !s.outputFolder.empty() ? s.outputFolder
                                 : job.folder >= 0
                                     ? outputTreeOf(s, folders[static_cast<size_t>(job.folder)])
                                     : std::filesystem::path(job.source).parent_path().string();
        job.output = (std::filesystem::path(base) / (relative + extension)).string();
    }
}

// --delete-orphans: outputs in the folder inputs' output trees that no
// source of this run (in any share) leads to. Removed, or with `dryRun`
// only listed.
size_t removeOrphans(const Options& options, const std::vector<std::string>& folders,
                     const std::set<std::string>& keep, bool dryRun) {
    const std::string extension = FormatExtension(SelectedFormat(options.settings));
    // Names from tags go anywhere below the output folder.
    std::set<std::string> trees;
    for (const std::string& folder : folders)
        trees.insert(!options.nameTemplate.empty() && !options.settings.outputFolder.empty()
                         ? options.settings.outputFolder
                         : outputTreeOf(options.settings, folder));
    size_t removed = 0;
    for (const std::string& tree : trees)
        for (const std::string& orphan : FindOrphans(tree, extension, keep)) {
            if (!dryRun && ::unlink(orphan.c_str()) != 0) {
                std::fprintf(stderr, "%s: not removed (%s)\n", Printable(orphan).c_str(),
                             std::strerror(errno));
                continue;
            }
            std::printf("%s %s\n", dryRun ? "would remove" : "removed", shown(orphan).c_str());
            ++removed;
        }
    return removed;
}

// Removes what killed runs left in the output folders: hidden files being
// written aside whose process is gone.
void removeStaleTemporaries(const std::vector<Job>& jobs) {
    std::set<std::filesystem::path> folders;
    for (const Job& job : jobs)
        folders.insert(std::filesystem::path(job.output).parent_path());
    const std::string prefix = kTemporaryPrefix;
    for (const std::filesystem::path& folder : folders) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec), end;
             !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!name.starts_with(prefix) || !it->is_regular_file(ec)) continue;
            const size_t dash = name.find('-', prefix.size());
            const std::string digits = name.substr(prefix.size(), dash - prefix.size());
            if (dash == std::string::npos || digits.empty() ||
                digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9)
                continue;
            const pid_t pid = static_cast<pid_t>(std::stol(digits));
            if (pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH)
                ::unlink(it->path().c_str());
        }
    }
}

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

std::string jsonLine(const std::string& source, const std::string& output, const char* status,
                     int32_t result, const std::string& message, double seconds) {
    return "{\"source\":" + JsonString(source) + ",\"output\":" + JsonString(output) +
           ",\"status\":\"" + status + "\",\"result\":" + std::to_string(result) +
           ",\"message\":" + JsonString(message) + ",\"seconds\":" + secondsText(seconds) + "}";
}

// Runs `body(slot)` for slots 0 to workers - 1 at once, slot 0 on this
// thread, and returns when all are done.
template <typename Body> void onWorkers(size_t workers, const Body& body) {
    std::vector<std::thread> threads;
    for (size_t slot = 1; slot < workers; ++slot)
        threads.emplace_back([&body, slot] { body(slot); });
    body(0);
    for (std::thread& t : threads)
        t.join();
}

// A file's measured loudness, and its album's when albums are levelled or
// tagged together; `problem` when the measuring failed.
struct Level {
    Loudness track;
    std::optional<Loudness> album;
    std::string problem;
};

// --loudness and --replaygain: every source measured before the first
// starts, the files of one folder together when they make an album. An
// album's files that a mirror run passes over (`upToDate`) are measured
// with it, so that its gain is the whole album's.
std::vector<Level> measureLevels(const std::vector<Job>& jobs, const std::vector<Job>& upToDate,
                                 bool albums, size_t workers) {
    std::vector<Level> levels(jobs.size());
    // The groups measured as one: a folder's files as an album, else each file.
    std::vector<std::vector<size_t>> groups;
    std::map<std::string, size_t> groupOfAlbum;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (!albums) {
            groups.push_back({i});
            continue;
        }
        const auto [at, added] = groupOfAlbum.try_emplace(albumOf(jobs[i]), groups.size());
        if (added) groups.emplace_back();
        groups[at->second].push_back(i);
    }
    std::atomic<size_t> next{0};
    auto measure = [&] {
        for (size_t g; !stopping() && (g = next++) < groups.size();) {
            const std::vector<size_t>& group = groups[g];
            if (!albums) {
                const Job& job = jobs[group[0]];
                const LoudnessResult r = MeasureLoudness(job.source, rangeOf(job));
                levels[group[0]] = {r.loudness, std::nullopt, r.ok ? "" : r.problem};
                continue;
            }
            std::vector<std::string> paths;
            std::vector<SampleRange> ranges;
            const auto add = [&](const Job& j) {
                paths.push_back(j.source);
                ranges.push_back(rangeOf(j));
            };
            for (const size_t i : group)
                add(jobs[i]);
            const std::string album = albumOf(jobs[group[0]]);
            for (const Job& j : upToDate)
                if (albumOf(j) == album) add(j);
            const AlbumResult r = MeasureAlbum(paths, ranges);
            for (size_t k = 0; k < group.size(); ++k)
                levels[group[k]] = {r.ok ? r.tracks[k] : Loudness{}, r.album,
                                    r.ok ? "" : r.problem};
        }
    };
    onWorkers(workers, [&](size_t) { measure(); });
    return levels;
}

// The settings one file is converted with: --loudness turns normalising on
// with the peak that brings the file (or its album) to the loudness asked
// for; silence is converted unchanged.
ConverterSettings levelledSettings(const Options& options, const Level& level,
                                   WavorinExport factory) {
    ConverterSettings s = options.settings;
    if (!options.loudness) return s;
    const Loudness& measured = level.album && options.loudnessAlbum ? *level.album : level.track;
    const std::optional<double> gain = GainToLoudness(measured, *options.loudness);
    const double peak = gain ? NormalizeValueForGain(*gain, level.track.samplePeak, factory) : 0;
    s.normalize = peak > 0;
    s.normalizePeak = peak;
    return s;
}

// What is done to a written output before it counts as converted:
// ReplayGain tags, smaller embedded pictures, the check. The problem, or "".
std::string finishOutput(const Options& options, const Job& job, const std::string& output,
                         const Level* level) {
    if (level && options.replayGain != Options::ReplayGain::None) {
        const std::optional<ReplayGain> track = ReplayGainOf(level->track);
        std::optional<ReplayGain> album;
        if (options.replayGain == Options::ReplayGain::Album && level->album)
            album = ReplayGainOf(*level->album);
        if (track) {
            const TagResult tagged =
                WriteReplayGain(output, SelectedFormat(options.settings), *track, album);
            if (!tagged.ok) return "ReplayGain tags could not be written: " + tagged.problem;
        }
    }
    if (options.maxArt > 0) {
        std::string why;
        if (!ShrinkEmbeddedPictures(output, options.maxArt, why))
            return "the pictures could not be made smaller: " + why;
    }
    if (options.verify) {
        const TagFields fields = options.settings.transferTags ? fieldsOf(job) : TagFields{};
        const SampleRange range = rangeOf(job);
        const OutputCheck check =
            CheckOutput(job.source, output, !options.trim, fields, job.part ? &range : nullptr);
        if (!check.ok) return "the output failed its check: " + check.problem;
    }
    return {};
}

// What the probe makes of a source before anything is converted.
enum class Verdict {
    Audio,
    Refused, // named on the command line, or with an audio file's extension
    NotAudio // a folder's picture, text or other file: passed over quietly
};

std::vector<Verdict> probeAll(const std::vector<Job>& jobs, size_t workers) {
    std::vector<Verdict> verdicts(jobs.size(), Verdict::NotAudio);
    std::atomic<size_t> next{0};
    auto probe = [&] {
        for (size_t i; !stopping() && (i = next++) < jobs.size();) {
            double seconds = 0;
            if (ValidAudioFile(jobs[i].source, seconds))
                verdicts[i] = Verdict::Audio;
            else if (jobs[i].named || audioExtension(jobs[i].source))
                verdicts[i] = Verdict::Refused;
        }
    };
    onWorkers(workers, [&](size_t) { probe(); });
    return verdicts;
}

// Says which folder inputs held no audio file at all; returns how many.
size_t reportFoldersWithoutAudio(const std::vector<std::string>& folders,
                                 const std::vector<bool>& heldAudio) {
    size_t count = 0;
    for (size_t f = 0; f < folders.size(); ++f)
        if (!heldAudio[f]) {
            ++count;
            std::fprintf(stderr, "%s: no audio files in the folder\n",
                         Printable(folders[f]).c_str());
        }
    return count;
}

// The line a failed or cancelled conversion gets: the message for its
// result code and, where the system or the engine says why, the reason.
std::string failureText(const ConvertOutcome& o) {
    if (o.cancelled) return "cancelled";
    if (o.aacUnavailable) {
        std::string places;
        for (const std::string& folder : EncoderFolders())
            places += (places.empty() ? "" : " or ") + folder;
        return "no AAC encoder: put faac or qaac into " + places +
               (o.problem.empty() ? "" : " (" + o.problem + ")");
    }
    // A source that stopped opening or reading after the probe: its reason.
    if (o.result == 1 && !o.reason.empty()) return ErrorCode2String(9) + " (" + o.reason + ")";
    std::string why = ErrorCode2String(o.result);
    if (why.empty()) why = "result " + std::to_string(o.result);
    if (!o.reason.empty()) why += " (" + o.reason + ")";
    return why;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    switch (ParseOptions(argc, argv, options, error)) {
    case Parsed::Help:
        std::printf("%s", kUsage);
        return 0;
    case Parsed::Version:
        std::printf("klangor-cli %s\n", KLANGOR_VERSION);
        return 0;
    case Parsed::Error:
        std::fprintf(stderr, "klangor-cli: %s (try --help)\n", error.c_str());
        return 2;
    case Parsed::Run:
        break;
    }
    if (!options.filesFrom.empty() &&
        !readNameList(options.filesFrom, options.nulSeparated, options.inputs, error)) {
        std::fprintf(stderr, "klangor-cli: %s\n", error.c_str());
        return 2;
    }
    if (options.inputs.empty()) {
        std::fprintf(stderr, "klangor-cli: no input (try --help)\n");
        return 2;
    }
    std::optional<NameTemplate> pattern;
    if (!options.nameTemplate.empty() &&
        !(pattern = ParseNameTemplate(options.nameTemplate, error))) {
        std::fprintf(stderr, "klangor-cli: --name: %s\n", error.c_str());
        return 2;
    }
    catchStopSignals();
    const AudioSession session(/*initialiseLayer=*/true);

    std::vector<std::string> problems, folders;
    std::vector<Job> jobs = Planner(options, problems, folders).plan();
    for (const std::string& p : problems)
        std::fprintf(stderr, "%s\n", Printable(p).c_str());
    // The sheet places each track to the frame, gaps included: trimming
    // silence off its ends would undo that.
    if (std::any_of(jobs.begin(), jobs.end(), [](const Job& j) { return j.part.has_value(); }) &&
        options.trim) {
        std::fprintf(stderr, "klangor-cli: album images split into tracks don't take "
                             "--silence-trim: the sheet places each track to the frame\n");
        return 2;
    }
    if (pattern) nameFromTags(jobs, options, *pattern, folders);
    // Whether each folder input held audio: a file skipped below counts.
    std::vector<bool> heldAudio(folders.size(), false);
    // Every output this library has a source for, in whichever share: what
    // --delete-orphans keeps.
    std::set<std::string> keep;
    if (options.deleteOrphans)
        for (const Job& j : jobs) {
            keep.insert(OrphanKey(j.output));
            keep.insert(OrphanKey(j.source));
        }
    const bool albums = options.loudnessAlbum || options.replayGain == Options::ReplayGain::Album;
    if (options.shards) takeShard(jobs, options.shard, options.shards, albums);
    std::vector<Job> upToDate;
    // --copy-art: the folders whose files are converted or up to date, and
    // where their outputs are.
    std::mutex artMutex;
    std::set<std::pair<std::string, std::string>> artFolders;
    auto coversFollow = [&](const Job& j, const std::string& output) {
        if (!options.copyArt || j.folder < 0) return;
        const std::lock_guard lock(artMutex);
        artFolders.emplace(std::filesystem::path(j.source).parent_path().string(),
                           std::filesystem::path(output).parent_path().string());
    };
    if (options.skipExisting || options.update)
        std::erase_if(jobs, [&](Job& j) {
            const MirrorAction action =
                options.update ? DecideMirror(timeSourceOf(j), j.output)
                               : (std::filesystem::exists(j.output) ? MirrorAction::Skip
                                                                    : MirrorAction::Convert);
            j.replaces = action == MirrorAction::Replace;
            if (action != MirrorAction::Skip) return false;
            if (j.folder >= 0) heldAudio[static_cast<size_t>(j.folder)] = true;
            coversFollow(j, j.output);
            upToDate.push_back(j);
            return true;
        });
    const size_t workers = std::min<size_t>(options.jobs, std::max<size_t>(jobs.size(), 1));
    // Every source is probed before the first one starts, so the count the
    // progress shows is final and nothing that isn't audio takes a name.
    const std::vector<Verdict> verdicts = probeAll(jobs, workers);
    std::vector<Job> refused;
    size_t passedOver = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        // A folder whose audio file failed to open has been spoken for.
        if (verdicts[i] != Verdict::NotAudio && jobs[i].folder >= 0)
            heldAudio[static_cast<size_t>(jobs[i].folder)] = true;
        if (verdicts[i] == Verdict::Refused) refused.push_back(jobs[i]);
        if (verdicts[i] == Verdict::NotAudio) ++passedOver; // a folder's picture, text, ...
    }
    if (options.dryRun) {
        // What each conversion would be, in list order: its output, the
        // engine's export and the parameters (MP4/AAC: of the encoder that
        // is there), or why it can't be converted.
        std::vector<Job> audio;
        for (size_t i = 0; i < jobs.size(); ++i)
            if (verdicts[i] == Verdict::Audio) audio.push_back(jobs[i]);
        assignOutputNames(audio);
        const AacChoice aac = ChooseAacEncoder(SelectedFormat(options.settings));
        size_t a = 0;
        for (size_t i = 0; i < jobs.size(); ++i) {
            if (verdicts[i] == Verdict::Refused)
                std::printf("%s: %s\n", shown(jobs[i].source).c_str(),
                            refusedSource(jobs[i].source).c_str());
            if (verdicts[i] != Verdict::Audio) continue;
            const Job& j = audio[a++];
            const EncodePlan p = PlanEncode(options.settings, aac.route, aac.program, j.output);
            if (j.part)
                std::printf("%s track %02u, %s -> %s\n", shown(j.source).c_str(), j.track,
                            rangeText(*j.part).c_str(), shown(j.output).c_str());
            else
                std::printf("%s -> %s\n", shown(j.source).c_str(), shown(j.output).c_str());
            std::printf("  %s \"%s\"\n", WavorinExportName(p.factory), shown(p.parameters).c_str());
        }
        if (options.deleteOrphans) removeOrphans(options, folders, keep, /*dryRun=*/true);
        const size_t emptyFolders = reportFoldersWithoutAudio(folders, heldAudio);
        return problems.empty() && refused.empty() && emptyFolders == 0 ? 0 : 1;
    }
    {
        std::vector<Job> audio;
        for (size_t i = 0; i < jobs.size(); ++i)
            if (verdicts[i] == Verdict::Audio) audio.push_back(std::move(jobs[i]));
        jobs = std::move(audio);
    }
    assignOutputNames(jobs);
    if (options.deleteOrphans)
        for (const Job& j : jobs)
            keep.insert(OrphanKey(j.output));
    removeStaleTemporaries(jobs);
    if (!jobs.empty() && !session.engineBound()) {
        std::fprintf(stderr, "klangor-cli: %s could not be loaded.\n", kWavorinLibrary);
        return 1;
    }

    const bool verbose = options.verbosity == Verbosity::Verbose && !options.json;
    std::vector<Level> levels;
    if (options.loudness || options.replayGain != Options::ReplayGain::None)
        levels = measureLevels(jobs, upToDate, albums, workers);
    const AacChoice aac = ChooseAacEncoder(SelectedFormat(options.settings));
    Display display(jobs.size(), workers, options.verbosity, !options.json);
    std::atomic<size_t> failed{problems.size() + refused.size()};
    for (const Job& job : refused) {
        const std::string why = refusedSource(job.source);
        display.refused(job.source + ": " + why);
        if (options.json) display.print(jsonLine(job.source, "", "failed", 9, why, 0));
    }
    failed += reportFoldersWithoutAudio(folders, heldAudio);
    std::atomic<size_t> next{0};
    auto work = [&](size_t slot) {
        for (size_t i; !stopping() && (i = next++) < jobs.size();) {
            const Job& job = jobs[i];
            const auto started = std::chrono::steady_clock::now();
            auto elapsed = [&] {
                return std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
                    .count();
            };
            const std::string name =
                std::filesystem::path(job.part ? job.output : job.source).filename().string();
            const Level* level = levels.empty() ? nullptr : &levels[i];
            if (level && !level->problem.empty()) {
                ++failed;
                const std::string why = "the loudness could not be measured: " + level->problem;
                display.failed(slot, job.source + ": " + why);
                if (options.json)
                    display.print(jsonLine(job.source, job.output, "failed", 1, why, 0));
                continue;
            }
            const ConverterSettings settings =
                level
                    ? levelledSettings(
                          options, *level,
                          PlanEncode(options.settings, aac.route, aac.program, job.output).factory)
                    : options.settings;
            const ConvertOutcome o = ConvertFile(
                settings, job.source, job.output,
                [&](double percent) {
                    display.progress(slot, name, percent);
                    return stopping();
                },
                options.trim ? &*options.trim : nullptr,
                job.replaces ? OutputPlacement::AsideReplacing : OutputPlacement::Aside,
                job.part ? &*job.part : nullptr);
            if (!o.problem.empty()) {
                // An outside encoder that is there but may not run: said once.
                static std::once_flag told;
                std::call_once(told, [&] {
                    std::fprintf(stderr, "klangor-cli: not used: %s\n", o.problem.c_str());
                });
            }
            std::string checkProblem;
            if (o.result == 0 && !o.cancelled) {
                checkProblem = finishOutput(options, job, o.finalOutput, level);
                // An output that isn't right must not pass for done in the
                // next mirror run.
                if (!checkProblem.empty()) ::unlink(o.finalOutput.c_str());
            }
            if (o.result == 0 && !o.cancelled && checkProblem.empty()) {
                CopyFileTimes(options.settings, timeSourceOf(job), o.finalOutput);
                coversFollow(job, o.finalOutput);
                display.succeeded(slot, job.source + " -> " + o.finalOutput);
                if (verbose)
                    display.print("  " + o.encoder + " \"" + o.parameters + "\", " +
                                  secondsText(elapsed()) + " s");
                if (options.json)
                    display.print(
                        jsonLine(job.source, o.finalOutput, "converted", 0, "", elapsed()));
                continue;
            }
            const std::string why = checkProblem.empty() ? failureText(o) : checkProblem;
            if (!o.cancelled) ++failed;
            display.failed(slot, job.source + " -> " + job.output + ": " + why, o.cancelled);
            if (options.json)
                display.print(jsonLine(job.source, job.output, o.cancelled ? "cancelled" : "failed",
                                       o.result, why, elapsed()));
        }
    };
    onWorkers(workers, work);
    display.finish();
    for (const auto& [from, to] : artFolders) {
        CoverCopies covers = CopyCoverFiles(from, to);
        for (const std::string& copied : covers.copied) {
            std::string why;
            if (options.maxArt > 0 && !ShrinkPictureFile(copied, options.maxArt, why))
                covers.problems.push_back(copied + ": " + why);
            else if (verbose)
                std::printf("copied %s\n", shown(copied).c_str());
        }
        for (const std::string& problem : covers.problems)
            std::fprintf(stderr, "%s\n", Printable(problem).c_str());
        failed += covers.problems.size();
    }
    if (options.deleteOrphans && !stopping())
        removeOrphans(options, folders, keep, /*dryRun=*/false);
    if (verbose && passedOver > 0)
        std::printf("passed over %zu files that are not audio\n", passedOver);
    if (verbose && !upToDate.empty()) std::printf("%zu files were up to date\n", upToDate.size());
    if (const int signal = gSignal.load()) {
        if (signal != SIGPIPE && signal != SIGHUP)
            std::fprintf(stderr, "klangor-cli: %s\n", "Aborted by user request.");
        return 128 + signal;
    }
    return failed == 0 ? 0 : 1;
}
