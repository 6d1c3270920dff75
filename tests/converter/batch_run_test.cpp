// Runs as the window drives them, against a recording host, a hand-moved
// clock and a scripted encoder; one run goes through the real engine.
#include "batch/batch_run.hpp"
#include "binding/encoder_library.hpp"
#include "texts/messages.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>

using namespace klangor;
using namespace testing_support;

namespace {

// The window as the runner sees it: a list, a settings value, and a log.
struct RecordingHost : BatchHost {
    std::vector<std::string> inputs;
    std::string inputText;
    ConverterSettings settings;
    std::vector<std::string> log;
    std::string taskText = "Ready.", batchText = "Ready.";
    int taskPosition = 0, batchPosition = 0, batchMaximum = 0;
    bool running = false, skipEnabled = true, closed = false;
    std::vector<bool> errorAnswers; // OK (true) or Cancel, in order; OK when out
    // Called from ProcessMessages, which lets a test act at a point inside a run: cancel it, drop
    // more inputs into the list, or throw. Unset is allowed, and then the pump does nothing.
    std::function<void()> onMessages;

    size_t InputCount() override { return inputs.size(); }
    std::string InputItem(size_t i) override { return inputs.at(i); }
    std::string InputText() override { return inputText; }
    // The input box follows the list: after a removal it shows the new head, or nothing when the
    // list is empty. The index must be in range, as erase doesn't check it.
    void RemoveInput(size_t index) override {
        inputs.erase(inputs.begin() + static_cast<std::ptrdiff_t>(index));
        inputText = inputs.empty() ? "" : inputs.front();
    }
    ConverterSettings Settings() override { return settings; }
    void SaveSettings() override { log.push_back("save"); }
    void SetRunning(bool on) override {
        running = on;
        skipEnabled = !on; // with the other buttons
        log.push_back(on ? "running" : "idle");
    }
    void SetSkipEnabled(bool on) override { skipEnabled = on; }
    void SetTaskPosition(int p) override { taskPosition = p; }
    void SetBatchMaximum(int m) override { batchMaximum = m; }
    void SetBatchPosition(int p) override { batchPosition = p; }
    void SetTaskText(const std::string& t) override { taskText = t; }
    // Text and estimate share one string, so the last call wins. After a run `taskText` holds the
    // closing text; an estimate has to be caught during the encode, which is what Script::seen is
    // for.
    void SetTaskEstimate(const std::string& t) override { taskText = t; }
    void SetBatchEstimate(const std::string& t) override { batchText = t; }
    // Only the scanning text is logged, because later batch texts replace it in `batchText` and
    // its appearance couldn't be proved after the run.
    void SetBatchText(const std::string& t) override {
        batchText = t;
        if (t == kScanningText) log.push_back("scanning");
    }
    void ShowSource(const std::string& f) override { log.push_back("show " + f); }
    void SourceChanged() override { log.push_back("changed " + inputText); }
    std::vector<std::string> errorFiles; // what each error box was about
    // The suffix records whether Cancel was offered. Answers are used from the front, and true is
    // given once they run out, so an answer left over after a run means a box that didn't appear.
    bool ErrorBox(const std::string& text, const std::string& fileName, bool canCancel) override {
        log.push_back(text + (canCancel ? " [OK|Cancel]" : " [OK]"));
        errorFiles.push_back(fileName);
        if (errorAnswers.empty()) return true;
        const bool answer = errorAnswers.front();
        errorAnswers.erase(errorAnswers.begin());
        return answer;
    }
    void AacHint() override { log.push_back("aac hint"); }
    void ProcessMessages() override {
        if (onMessages) onMessages();
    }
    void CloseWindow() override { closed = true; }
};

// A scripted encoder: each source plays `seconds` and reports progress in
// quarters, one clock second per report; results by file name.
struct Script {
    // Moves only inside the scripted convertFile, by 1 per report. A file that isn't cancelled
    // takes 4 seconds whatever its play time, which makes the estimates exact.
    double clock = 1000;
    // Keyed by file name without the folder. A source missing here fails validAudioFile and adds
    // no play time, but the scripted encoder converts it all the same.
    std::map<std::string, double> seconds;                      // valid sources and their play time
    std::map<std::string, int32_t> results;                     // non-zero results
    std::vector<std::pair<std::string, std::string>> converted; // source, output
    // One entry for each call of convertFile, at the same index as in `converted`; nullopt stands
    // for a whole file. The part is copied, so a test can read it after the run.
    std::vector<std::optional<TrackPart>> parts;                // a track's, for each
    std::vector<std::string> timesCopied;
    // What the host showed when a file reached the given percent.
    std::map<std::pair<std::string, int>, std::pair<std::string, std::string>> seen;
    RecordingHost* host = nullptr;

