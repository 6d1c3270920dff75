// klangor-cli: converts files and folders with the converter's own rules
// (formats, parameter strings, names, the folder rule, file times), several
// files at once.
//
//   klangor-cli [options] INPUT... [-o FOLDER]
#include "binding/encoder_library.hpp"
#include "driver/aac_encoders.hpp"
#include "driver/convert_file.hpp"
#include "driver/encode_plan.hpp"
#include "driver/folder_output.hpp"
#include "probe/source_probe.hpp"
#include "scan/files_process.hpp"
#include "settings/converter_settings.hpp"
#include "texts/messages.hpp"

#include "bass.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace klangor;

std::atomic<bool> gInterrupted{false};

void onInterrupt(int) {
    gInterrupted = true;
}

const char* const kUsage =
    "usage: klangor-cli [options] INPUT... [-o FOLDER]\n"
    "  --format mp3|opus|flac|ogg|wav|aac   output format (mp3)\n"
    "  --bitrate KBPS        512 416 320 256 192 160 128 96 64 56 48 (320)\n"
    "  --vbr                 variable bit rate (MP3, AAC)\n"
    "  --normalize           normalise the volume\n"
    "  --rate HZ             resample (implies not keeping the source's attributes)\n"
    "  --channels N          1 to 256 (likewise)\n"
    "  --resolution R        WAV: float32, int32, int24, int16, int8 (likewise)\n"
    "  --no-tags             don't carry tags over\n"
    "  --tags-verbatim       carry tags over under the names they were read with,\n"
    "                        not those the output format uses\n"
    "  --keep-times          give each output its source's modification time\n"
    "  --silence-trim T,L,A  keep only the sound from the first to the last sample\n"
    "                        at least as loud as T (0.001 or -60dB), with L seconds\n"
    "                        before it and A after it\n"
    "  -j N                  files converted at once (the number of cores)\n"
    "  --dry-run             print the planned outputs, convert nothing\n"
    "  --skip-existing       leave files whose output exists\n"
    "  -o FOLDER             output folder (beside each source when absent)\n";

struct Options {
    ConverterSettings settings;
    std::vector<std::string> inputs;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    bool dryRun = false, skipExisting = false;
    std::optional<SilenceTrim> trim;
};

// One file to convert and where it goes. Files found in folders are
// probed by the job that converts them, so the scan itself stays quick.
struct Job {
    std::string source, output;
    bool probe = false; // convert only when the audio layer opens it
};

// A number in [low, high] filling all of `text`.
bool number(const std::string& text, double low, double high, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(out) && out >= low && out <= high;
}

// A whole number in [low, high] filling all of `text`.
bool wholeNumber(const std::string& text, int low, int high, int& out) {
    double value = 0;
    if (!number(text, low, high, value) || value != std::floor(value)) return false;
    out = static_cast<int>(value);
    return true;
}

// "0.001,0.5,1" or "-60dB,0.5,1": a linear or decibel threshold, then the
// lead-in and tail in seconds.
bool parseTrim(const std::string& text, SilenceTrim& trim) {
    const size_t a = text.find(','), b = a == std::string::npos ? a : text.find(',', a + 1);
    if (b == std::string::npos) return false;
    std::string threshold = text.substr(0, a);
    const bool decibels =
        threshold.size() > 2 && (threshold.ends_with("dB") || threshold.ends_with("db"));
    if (decibels) {
        threshold.resize(threshold.size() - 2);
        double level = 0;
        if (!number(threshold, -200, 0, level)) return false;
        trim.maxSilenceVolume = std::pow(10.0, level / 20);
    } else if (!number(threshold, 1e-10, 1, trim.maxSilenceVolume)) {
        return false;
    }
    return number(text.substr(a + 1, b - a - 1), 0, 86400, trim.prependLength) &&
           number(text.substr(b + 1), 0, 86400, trim.appendLength);
}

// The position of `value` among `names`; -1 (and `error` set, unless it
// already holds why) when it isn't one of them.
int choice(const std::string& value, std::span<const char* const> names, const char* what,
           std::string& error) {
    for (size_t k = 0; k < names.size(); ++k)
        if (value == names[k]) return static_cast<int>(k);
    if (error.empty()) error = std::string("unknown ") + what + ": " + value;
    return -1;
}

