/*
 * Runs conversions for a host window, either the whole input list or one item, and keeps both
 * progress bars going. Folders and cue sheets are first expanded into FolderFileNames with their
 * play times; these entries and plain files then go one at a time through encode. ProgressCallback
 * turns the converter's percentage into bar positions and estimates, using start times and
 * play-time counters that must be set before each encode. It also lets the host process messages,
 * so the input list and CancelEncoding can change in the middle of a run.
 */
#include "batch/batch_run.hpp"

#include "binding/encoder_library.hpp"
#include "cue/album_tracks.hpp"
#include "driver/encode_plan.hpp"
#include "driver/folder_output.hpp"
#include "probe/source_probe.hpp"
#include "scan/files_process.hpp"
#include "texts/messages.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <filesystem>

namespace klangor {

namespace {

// The error_code overload keeps is_directory from throwing on an unreadable path; such a path,
// like an empty one, counts as no folder.
bool isFolder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

// Halves to even, as the window's bars round.
int roundedPosition(double value, int maximum) {
    // Clamping comes before the cast, so a huge total can't overflow int. With a maximum of 100,
    // 2.5 gives 2, 3.5 gives 4 and 130 gives 100.
    return static_cast<int>(std::nearbyint(std::clamp<double>(value, 0, maximum)));
}

std::string errorText(const ConvertOutcome& outcome) {
    // A missing engine takes precedence over the result code, so the user reads which library
    // failed to load.
    const std::string message =
        outcome.engineMissing
            ? FormatText(Translate("klangor", "%1 could not be loaded."), {kWavorinLibrary})
            : ErrorCode2String(outcome.result);
    return FormatText(Translate("klangor", "Error: %1"), {message});
}

// Fills each empty service with the real one, so callers can replace just those they need. The
// probe is wrapped after its default is chosen, so a supplied probe gets the same play-time check.
BatchServices withDefaults(BatchServices s) {
    if (!s.validAudioFile) s.validAudioFile = ValidAudioFile;
    // A play time that isn't a sane number counts as unknown (0).
    s.validAudioFile = [probe = std::move(s.validAudioFile)](const std::string& f, double& t) {
        const bool valid = probe(f, t);
        if (!std::isfinite(t) || t < 0) t = 0;
        return valid;
    };
    if (!s.convertFile)
        s.convertFile = [](const ConverterSettings& settings, const std::string& fileName,
                           const std::string& outputFileName, const ProgressSink& progress,
                           const TrackPart* part) {
            return ConvertFile(settings, fileName, outputFileName, progress, nullptr,
                               OutputPlacement::InPlace, part);
        };
    if (!s.copyFileTimes) s.copyFileTimes = CopyFileTimes;
    if (!s.now)
        s.now = [] {
            return std::chrono::duration<double>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    return s;
}

} // namespace

// The steps every run begins and ends with, whichever way it ends.
class BatchRun::RunScope {
public:
    RunScope(BatchRun& run, bool all) : run_(run), all_(all) {
        // Settings are saved before the host is told that a run has begun. CancelEncoding is
        // cleared here, so a cancel from an earlier run doesn't stop this one.
        run_.host_.SaveSettings();
        run_.host_.SetRunning(true);
        run_.CancelEncoding = false;
        run_.EncodingInProgress = true;
        run_.BatchCompletedPlayTime = 0;
    }
    // Being a destructor, this covers every early return in ConvertAll and Convert.
    // EncodingInProgress is cleared before SetRunning(false), so the host can already start
    // another run from that call.
    ~RunScope() {
        run_.EncodingInProgress = false;
        if (all_)
            run_.BatchCompletedPlayTime = 0;
        else
            run_.BatchCurrentPlayTime = 0;
        run_.host_.SetRunning(false);
    }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

private:
    BatchRun& run_;
    bool all_;
};

BatchRun::BatchRun(BatchHost& host, BatchServices services)
    : host_(host), services_(withDefaults(std::move(services))) {}

// Called for each file the scan finds. Files the probe rejects are passed over silently; the
// others are listed under CurrentRootFolder, which scanFolder must have set. Setting `abort` ends
// the scan once a cancel is pending.
void BatchRun::FilesProcessCountFileProcessCallback(const std::string& fileName, int64_t,
                                                    bool& abort) {
    double playTime = 0;
    if (services_.validAudioFile(fileName, playTime)) {
        FolderFileNames.push_back({CurrentRootFolder, fileName, playTime});
        ++CurrentFolderAudioFilesDetected;
        TotalPlayTime += playTime;
    }
    abort = CancelEncoding;
}

void BatchRun::scanFolder(const std::string& folder) {
    host_.SetBatchText(Translate("klangor", kScanningText));
    CurrentRootFolder = RootFolderOf(folder);
    TFilesProcess scan;
    scan.Path = folder;
    scan.Criteria = "*.*";
    scan.Recurse = true;
    scan.FileProcessCallback = [this](const std::string& file, int64_t progress, bool& abort) {
        FilesProcessCountFileProcessCallback(file, progress, abort);
    };
    scan.Execute();
}

// Adds one entry per track of the sheet. A sheet with a problem adds none, and the result is then
// the user's answer: true goes on with the other inputs, false ends the run.
bool BatchRun::scanSheet(const std::string& sheet) {
    host_.SetBatchText(Translate("klangor", kScanningText));
    const cue::AlbumTracks album = cue::TracksOfSheet(sheet);
    if (!album.problem.empty())
        return host_.ErrorBox(FormatText(Translate("klangor", "Error: %1"), {album.problem}), sheet,
                              true);
    // Named like the files of a folder input "Album" beside the sheet.
    const std::string root = RootFolderOf(sheet);
    for (const cue::AlbumTrack& t : album.tracks) {
        // Source says what to read, and the last field what to name the output after, since
        // several tracks may share one source. With root "/music/", folder "Album" and track "01
        // Song" that name is "/music/Album/01 Song.track". The root is joined without a separator,
        // so it has to end in one.
        TSourceFileInfo entry{root, t.source, t.seconds,
                              TrackPart{t.start, t.length, t.rate, t.fields},
                              root + album.folder + "/" + t.name + ".track"};
        FolderFileNames.push_back(std::move(entry));
        ++CurrentFolderAudioFilesDetected;
        TotalPlayTime += t.seconds;
    }
    return true;
}

bool BatchRun::scanInput(const std::string& item) {
    if (!cue::IsCueSheetName(item)) {
        scanFolder(item);
        return true;
    }
    return scanSheet(item);
}

// The batch bar counts play time, not files, so a long file moves it further than a short one.
// Call this after scanning, when TotalPlayTime is complete.
void BatchRun::startBatchBar() {
    batchMaximum_ = roundedPosition(TotalPlayTime, INT_MAX);
    host_.SetBatchPosition(0);
    host_.SetBatchMaximum(batchMaximum_);
}

void BatchRun::aborted(bool bothLabels) {
    host_.SetTaskText(Translate("klangor", kAbortedText));
    if (bothLabels) host_.SetBatchText(Translate("klangor", kAbortedText));
}

// Settings are read again for each file, so a change made during a run applies from the next file
// on. TaskStartTime has to be set before the conversion, as ProgressCallback measures from it.
ConvertOutcome BatchRun::encode(const std::string& source, const std::string& output,
                                const TrackPart* part) {
    BatchCurrentFileName = source;
    TaskStartTime = services_.now();
    const ConverterSettings settings = host_.Settings();
    const ConvertOutcome outcome = services_.convertFile(
        settings, source, output, [this](double percent) { return ProgressCallback(percent); },
        part);
    if (outcome.aacUnavailable) host_.AacHint();
    // File times go to finalOutput, the path the conversion reports, which need not be the one
    // asked for.
    services_.copyFileTimes(settings, source, outcome.finalOutput);
    return outcome;
}

// Returns false when the run must end, with the aborted texts already shown, so callers just
// return.
bool BatchRun::convertInBatch(const std::string& source, const std::string& output, double playTime,
                              const TrackPart* part) {
    host_.ShowSource(source);
    BatchCurrentPlayTime = playTime;
    const ConvertOutcome outcome = encode(source, output, part);
    // A failed file's play time counts as done too, so the bar keeps its place when the user
    // chooses to go on.
    BatchCompletedPlayTime += BatchCurrentPlayTime;
    // The error box comes first, even when a cancel is pending; CancelEncoding then ends the run
    // whatever the answer was.
    if ((outcome.result != 0 && !host_.ErrorBox(errorText(outcome), source, true)) ||
        CancelEncoding) {
        aborted(true);
        return false;
    }
    return true;
}

bool BatchRun::convertFolderFiles(size_t first) {
    // Entries are copied out: a folder dropped during the run adds to the
    // list while the loop goes on.
    for (size_t i = first; i < FolderFileNames.size(); ++i) {
        const TSourceFileInfo entry = FolderFileNames[i];
        // A cue track is named after NamedAs, any other entry after its own file.
        const std::string output = FolderOutputPath(
            host_.Settings(), entry.NamedAs.empty() ? entry.FileName : entry.NamedAs,
            entry.RootFolder);
        if (!convertInBatch(entry.FileName, output, entry.PlayTime,
                            entry.Part ? &*entry.Part : nullptr))
            return false;
    }
    return true;
}

void BatchRun::completed() {
    host_.SetTaskText(Translate("klangor", kCompletedText));
    host_.SetBatchText(Translate("klangor", kCompletedText));
}

void BatchRun::ConvertAll() {
    if (EncodingInProgress) return;
    RunScope scope(*this, true);
    BatchStartTime = services_.now();
    BatchDisplay = true;
    ClearInputFileNames();
    CurrentFolderAudioFilesDetected = 0;
    TotalPlayTime = 0;
    // Marks where the first scan ended. The second loop uses it to tell folders and sheets already
    // expanded from those added later.
    const size_t scanned = host_.InputCount();
    for (size_t i = 0; i < scanned; ++i) {
        const std::string item = host_.InputItem(i);
        double playTime = 0;
        if (isFolder(item) || cue::IsCueSheetName(item)) {
            if (!scanInput(item)) {
                aborted(true);
                return;
            }
        } else if (services_.validAudioFile(item, playTime)) {
            // Plain files add only their play time here; they are converted from the live list
            // below.
            TotalPlayTime += playTime;
        }
    }
    startBatchBar();

    // The folders' files first, then the plain files of the list, which is
    // read live: items dropped during the run are converted too, a folder
    // among them with its files.
    if (!convertFolderFiles()) return;
    for (size_t i = 0; i < host_.InputCount(); ++i) {
        const std::string item = host_.InputItem(i);
        if (isFolder(item) || cue::IsCueSheetName(item)) {
            if (i < scanned) continue; // converted above
            // The new entries start at this index. Starting from 0 would convert the earlier
            // folders' files again.
            const size_t first = FolderFileNames.size();
            if (!scanInput(item)) {
                aborted(true);
                return;
            }
            if (!convertFolderFiles(first)) return;
            continue;
        }
        double playTime = 0;
        // A file the probe rejects is still handed to the converter, so its error reaches the
        // user. It adds nothing to the batch bar.
        if (!services_.validAudioFile(item, playTime)) playTime = 0;
        if (!convertInBatch(item, GetOutputFileName(host_.Settings(), item), playTime)) return;
    }
    completed();
    // The scope is still open here, so the host gets this call while EncodingInProgress is true;
    // SetRunning(false) follows.
    host_.CloseWindow();
}

void BatchRun::Convert() {
    if (EncodingInProgress) return;
    RunScope scope(*this, false);
    host_.SetTaskPosition(0);
    host_.SetBatchPosition(0);
    ClearInputFileNames();
    // The text in the box wins over the list; the first item is used when the box is empty.
    std::string input = host_.InputText();
    if (input.empty() && host_.InputCount() > 0) input = host_.InputItem(0);

    if (isFolder(input) || cue::IsCueSheetName(input)) {
        CurrentFolderAudioFilesDetected = 0;
        TotalPlayTime = 0;
        if (!scanInput(input)) {
            aborted(true);
            return;
        }
        startBatchBar();
        BatchStartTime = services_.now();
        BatchDisplay = true;
        if (!convertFolderFiles()) return;
        completed();
        convertedOne(input);
        return;
    }

    const ConverterSettings settings = host_.Settings();
    // The typed output name is used only when an output folder is set as well; otherwise the name
    // comes from the input.
    const std::string output = !settings.outputFileName.empty() && !settings.outputFolder.empty()
                                   ? GetOutputFileName(settings, settings.outputFileName)
                                   : GetOutputFileName(settings, input);
    if (!services_.validAudioFile(input, BatchCurrentPlayTime)) BatchCurrentPlayTime = 0;
    BatchStartTime = 0;
    // With no batch to measure, ProgressCallback leaves the batch bar and its estimate alone.
    BatchDisplay = false;
    const ConvertOutcome outcome = encode(input, output);
    // After an error the item stays in the list and the window stays open, so the user can try
    // again.
    if (outcome.result != 0) {
        host_.ErrorBox(errorText(outcome), input, false);
        return;
    }
    if (CancelEncoding) {
        aborted(false);
        return;
    }
    convertedOne(input);
}

void BatchRun::convertedOne(const std::string& input) {
    // The item that was converted leaves the list, wherever the user picked
    // it from, and the window closes after the last. A path typed into the
    // box that isn't listed takes nothing away and closes nothing, so no
    // unconverted item is lost.
    for (size_t i = 0; i < host_.InputCount(); ++i)
        if (host_.InputItem(i) == input) {
            // The last item isn't removed before closing. Otherwise the first match goes, and a
            // duplicate further down stays.
            if (host_.InputCount() < 2)
                host_.CloseWindow();
            else
                removeInput(i);
            return;
        }
    if (host_.InputCount() == 0) host_.CloseWindow();
}

void BatchRun::Skip() {
    if (host_.InputCount() == 0) return;
    removeInput(0);
}

// Shared by Skip and convertedOne. The source display is refreshed only if the box still has text,
// and skipping is disabled once a single item is left.
void BatchRun::removeInput(size_t index) {
    host_.RemoveInput(index);
    if (!host_.InputText().empty()) host_.SourceChanged();
    if (host_.InputCount() == 1) host_.SetSkipEnabled(false);
}

bool BatchRun::ProgressCallback(double percent) {
    // NaN would pass through clamp unchanged, so anything not finite counts as 0 percent.
    const double p = std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0;
    host_.SetTaskPosition(roundedPosition(p, 100));
    const double now = services_.now();
    host_.SetTaskEstimate(RemainingTimeText(now - TaskStartTime, p));
    if (BatchDisplay) {
        // Finished files plus the played share of this one. With 50 completed, a current play time
        // of 101 and p at 50, that is 50 + 50 = 100; at a maximum of 200 the batch stands at 50
        // percent.
        const double done = std::trunc(p / 100 * BatchCurrentPlayTime) + BatchCompletedPlayTime;
        const int position = roundedPosition(done, batchMaximum_);
        host_.SetBatchPosition(position);
        // In one division, so 29 of 100 is 29 percent, not 28.99...
        const double percentDone = batchMaximum_ > 0 ? 100.0 * position / batchMaximum_ : 0.0;
        host_.SetBatchEstimate(RemainingTimeText(now - BatchStartTime, percentDone));
    }
    // Messages are handled before CancelEncoding is read, so a cancel clicked now stops the
    // conversion with this very call.
    host_.ProcessMessages();
    return CancelEncoding;
}

} // namespace klangor