    // The lambdas hold `this`, so the Script must stay at its address as long as a BatchRun uses
    // them. Each call gives a new set over the same state, and two sets record into the same
    // vectors.
    BatchServices services() {
        BatchServices s;
        s.now = [this] { return clock; };
        s.validAudioFile = [this](const std::string& f, double& t) {
            const auto it = seconds.find(std::filesystem::path(f).filename().string());
            if (it == seconds.end()) return false;
            t = it->second;
            return true;
        };
        s.convertFile = [this](const ConverterSettings&, const std::string& source,
                               const std::string& output, const ProgressSink& sink,
                               const TrackPart* part) {
            // Recorded before the first report, so a source counts as converted from the moment
            // its encode starts, also when it's then cancelled. The cancel test relies on this to
            // act while file two is running.
            converted.emplace_back(source, output);
            parts.push_back(part ? std::optional(*part) : std::nullopt);
            ConvertOutcome o;
            const std::string name = std::filesystem::path(source).filename().string();
            for (int p = 25; p <= 100; p += 25) {
                clock += 1;
                const bool stop = sink(p);
                // Taken after the sink returned, since the sink is what updates the labels; read
                // before it, the entry for 25 percent would hold the text from before that report.
                seen[{name, p}] = {host->taskText, host->batchText};
                if (stop) {
                    // A cancelled encode also carries result 1, the code of an unknown failure,
                    // and no finalOutput. That's why the tests expect an error box after a cancel.
                    o.cancelled = true;
                    o.result = 1;
                    return o;
                }
            }
            const auto r = results.find(name);
            o.result = r == results.end() ? 0 : r->second;
            o.aacUnavailable = name == "noaac.wav";
            if (o.result == 0) o.finalOutput = output;
            return o;
        };
        s.copyFileTimes = [this](const ConverterSettings&, const std::string&,
                                 const std::string& output) { timesCopied.push_back(output); };
        return s;
    }
};

// Members are built in this order and destroyed in reverse, so `run` goes first while the host and
// script it refers to still exist. A Fixture mustn't be copied or moved, because the service
// lambdas hold the address of its own `script`.
struct Fixture {
    RecordingHost host;
    Script script;
    BatchRun run;
    Fixture() : run(host, (script.host = &host, script.services())) {}
    std::vector<std::string> sources() const {
        std::vector<std::string> s;
        for (const auto& c : script.converted)
            s.push_back(std::filesystem::path(c.first).filename().string());
        return s;
    }
};

TEST(BatchRun, ConvertAllOverFilesShowsBothEstimatesAndCloses) {
    Fixture f;
    f.script.seconds = {{"A.flac", 60}, {"B.flac", 180}};
    f.host.inputs = {"/in/A.flac", "/in/B.flac"};
    f.host.inputText = "/in/A.flac";
    f.run.ConvertAll();

    EXPECT_EQ(f.host.batchMaximum, 240);
    EXPECT_EQ(f.sources(), (std::vector<std::string>{"A.flac", "B.flac"}));
    EXPECT_EQ(f.script.converted[1].second, "/in/B.mp3");
    // A at 25 percent after one second: three more to go.
    EXPECT_EQ(f.script.seen.at({"A.flac", 25}).first, "Estimated remaining time: 00:00:03, 25%");
    // B at 50 percent: 60 + 90 of 240 seconds of audio, 62 percent.
    const std::string batchAtHalf = f.script.seen.at({"B.flac", 50}).second;
    // 150 / 240 is 62.5 percent; the text cuts the fraction off rather than rounding up.
    EXPECT_NE(batchAtHalf.find(", 62%"), std::string::npos) << batchAtHalf;
    EXPECT_EQ(f.host.batchPosition, 240);
    EXPECT_EQ(f.script.timesCopied.size(), 2u);

    EXPECT_EQ(f.host.taskText, kCompletedText);
    EXPECT_EQ(f.host.batchText, kCompletedText);
    EXPECT_TRUE(f.host.closed);
    // The order matters: settings are saved before the buttons go into the running state, and the
    // return to idle comes after everything else that is logged.
    EXPECT_EQ(f.host.log.front(), "save");
    EXPECT_EQ(f.host.log[1], "running");
    EXPECT_EQ(f.host.log.back(), "idle");
    EXPECT_FALSE(f.run.EncodingInProgress);
    // The play time of finished files goes back to zero, so that a second run on the same object
    // doesn't start its estimate part of the way through.
    EXPECT_EQ(f.run.BatchCompletedPlayTime, 0);
}

TEST(BatchRun, TaskEstimateAfterTenSecondsAtAQuarter) {
    Fixture f;
    // No run is started, so the start time is set by hand: 10 seconds for 25 percent makes 40 in
    // total, which leaves 30.
    f.run.TaskStartTime = f.script.clock - 10;
    EXPECT_FALSE(f.run.ProgressCallback(25));
    EXPECT_EQ(f.host.taskPosition, 25);
    EXPECT_EQ(f.host.taskText, "Estimated remaining time: 00:00:30, 25%");
    EXPECT_EQ(f.host.batchText, "Ready.") << "single-file mode has no batch estimate";
    f.run.Cancel();
    EXPECT_TRUE(f.run.ProgressCallback(30));
}

TEST(BatchRun, AFolderInTheListGoesFirstWithTheTopFolderRuleThenThePlainFiles) {
    TempDir dir;
    for (const char* folder : {"Album", "Album/CD2"})
        std::filesystem::create_directory(dir.file(folder));
    for (const char* file : {"Album/1.flac", "Album/CD2/3.flac", "Album/cover.jpg", "B.flac"})
        writeFile(dir.file(file), {1});
    Fixture f;
    f.script.seconds = {{"1.flac", 10}, {"3.flac", 20}, {"B.flac", 30}};
    f.host.inputs = {dir.file("B.flac"), dir.file("Album"), "/in/C.flac"};
    f.script.seconds["C.flac"] = 40;
    f.host.settings.outputFolder = dir.path().string(); // the input folder's parent
    f.run.ConvertAll();

    // Every listed file is converted, not only the folder's.
    EXPECT_EQ(f.sources(), (std::vector<std::string>{"3.flac", "1.flac", "B.flac", "C.flac"}));
    // Inside the folder the subfolder's file comes before the folder's own, and the tree is
    // rebuilt under "Album.mp3": the top folder gets the format's suffix, CD2 keeps its name.
    EXPECT_EQ(f.script.converted[0].second, dir.file("Album.mp3/CD2/3.mp3"));
    EXPECT_EQ(f.script.converted[1].second, dir.file("Album.mp3/1.mp3"));
    EXPECT_EQ(f.script.converted[2].second, dir.file("B.mp3"));
    // C stays beside its source in /in, although `outputFolder` names the temporary folder.
    EXPECT_EQ(f.script.converted[3].second, "/in/C.mp3");
    EXPECT_EQ(f.host.batchText, kCompletedText);
    EXPECT_EQ(f.host.batchPosition, f.host.batchMaximum) << "the bar reaches its end";
    // cover.jpg has no entry in `seconds`, so it isn't valid audio: of the three files under Album
    // two are counted.
    EXPECT_EQ(f.run.CurrentFolderAudioFilesDetected, 2);
    EXPECT_EQ(f.run.TotalPlayTime, 100) << "the plain files count towards the total";
    EXPECT_NE(std::find(f.host.log.begin(), f.host.log.end(), "scanning"), f.host.log.end());
    ASSERT_EQ(f.run.FolderFileNames.size(), 2u);
    EXPECT_EQ(f.run.FolderFileNames[0].RootFolder, dir.path().string() + "/");
}

TEST(BatchRun, ACueSheetInTheListConvertsItsTracksUnderTheFolderRule) {
    initAudioLayer();
    TempDir dir;
    ASSERT_EQ(
        run("sox -R -r 44100 -c 2 -n -b 16 " + quote(dir.file("image.wav")) + " synth 10 sine 440"),
        0);
    const std::string sheet = "PERFORMER \"Band\"\nTITLE \"Album\"\nFILE \"image.wav\" WAVE\n"
                              "  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
                              "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:04:00\n";
    writeFile(dir.file("image.cue"), std::vector<uint8_t>(sheet.begin(), sheet.end()));
    const std::string damaged = "FILE \"image.wav\" WAVE\n  TRACK 01 AUDIO\n";
    writeFile(dir.file("damaged.cue"), std::vector<uint8_t>(damaged.begin(), damaged.end()));
    Fixture f;
    f.host.inputs = {dir.file("image.cue"), dir.file("damaged.cue")};
    f.run.ConvertAll();

    ASSERT_EQ(f.script.converted.size(), 2u);
    // Beside the sheet, as a folder input "Band - Album" would be.
    EXPECT_EQ(f.script.converted[0],
              std::pair(dir.file("image.wav"), dir.file("Band - Album.mp3/01 One.mp3")));
    EXPECT_EQ(f.script.converted[1].second, dir.file("Band - Album.mp3/02 Two.mp3"));
    ASSERT_TRUE(f.script.parts[0] && f.script.parts[1]);
    EXPECT_EQ(f.script.parts[0]->start, 0u);
    // INDEX 01 00:04:00 of track two is 4 seconds, at 44100 samples a second 176400, which ends
    // track one and starts track two.
    EXPECT_EQ(f.script.parts[0]->length, 4 * 44100u);
    EXPECT_EQ(f.script.parts[1]->start, 4 * 44100u);
    EXPECT_EQ(f.script.parts[1]->length, 0u) << "the last track runs to the end";
    // The script's `seconds` is empty, so these 10 seconds come from the real image: 4 for track
    // one and the 6 that remain for track two.
    EXPECT_EQ(f.run.TotalPlayTime, 10);
    // The damaged sheet has its error box before anything converts.
    ASSERT_EQ(f.host.errorFiles, std::vector<std::string>{dir.file("damaged.cue")});
    EXPECT_NE(std::find(f.host.log.begin(), f.host.log.end(),
                        "Error: line 2: track 1 has no INDEX 01 [OK|Cancel]"),
              f.host.log.end());
}

TEST(BatchRun, CancelDuringTheSecondOfThreeStopsBeforeTheThird) {
    Fixture f;
    f.script.seconds = {{"1.wav", 5}, {"2.wav", 5}, {"3.wav", 5}};
    f.host.inputs = {"/in/1.wav", "/in/2.wav", "/in/3.wav"};
    // `converted` reaches two when the encode of 2.wav starts, so the cancel comes at the next
    // message pump after that, and the encoder stops at a report.
    f.host.onMessages = [&] {
        if (f.script.converted.size() == 2) f.run.Cancel();
    };
    f.host.errorAnswers = {true}; // the cancelled encode's code is shown first
    f.run.ConvertAll();

    EXPECT_EQ(f.sources(), (std::vector<std::string>{"1.wav", "2.wav"}));
    // OK on the box would let a run go on, but the cancel still holds: the third file isn't
    // started and the window stays open.
    EXPECT_EQ(f.host.taskText, kAbortedText);
    EXPECT_EQ(f.host.batchText, kAbortedText);
    EXPECT_FALSE(f.host.closed);
    EXPECT_FALSE(f.host.running);
    EXPECT_FALSE(f.run.EncodingInProgress);
}

TEST(BatchRun, ErrorBoxesLetTheRunGoOnOrStop) {
    // With OK the run goes on to good.wav, so two sources are recorded; with Cancel it ends after
    // one. Code 11 has no message of its own, which leaves the two spaces in "Error:  ". A missing
    // engine replaces the text of the result code.
    struct Case {
        int32_t result;
        bool engineMissing;
        bool answer;
        const char* text;
        size_t converted;
    };
    const Case cases[] = {
        {9, false, true, "Error: Input file could not be opened. [OK|Cancel]", 2},
        {9, false, false, "Error: Input file could not be opened. [OK|Cancel]", 1},
        {11, false, true, "Error:  [OK|Cancel]", 2},
        {1, true, false, "Error: libWavorin.so could not be loaded. [OK|Cancel]", 1},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.host.inputs = {"/in/bad.wav", "/in/good.wav"};
        f.script.results = {{"bad.wav", c.result}};
        // The wrapper keeps the scripted encoder's recording and adds the one flag it can't
        // script. It's tied to a non-zero result, so good.wav isn't reported as having no engine.
        auto convert = f.script.services().convertFile;
        BatchServices s = f.script.services();
        s.convertFile = [&, convert](const ConverterSettings& st, const std::string& in,
                                     const std::string& out, const ProgressSink& sink,
                                     const TrackPart* part) {
            ConvertOutcome o = convert(st, in, out, sink, part);
            o.engineMissing = c.engineMissing && o.result != 0;
            return o;
        };
        BatchRun run(f.host, s);
        f.host.errorAnswers = {c.answer};
        run.ConvertAll();
        EXPECT_EQ(f.script.converted.size(), c.converted) << c.text;
        EXPECT_NE(std::find(f.host.log.begin(), f.host.log.end(), c.text), f.host.log.end())
            << c.text;
        EXPECT_EQ(f.host.closed, c.answer) << c.text;
        EXPECT_EQ(f.host.batchText, c.answer ? kCompletedText : kAbortedText) << c.text;
        EXPECT_TRUE(f.host.errorAnswers.empty()) << "one box, answered: " << c.text;
        EXPECT_EQ(f.host.errorFiles, std::vector<std::string>{"/in/bad.wav"}) << c.text;
    }
}

TEST(BatchRun, AnExceptionEndsTheRunThroughItsEndSteps) {
    Fixture f;
    f.host.inputs = {"/in/1.wav", "/in/2.wav"};
    // Throws from the first message pump, which comes after 1.wav has started, hence the one
    // recorded source. The exception has to reach the caller, yet the buttons must be back to idle
    // by then, or the window would stay in its running state.
    f.host.onMessages = [] { throw std::runtime_error("window"); };
    EXPECT_THROW(f.run.ConvertAll(), std::runtime_error);
    EXPECT_EQ(f.host.log.back(), "idle");
    EXPECT_FALSE(f.run.EncodingInProgress);
    EXPECT_EQ(f.script.converted.size(), 1u);
}

TEST(BatchRun, ListItemsDroppedDuringARunAreConvertedToo) {
    Fixture f;
    f.host.inputs = {"/in/1.wav"};
    f.host.onMessages = [&] {
        // The size check adds a single item: after the push the list holds two. The run has to ask
        // for the count again, or dropped.wav would be missed.
        if (f.host.inputs.size() == 1) f.host.inputs.push_back("/in/dropped.wav");
    };
    f.run.ConvertAll();
    EXPECT_EQ(f.sources(), (std::vector<std::string>{"1.wav", "dropped.wav"}));
    EXPECT_EQ(f.host.batchMaximum, 0) << "neither is valid audio here";
    EXPECT_EQ(f.host.batchText, kCompletedText);
}

TEST(BatchRun, ConvertOneFileThenSkipsToTheNextOrCloses) {
    Fixture f;
    f.host.inputs = {"/in/1.wav", "/in/2.wav"};
    f.host.inputText = "/in/1.wav";
    // Convert works on the input box's path. After success it takes that item off, and the box
    // moves on to 2.wav; nothing further is converted until the next call.
    f.run.Convert();
    EXPECT_EQ(f.sources(), (std::vector<std::string>{"1.wav"}));
    EXPECT_EQ(f.script.converted[0].second, "/in/1.mp3");
    EXPECT_EQ(f.host.inputs, (std::vector<std::string>{"/in/2.wav"}));
    EXPECT_NE(std::find(f.host.log.begin(), f.host.log.end(), "changed /in/2.wav"),
              f.host.log.end());
    EXPECT_FALSE(f.host.closed);
    EXPECT_EQ(f.host.batchText, "Ready.") << "no batch display for one file";
    EXPECT_TRUE(f.host.skipEnabled) << "the end of the run enables the buttons again";

    // Skip on its own: the head goes, and Skip is disabled at the last item.
    f.host.inputs = {"/in/2.wav", "/in/3.wav", "/in/4.wav"};
    f.run.Skip();
    EXPECT_TRUE(f.host.skipEnabled);
    f.run.Skip();
    EXPECT_EQ(f.host.inputs, (std::vector<std::string>{"/in/4.wav"}));
    EXPECT_FALSE(f.host.skipEnabled);

    // The last one closes the window; an output name with a folder is used.
    f.host.settings.outputFolder = "/out";
    // The given name's extension is replaced by the format's, so "renamed.wav" comes out as
    // /out/renamed.mp3. The input is /in/4.wav, which the second Skip left in the box.
    f.host.settings.outputFileName = "renamed.wav";
    f.run.Convert();
    EXPECT_EQ(f.script.converted[1].second, "/out/renamed.mp3");
    EXPECT_TRUE(f.host.closed);
}

TEST(BatchRun, ConvertTakesOffTheListTheItemItConverted) {
    struct Case {
        const char* picked;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"/in/3.wav", {"/in/1.wav", "/in/2.wav"}},                 // picked from the list's end
        {"/in/2.wav", {"/in/1.wav", "/in/3.wav"}},                 // ... and its middle
        {"/typed/x.wav", {"/in/1.wav", "/in/2.wav", "/in/3.wav"}}, // typed, not listed
    };
    for (const Case& c : cases) {
        Fixture f;
        f.host.inputs = {"/in/1.wav", "/in/2.wav", "/in/3.wav"};
        // Box and list are set separately, so the item to take off has to be found by its path.
        // Removing the head instead would drop /in/1.wav in each of the three cases.
        f.host.inputText = c.picked;
        f.run.Convert();
        ASSERT_EQ(f.script.converted.size(), 1u) << c.picked;
        EXPECT_EQ(f.script.converted[0].first, c.picked);
        EXPECT_EQ(f.host.inputs, c.left) << c.picked;
        EXPECT_FALSE(f.host.closed);
    }
    // A typed path with one file listed: the listed file stays, the window too.
    Fixture f;
    f.host.inputs = {"/in/1.wav"};
    f.host.inputText = "/typed/x.wav";
    // Taking the list's length as the sign for the last item would close the window here, with
    // /in/1.wav still unconverted.
    f.run.Convert();
    EXPECT_EQ(f.host.inputs, std::vector<std::string>{"/in/1.wav"});
    EXPECT_FALSE(f.host.closed);

