// A conversion run as the window drives it: "Convert All" over the input
// list, "Convert" of one input, Skip and Cancel, the folder scan into
// source entries, and the progress sink with the task and batch estimates.
// The runner owns the run state; everything it shows or asks goes through
// a BatchHost, so the window only wires its widgets to it.
#pragma once

#include "driver/convert_file.hpp"
#include "settings/converter_settings.hpp"
#include "texts/translation.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace klangor {

// One audio file found under a folder input, or one track of a cue sheet
// input.
struct TSourceFileInfo {
    std::string RootFolder; // the folder above the folder input, with its trailing "/"
    std::string FileName;   // full path of the file
    double PlayTime = 0;    // seconds
    // A track: the part of FileName it is, and the path below RootFolder
    // its output is named after ("Album/NN Title").
    std::optional<TrackPart> Part{};
    std::string NamedAs{};
};

// What the runner needs from the window. Every text setter is expected to
// repaint at once; the input list is read afresh at every step, since
// paths may be dropped onto the window while a run goes on. The host must
// outlive the calls it gets: CloseWindow in particular only asks for the
// window to close once the run has returned.
class BatchHost {
public:
    virtual ~BatchHost() = default;

    // The input list and the input box.
    virtual size_t InputCount() = 0;
    virtual std::string InputItem(size_t index) = 0;
    virtual std::string InputText() = 0;
    // Deletes the list's item at `index` and selects the list's head.
    virtual void RemoveInput(size_t index) = 0;

    // The controls' values now, and storing them.
    virtual ConverterSettings Settings() = 0;
    virtual void SaveSettings() = 0;

    // Off: every input, output and option control, "Convert All", "Skip"
    // and "Convert" disabled ("Cancel" stays). On: all enabled again.
    virtual void SetRunning(bool running) = 0;
    virtual void SetSkipEnabled(bool enabled) = 0;

    virtual void SetTaskPosition(int position) = 0; // 0 to 100
    virtual void SetBatchMaximum(int maximum) = 0;
    virtual void SetBatchPosition(int position) = 0;
    // A state ("Scanning folder...", "Completed.", ...), shown at once.
    virtual void SetTaskText(const std::string& text) = 0;
    virtual void SetBatchText(const std::string& text) = 0;
    // An estimate, which comes with every percent of every file: the host
    // may show it less often.
    virtual void SetTaskEstimate(const std::string& text) = 0;
    virtual void SetBatchEstimate(const std::string& text) = 0;

    // The source now being converted (its icon), and the input box's new
    // head after a skip (output name, icons and attributes refreshed).
    virtual void ShowSource(const std::string& fileName) = 0;
    virtual void SourceChanged() = 0;

    // "Error: ..." about `fileName` with OK, and Cancel when `canCancel`;
    // true for OK.
    virtual bool ErrorBox(const std::string& text, const std::string& fileName, bool canCancel) = 0;
    // MP4/AAC was asked for but there is no AAC encoder.
    virtual void AacHint() = 0;

    // Lets pending window events through (Cancel among them).
    virtual void ProcessMessages() = 0;
    // After a completed run: wait briefly, let events through, and close
    // the window once control is back in the event loop.
    virtual void CloseWindow() = 0;
};

// What a run calls outside itself; the defaults are the real ones. Tests
// put a clock and a fake encoder here.
struct BatchServices {
    std::function<bool(const std::string& fileName, double& playTime)> validAudioFile;
    std::function<ConvertOutcome(const ConverterSettings&, const std::string& fileName,
                                 const std::string& outputFileName, const ProgressSink&,
                                 const TrackPart* part)>
        convertFile;
    std::function<void(const ConverterSettings&, const std::string& source,
                       const std::string& output)>
        copyFileTimes;
    std::function<double()> now; // seconds, any fixed origin
};

// Shown translated (see texts/translation.hpp).
inline constexpr const char* kAbortedText =
    QT_TRANSLATE_NOOP("klangor", "Aborted by user request.");
inline constexpr const char* kCompletedText = QT_TRANSLATE_NOOP("klangor", "Completed.");
inline constexpr const char* kScanningText = QT_TRANSLATE_NOOP("klangor", "Scanning folder...");

class BatchRun {
public:
    explicit BatchRun(BatchHost& host, BatchServices services = {});

    // The four actions of the window's buttons.
    void ConvertAll();
    void Convert();
    void Skip();
    void Cancel() { CancelEncoding = true; }

    // The encoder's progress report (percent of the current file); true
    // asks it to stop.
    bool ProgressCallback(double percent);

    // The scanner's report of one file under a folder input.
    void FilesProcessCountFileProcessCallback(const std::string& fileName, int64_t progress,
                                              bool& abort);
    void ClearInputFileNames() { FolderFileNames.clear(); }

    // Run state, readable by the window.
    std::string BatchCurrentFileName;
    double BatchCurrentPlayTime = 0;
    double BatchCompletedPlayTime = 0;
    double BatchStartTime = 0; // seconds of the clock
    bool BatchDisplay = false; // false in single-file mode: no batch estimate
    double TaskStartTime = 0;
    bool CancelEncoding = false;
    bool EncodingInProgress = false;
    int32_t CurrentFolderAudioFilesDetected = 0;
    double TotalPlayTime = 0;
    std::vector<TSourceFileInfo> FolderFileNames;
    std::string CurrentRootFolder;

private:
    class RunScope;

    void scanFolder(const std::string& folder);
    // A cue sheet input's tracks, as a folder's files; false when its
    // problem's error box was cancelled.
    bool scanSheet(const std::string& sheet);
    // Scans a folder or a cue sheet input.
    bool scanInput(const std::string& item);
    void startBatchBar();
    // One encode with the current settings: name, clock, AAC hint, times.
    ConvertOutcome encode(const std::string& source, const std::string& output,
                          const TrackPart* part = nullptr);
    // One file of a batch with its error box; false when the run stops.
    bool convertInBatch(const std::string& source, const std::string& output, double playTime,
                        const TrackPart* part = nullptr);
    // Converts the scanned entries from `first` on; false when the run stops.
    bool convertFolderFiles(size_t first = 0);
    // After "Convert" of `input`: the next item comes up, or the window
    // closes at the last one.
    void convertedOne(const std::string& input);
    // Takes the item at `index` off the list and shows the new head.
    void removeInput(size_t index);
    void completed();
    void aborted(bool bothLabels);

    BatchHost& host_;
    BatchServices services_;
    int batchMaximum_ = 0;
};

} // namespace klangor