bool parse(int argc, char** argv, Options& o, std::string& error) {
    ConverterSettings& s = o.settings;
    s.SelectFormat(0);
    s.outputFileName = "set"; // outputs go to the output folder when one is given
    auto keep = [&] { s.attributesSameAsSource = false; };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                error = a + " needs a value";
                return {};
            }
            return argv[++i];
        };
        if (a == "--format") {
            static const char* const kFormats[] = {"mp3", "opus", "flac", "ogg", "wav", "aac"};
            const int found = choice(value(), kFormats, "format", error);
            if (found < 0) return false;
            s.SelectFormat(found);
        } else if (a == "--bitrate") {
            const int found = choice(value(), kBitRates, "bit rate", error);
            if (found < 0) return false;
            s.bitRateIndex = found;
        } else if (a == "--vbr") {
            s.vbr = true;
        } else if (a == "--normalize") {
            s.normalize = true;
        } else if (a == "--rate") {
            int rate = 0;
            const std::string text = value();
            if (!wholeNumber(text, 1, 10000000, rate)) {
                if (error.empty()) error = "the rate is a whole number of Hz: " + text;
                return false;
            }
            s.sampleRateText = text;
            keep();
        } else if (a == "--channels") {
            const std::string text = value();
            if (!wholeNumber(text, 1, 256, s.channels)) {
                if (error.empty()) error = "channels must be 1 to 256: " + text;
                return false;
            }
            keep();
        } else if (a == "--resolution") {
            // Positions in the window's list, whose first item keeps the source's.
            static const char* const kNames[] = {"-", "float32", "int32", "int24", "int16", "int8"};
            const int found = choice(value(), kNames, "resolution", error);
            if (found == 0 && error.empty()) error = "unknown resolution: -";
            if (found < 1) return false;
            s.resolutionIndex = found;
            keep();
        } else if (a == "--no-tags") {
            s.transferTags = false;
        } else if (a == "--tags-verbatim") {
            s.tagsVerbatim = true;
        } else if (a == "--keep-times") {
            s.preserveChangedTime = true;
        } else if (a == "--silence-trim") {
            const std::string text = value();
            SilenceTrim trim;
            if (!parseTrim(text, trim)) {
                if (error.empty())
                    error = "--silence-trim wants THRESHOLD,LEAD,TAIL such as -60dB,0.5,1: " + text;
                return false;
            }
            o.trim = trim;
        } else if (a == "-j") {
            o.jobs = static_cast<unsigned>(std::max(1, std::atoi(value().c_str())));
        } else if (a == "--dry-run") {
            o.dryRun = true;
        } else if (a == "--skip-existing") {
            o.skipExisting = true;
        } else if (a == "-o") {
            s.outputFolder = value();
        } else if (a == "-h" || a == "--help") {
            error = "help";
            return false;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            error = "unknown option: " + a;
            return false;
        } else {
            o.inputs.push_back(a);
        }
        if (!error.empty()) return false;
    }
    if (o.inputs.empty()) error = "no input";
    return error.empty();
}

// The files to convert: each file as it is, each folder's audio files with
// the folder output rule.
std::vector<Job> plan(const Options& o, std::vector<std::string>& problems) {
    std::vector<Job> jobs;
    for (const std::string& input : o.inputs) {
        std::error_code ec;
        if (std::filesystem::is_directory(input, ec)) {
            const std::string root = RootFolderOf(input);
            TFilesProcess scan;
            scan.Path = input;
            scan.OnFolderUnreadable = [&](const std::string& folder) {
                problems.push_back(folder + ": the folder could not be read");
            };
            scan.FileProcessCallback = [&](const std::string& file, int64_t, bool& abort) {
                jobs.push_back({file, FolderOutputPath(o.settings, file, root), true});
                abort = gInterrupted;
            };
            scan.Execute();
        } else if (std::filesystem::exists(input, ec)) {
            ConverterSettings s = o.settings;
            if (s.outputFolder.empty()) s.outputFileName.clear(); // beside the source
            jobs.push_back({input, GetOutputFileName(s, input)});
        } else {
            problems.push_back(input + ": " + ErrorCode2String(9));
        }
    }
    return jobs;
}

// What a terminal shows: one line per running job and an overall line.
class Display {
public:
    explicit Display(size_t total, size_t slots)
        : total_(total), lines_(slots), terminal_(::isatty(STDOUT_FILENO) != 0),
          start_(std::chrono::steady_clock::now()) {}