    // A folder picked from the middle of the list goes once converted.
    TempDir dir;
    std::filesystem::create_directory(dir.file("Album"));
    writeFile(dir.file("Album/1.flac"), {1});
    Fixture g;
    g.script.seconds = {{"1.flac", 10}};
    g.host.inputs = {"/in/a.wav", dir.file("Album"), "/in/b.wav"};
    g.host.inputText = dir.file("Album");
    g.run.Convert();
    ASSERT_EQ(g.script.converted.size(), 1u);
    EXPECT_EQ(g.host.inputs, (std::vector<std::string>{"/in/a.wav", "/in/b.wav"}));
}

TEST(BatchRun, AFolderDroppedDuringConvertAllIsConvertedWithItsFiles) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("Later"));
    writeFile(dir.file("Later/2.flac"), {1});
    Fixture f;
    // 2.flac needs its entry: files found in a folder are converted when they're valid audio,
    // while a plain listed file goes to the encoder either way.
    f.script.seconds = {{"1.wav", 10}, {"2.flac", 10}};
    f.host.inputs = {"/in/1.wav"};
    bool dropped = false;
    f.host.onMessages = [&] {
        if (!dropped) f.host.inputs.push_back(dir.file("Later"));
        dropped = true;
    };
    f.run.ConvertAll();
    EXPECT_EQ(f.sources(), (std::vector<std::string>{"1.wav", "2.flac"}));
    EXPECT_EQ(f.script.converted[1].second, dir.file("Later.mp3/2.mp3"));
    EXPECT_TRUE(f.host.closed);
}

TEST(BatchRun, ConvertOfOneFileStopsAtItsErrorOrCancel) {
    Fixture f;
    f.host.inputs = {"/in/noaac.wav", "/in/2.wav"};
    f.script.results = {{"noaac.wav", 1}};
    f.run.Convert(); // the input box is empty: the list's head is taken
    const std::vector<std::string> tail(f.host.log.end() - 3, f.host.log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "aac hint", "Error: Unknown error occured or catastrophic failure. [OK]",
                        "idle"}));
    EXPECT_EQ(f.host.inputs.size(), 2u) << "nothing skipped after a failure";

    // Without the scripted result, the error in the second half can come from the cancel alone.
    // The input box is still empty, so the head /in/1.wav is taken.
    f.script.results.clear();
    f.host.onMessages = [&] { f.run.Cancel(); };
    f.host.inputs = {"/in/1.wav"};
    f.host.log.clear();
    f.run.Convert();
    // The cancelled encode's code comes first, then the run ends.
    EXPECT_EQ(f.host.log[f.host.log.size() - 2],
              "Error: Unknown error occured or catastrophic failure. [OK]");
    EXPECT_FALSE(f.host.closed);
}

TEST(BatchRun, ConvertOfAFolderFinishesThenSkipsOnlyWhenMoreIsListed) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("Album"));
    writeFile(dir.file("Album/1.flac"), {1});
    for (size_t listed : {2u, 1u}) {
        Fixture f;
        f.script.seconds = {{"1.flac", 10}};
        f.host.inputs = {dir.file("Album"), "/in/2.wav"};
        f.host.inputs.resize(listed);
        f.host.inputText = dir.file("Album");
        f.run.Convert();
        ASSERT_EQ(f.script.converted.size(), 1u);
        EXPECT_EQ(f.script.converted[0].second, dir.file("Album.mp3/1.mp3"));
        EXPECT_EQ(f.host.batchText, kCompletedText);
        EXPECT_EQ(f.host.closed, listed == 1);
        // One item in both cases, for different reasons: of two, the folder is taken off and 2.wav
        // stays; a single folder is left in the list and the window closes.
        EXPECT_EQ(f.host.inputs.size(), 1u);
    }
}