    void progress(size_t slot, const std::string& name, double percent) {
        if (!terminal_) return;
        std::lock_guard lock(mutex_);
        lines_[slot] = name + "  " + std::to_string(static_cast<int>(percent)) + "%";
        redraw();
    }
    void passedOver() {
        std::lock_guard lock(mutex_);
        --total_;
    }
    void finished(size_t slot, const std::string& line) {
        std::lock_guard lock(mutex_);
        ++done_;
        if (terminal_) {
            clear();
            lines_[slot].clear();
        }
        std::printf("%s\n", line.c_str());
        if (terminal_) redraw(false);
        std::fflush(stdout);
    }

private:
    void clear() {
        for (size_t i = 0; i < drawn_; ++i)
            std::printf("\x1b[1A\x1b[2K");
        drawn_ = 0;
    }
    void redraw(bool wipe = true) {
        if (wipe) clear();
        for (const std::string& l : lines_)
            if (!l.empty()) {
                std::printf("  %s\n", l.c_str());
                ++drawn_;
            }
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        const double percent =
            total_ ? 100.0 * static_cast<double>(done_) / static_cast<double>(total_) : 100;
        std::printf("%zu of %zu files, %s\n", done_, total_,
                    RemainingTimeText(elapsed, percent).c_str());
        ++drawn_;
        std::fflush(stdout);
    }

    std::mutex mutex_;
    size_t total_, done_ = 0, drawn_ = 0;
    std::vector<std::string> lines_;
    bool terminal_;
    std::chrono::steady_clock::time_point start_;
};

} // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parse(argc, argv, options, error)) {
        if (error == "help") {
            std::printf("%s", kUsage);
            return 0;
        }
        std::fprintf(stderr, "klangor-cli: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    BASS_Init(0, 44100, 0, nullptr, nullptr);

    std::vector<std::string> problems;
    std::vector<Job> jobs = plan(options, problems);
    for (const std::string& p : problems)
        std::fprintf(stderr, "%s\n", p.c_str());
    if (options.skipExisting)
        std::erase_if(jobs, [](const Job& j) { return std::filesystem::exists(j.output); });
    if (options.dryRun) {
        double seconds = 0;
        for (const Job& j : jobs)
            if (!j.probe || ValidAudioFile(j.source, seconds))
                std::printf("%s -> %s\n", j.source.c_str(), j.output.c_str());
        return problems.empty() ? 0 : 1;
    }
    if (!jobs.empty() && !LoadEncoderLibrary()) {
        std::fprintf(stderr, "klangor-cli: %s could not be loaded.\n", kWavorinLibrary);
        return 1;
    }

    std::atomic<size_t> next{0}, failed{problems.size()};
    const size_t workers = std::min<size_t>(options.jobs, std::max<size_t>(jobs.size(), 1));
    Display display(jobs.size(), workers);
    auto work = [&](size_t slot) {
        for (size_t i; !gInterrupted && (i = next++) < jobs.size();) {
            const Job& job = jobs[i];
            double seconds = 0;
            if (job.probe && !ValidAudioFile(job.source, seconds)) {
                display.passedOver(); // not audio: a folder's other files
                continue;
            }
            const std::string name = std::filesystem::path(job.source).filename().string();
            const ConvertOutcome o = ConvertFile(
                options.settings, job.source, job.output,
                [&](double percent) {
                    display.progress(slot, name, percent);
                    return gInterrupted.load();
                },
                options.trim ? &*options.trim : nullptr);
            if (!o.problem.empty()) {
                // An outside encoder that is there but may not run: said once.
                static std::once_flag told;
                std::call_once(told, [&] {
                    std::fprintf(stderr, "klangor-cli: not used: %s\n", o.problem.c_str());
                });
            }
            if (o.result == 0 && !o.cancelled) {
                CopyFileTimes(options.settings, job.source, o.finalOutput);
                display.finished(slot, job.source + " -> " + o.finalOutput);
                continue;
            }
            ++failed;
            std::string why = o.cancelled ? "cancelled" : ErrorCode2String(o.result);
            if (o.aacUnavailable) {
                std::string folders;
                for (const std::string& folder : EncoderFolders())
                    folders += (folders.empty() ? "" : " or ") + folder;
                why = "no AAC encoder: put faac or qaac into " + folders +
                      (o.problem.empty() ? "" : " (" + o.problem + ")");
            }
            display.finished(slot, job.source + ": " + why);
        }
    };
    std::vector<std::thread> threads;
    for (size_t k = 1; k < workers; ++k)
        threads.emplace_back(work, k);
    work(0);
    for (auto& t : threads)
        t.join();
    FreeEncoderLibrary();
    if (gInterrupted) {
        std::fprintf(stderr, "klangor-cli: %s\n", "Aborted by user request.");
        return 130;
    }
    return failed == 0 ? 0 : 1;
}