TEST(BatchRun, TheRealEngineConvertsAListAndReportsProgress) {
    ASSERT_TRUE(LoadEncoderLibrary(std::string(KLANGOR_BIN_DIR) + "/libWavorin.so"));
    initAudioLayer();
    const std::string tone =
        fixture("tone.wav", "sox -R -n -r 44100 -c 2 -b 16 \"$OUT\" synth 1 sine 440");
    TempDir dir;
    std::filesystem::copy_file(tone, dir.file("tone.wav"));
    RecordingHost host;
    host.inputs = {dir.file("tone.wav"), dir.file("missing.wav")};
    host.settings.SelectFormat(2); // FLAC
    host.errorAnswers = {true};
    BatchRun run(host);
    run.ConvertAll();
    // One second from the tone; missing.wav can't be read and adds nothing.
    EXPECT_EQ(host.batchMaximum, 1);
    EXPECT_EQ(host.taskPosition, 100);
    EXPECT_TRUE(std::filesystem::exists(dir.file("tone.flac")));
    EXPECT_NE(std::find(host.log.begin(), host.log.end(),
                        "Error: Input file could not be opened. [OK|Cancel]"),
              host.log.end());
    EXPECT_TRUE(host.closed);
    // True means a library was bound and is now let go, so later tests start without one.
    EXPECT_TRUE(FreeEncoderLibrary());
}

} // namespace
