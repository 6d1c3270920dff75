// klangor-cli as a user runs it: folders and files, the folder rule, exit
// codes, failures reported per file while the others convert.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace testing_support;

namespace {

// Kept as a plain path. Each command line below is read by a shell, so the path goes through
// quote() where it is used, like the file names.
const std::string kCli = std::string(KLANGOR_BIN_DIR) + "/klangor-cli";

TEST(KlangorCli, ConvertsATreeKeepsItsShapeAndReportsEachFailure) {
    TempDir dir;
    // The space and the double quotes in the name would split or change the path wherever it
    // reached a shell unquoted.
    const std::string album = dir.file("My \"Album\"");
    std::filesystem::create_directories(album + "/CD2");
    for (const char* name : {"/1 one.flac", "/2.flac", "/CD2/3.flac"})
        ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + quote(album + name) + " synth 1 sine 440"),
                  0);
    writeFile(album + "/cover.jpg", {1, 2, 3}); // not audio: not converted

    // Beside the album, with the top folder named after the format.
    EXPECT_EQ(run(quote(kCli) + " -j 2 --format opus --bitrate 96 " + quote(album) + " >/dev/null"),
              0);
    // Without -o the outputs go into a new folder named like the source with the format added:
    // album/CD2/3.flac becomes album.opus/CD2/3.opus.
    for (const char* name : {"/1 one.opus", "/2.opus", "/CD2/3.opus"})
        EXPECT_TRUE(std::filesystem::exists(album + ".opus" + name)) << name;
    EXPECT_FALSE(std::filesystem::exists(album + ".opus/cover.opus"));
    // The extension alone proves nothing, so ffprobe names the codec actually found in the stream.
    EXPECT_EQ(capture("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " +
                      quote(album + ".opus/CD2/3.opus")),
              "opus\n");

    // A second run makes new names instead of overwriting; --skip-existing
    // leaves them; a missing input fails alone.
    const std::string out = dir.file("out");
    // A file named on the command line goes straight into the -o folder, here as out/2.flac. The
    // second run finds that name taken and writes "2 (1).flac", and "2 (2).flac" would be the next
    // one.
    EXPECT_EQ(run(quote(kCli) + " --format flac " + quote(album + "/2.flac") + " -o " + quote(out) +
                  " >/dev/null"),
              0);
    EXPECT_EQ(run(quote(kCli) + " --format flac " + quote(album + "/2.flac") + " -o " + quote(out) +
                  " >/dev/null"),
              0);
    EXPECT_TRUE(std::filesystem::exists(out + "/2 (1).flac"));
    EXPECT_EQ(run(quote(kCli) + " --skip-existing --format flac " + quote(album + "/2.flac") +
                  " -o " + quote(out) + " >/dev/null"),
              0);
    EXPECT_FALSE(std::filesystem::exists(out + "/2 (2).flac"));
    // The order of the redirections matters: standard error is first tied to the captured output,
    // and only then is standard output dropped. The other way round both would be lost. The echo
    // adds the exit status as a last line.
    const std::string errors = capture(
        quote(kCli) + " --format flac " + quote(dir.file("missing.flac")) + " " +
        quote(album + "/1 one.flac") + " -o " + quote(out) + " 2>&1 >/dev/null; echo rc=$?");
    EXPECT_NE(errors.find("missing.flac: Input file could not be opened."), std::string::npos)
        << errors;
    EXPECT_NE(errors.find("rc=1"), std::string::npos) << errors;
    EXPECT_TRUE(std::filesystem::exists(out + "/1 one.flac"));

    // The plan without converting, and bad options.
    EXPECT_EQ(capture(quote(kCli) + " --dry-run " + quote(album + "/2.flac")),
              album + "/2.flac -> " + album + "/2.mp3\n  WavorinGetFileMP3 \"-b 320\"\n");
    // Status 2 means the command line was refused, whereas status 1, as above, means the run took
    // place and something in it failed.
    EXPECT_EQ(run(quote(kCli) + " --format wma x 2>/dev/null"), 2)
        << "the exit status of a usage error";
}

TEST(KlangorCli, AwkwardNamesConvertAndBlockedOutputsFailAlone) {
    TempDir dir;
    const std::string tone = dir.file("tone.flac");
    ASSERT_EQ(run("sox -R -n -r 44100 -c 1 -b 16 " + quote(tone) + " synth 0.5 sine 440"), 0);
    const std::string in = dir.file("in");
    // File names on the usual Linux file systems may have 255 bytes. 246 letters and ".flac" make
    // 251, and ".mp3" makes 250, so only five bytes are left for anything added to the output's
    // name while it is written.
    const std::string longName(246, 'n');
    // The space after \xE9 also ends the escape: a hex digit in its place would be read as part of
    // it.
    const std::string sources[] = {
        "/caf\xE9 latin-1.flac",             // not UTF-8
        "/" + longName + ".flac",            // a 251-byte name
        "/" + longName + "/it's \"q\".flac", // a 246-byte folder, quotes
        "/blocked/x.flac",
    };
    for (const std::string& name : sources) {
        std::filesystem::create_directories(std::filesystem::path(in + name).parent_path());
        std::filesystem::copy_file(tone, in + name);
    }
    const std::string out = dir.file("out");
    // A folder given as input keeps its own name below -o, so the outputs belong in out/in. The
    // two files written next are obstacles and have to be there before the run.
    std::filesystem::create_directories(out + "/in");
    writeFile(out + "/in/blocked", {1});             // where a folder should go
    writeFile(out + "/in/caf\xE9 latin-1.mp3", {7}); // already there

    const std::string result =
        capture(quote(kCli) + " -j 2 " + quote(in) + " -o " + quote(out) + " 2>&1; echo rc=$?");
    // "blocked" is a folder among the sources but a file among the outputs, so no x.mp3 can be
    // created below it. The words in brackets are the system's text for that error.
    EXPECT_NE(result.find(in + "/blocked/x.flac -> " + out +
                          "/in/blocked/x.mp3: Output file could not be created. (Not a directory)"),
              std::string::npos)
        << result;
    EXPECT_NE(result.find("rc=1"), std::string::npos) << result;
    // The plain Latin-1 name is taken by the file put there before, so this output gets " (1)".
    // The long names are free and stay as they are.
    const std::string outputs[] = {"/in/caf\xE9 latin-1 (1).mp3", "/in/" + longName + ".mp3",
                                   "/in/" + longName + "/it's \"q\".mp3"};
    for (const std::string& output : outputs)
        EXPECT_EQ(capture("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " +
                          quote(out + output)),
                  "mp3\n")
            << output;
    EXPECT_EQ(readFile(out + "/in/caf\xE9 latin-1.mp3"), std::vector<uint8_t>{7})
        << "nothing is overwritten";
    // The file in the way is left alone too; it is not replaced by the folder the output would
    // need.
    EXPECT_EQ(readFile(out + "/in/blocked"), std::vector<uint8_t>{1});
}

// Permissions don't stop root, so as root the program runs as nobody.
std::string unprivileged() {
    // The result goes directly in front of a command, hence the space at its end; for an ordinary
    // user it is empty. Dropping the supplementary groups matters as well, since one of root's
    // groups could still open what the test locks.
    return ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
}

TEST(KlangorCli, UnreadableFoldersAndReadOnlyOutputsAreReported) {
    TempDir dir;
    // The program may run as another user than the test. That user has to get through this folder
    // to reach the sources, and the second run creates in.mp3 directly in it.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const std::string in = dir.file("in"), readOnly = dir.file("read-only");
    for (const char* folder : {"/ok", "/locked"})
        std::filesystem::create_directories(in + folder);
    ASSERT_EQ(
        run("sox -R -n -r 44100 -c 1 -b 16 " + quote(in + "/ok/1.flac") + " synth 0.5 sine 440"),
        0);
    // The file has to be in place before its folder is locked, because an ordinary user could not
    // add it afterwards.
    std::filesystem::copy_file(in + "/ok/1.flac", in + "/locked/2.flac");
    std::filesystem::create_directory(readOnly);
    using std::filesystem::perms;
    std::filesystem::permissions(in + "/locked", perms::none);
    // Reading and entering stay allowed and only writing is taken away. The folder can be looked
    // at, and the failure comes when something is to be created in it.
    std::filesystem::permissions(readOnly, perms::owner_read | perms::owner_exec |
                                               perms::group_read | perms::group_exec |
                                               perms::others_read | perms::others_exec);
    // These two are opened whatever the umask left them with, so that "locked" and the read-only
    // folder are the only obstacles.
    std::filesystem::permissions(in, perms::all);
    std::filesystem::permissions(in + "/ok", perms::all);

    std::string result = capture(unprivileged() + quote(kCli) + " " + quote(in) + " -o " +
                                 quote(readOnly) + " 2>&1; echo rc=$?");
    EXPECT_NE(result.find(in + "/ok/1.flac -> " + readOnly +
                          "/in/ok/1.mp3: Output file could not be created. (Permission denied)"),
              std::string::npos)
        << result;
    // A folder that can't be listed gets one line of its own, without "->", since no output names
    // follow from it.
    EXPECT_NE(result.find(in + "/locked: the folder could not be read"), std::string::npos)
        << result;
    EXPECT_NE(result.find("rc=1"), std::string::npos) << result;

    // Without -o the outputs go beside the source folder, where writing is allowed. The readable
    // half is converted, and the status is still 1 for the other half.
    result = capture(unprivileged() + quote(kCli) + " " + quote(in) + " 2>&1; echo rc=$?");
    EXPECT_TRUE(std::filesystem::exists(dir.file("in.mp3/ok/1.mp3"))) << result;
    EXPECT_NE(result.find("rc=1"), std::string::npos) << "the unread folder still counts";
    // With its rights gone, an ordinary user could not empty this folder, so they are given back
    // before the test's files are cleared away.
    std::filesystem::permissions(in + "/locked", perms::owner_all);
}

TEST(KlangorCli, FailedWritesAndRefusedRatesSayWhyAndLeaveNothing) {
    TempDir dir;
    const std::string source = dir.file("long.wav"), out = dir.file("out");
    // 20 s of 16-bit stereo at 44.1 kHz are 3,528,000 bytes, and 20 s at 320 kbit/s are 800,000,
    // both far above the 65,536 allowed below.
    ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + quote(source) + " synth 20 sine 440"), 0);
    // Outputs may not grow past 64 KiB: every format's writer meets the
    // limit partway, as on a full disk.
    for (const char* format : {"mp3", "flac", "wav", "ogg", "opus", "aac"}) {
        // bash counts this limit in units of 1024 bytes, while other shells may use 512, hence
        // "bash -c". A write past the limit normally ends the process with SIGXFSZ. The empty trap
        // makes the shell ignore the signal, programs it starts inherit that, and the write
        // returns an error the program can report.
        const std::string limited = "trap '' XFSZ; ulimit -f 64; " + quote(kCli) + " -f " + format +
                                    " -o " + quote(out) + " " + quote(source);
        const std::string result = capture("bash -c " + quote(limited) + " 2>&1; echo rc=$?");
        // AAC is the one format here whose extension differs from its name.
        const std::string output = out + "/long." + (std::string(format) == "aac" ? "m4a" : format);
        EXPECT_NE(result.find(source + " -> " + output +
                              ": Output file could not be created. (File too large)"),
                  std::string::npos)
            << result;
        EXPECT_NE(result.find("rc=1"), std::string::npos) << result;
        // is_empty() counts hidden files too and throws when the folder doesn't exist, so the
        // output folder itself has to have been created. The six formats share it, which means
        // each one starts from an empty folder.
        EXPECT_TRUE(std::filesystem::is_empty(out)) << format << ": nothing half-written stays";
    }
    // A rate the encoder has no mode for names the ones it has.
    const struct {
        // Put into the command without quotes on purpose, so that the shell splits it into options
        // and values.
        const char* options;
        const char* reason;
    } rates[] = {
        {"-f ogg --rate 300000", "Vorbis takes rates up to 200000 Hz"},
        {"-f flac --rate 700000", "FLAC takes rates up to 655350 Hz, above 65535 Hz in steps of "
                                  "10 Hz"},
        {"-f aac --rate 50000", "AAC takes 7350, 8000, 11025, 12000, 16000, 22050, 24000, 32000, "
                                "44100, 48000, 64000, 88200 or 96000 Hz"},
    };
    for (const auto& r : rates) {
        const std::string result = capture(quote(kCli) + " " + r.options + " -o " + quote(out) +
                                           " " + quote(source) + " 2>&1");
        // The run is expected to put the reason in brackets after its general message, so the
        // brackets are part of what is searched for.
        EXPECT_NE(result.find(std::string("(") + r.reason + ")"), std::string::npos) << result;
    }
}

TEST(KlangorCli, SilenceTrimAndCheckedOptionValues) {
    TempDir dir;
    const std::string wav = dir.file("padded.wav");
    // One second of silence, two of tone, two of silence.
    ASSERT_EQ(run("sox -R -n -r 44100 -c 1 -b 16 " + quote(wav) + " synth 2 sine 440 pad 1 2"), 0);
    // The three parts are the level that counts as silence, the seconds kept before the sound and
    // the seconds kept after it. From 1 + 2 + 2 = 5 s, half a second goes at the front and one
    // second at the end, which leaves 0.5 + 2 + 1 = 3.5 s.
    EXPECT_EQ(run(quote(kCli) + " --format wav --silence-trim -60dB,0.5,1 " + quote(wav) + " -o " +
                  quote(dir.file("out")) + " >/dev/null"),
              0);
    // ffprobe prints the bare number of seconds. If there is no output file there is no number,
    // and stod throws, which fails the test.
    const double seconds = std::stod(capture("ffprobe -v error -show_entries format=duration "
                                             "-of csv=p=0 " +
                                             quote(dir.file("out/padded.wav"))));
    EXPECT_NEAR(seconds, 3.5, 0.05) << "0.5 s before the tone, 1 s after it";

    // Each value is refused as a usage error: parts missing, a negative time, letters, a fraction
    // where a whole number is wanted, or something left over after the number, as in 44100x.
    for (const char* bad :
         {"--silence-trim 0.001", "--silence-trim 2,0,0", "--silence-trim -60dB,-1,0",
          "--silence-trim x,0,0", "--channels 0", "--channels 2.5", "--rate abc", "--rate 44100x"})
        EXPECT_EQ(run(quote(kCli) + " " + bad + " " + quote(wav) + " 2>/dev/null"), 2) << bad;
}

TEST(KlangorCli, NamesAreSettledInListOrderAndWhatIsNoAudioIsSaid) {
    TempDir dir;
    const std::string album = dir.file("Album"), other = dir.file("Other");
    std::filesystem::create_directories(album);
    std::filesystem::create_directories(other);
    // Two sources of one name, told apart by their lengths.
    ASSERT_EQ(
        run("sox -R -n -r 8000 -c 1 -b 16 " + quote(album + "/t.flac") + " synth 0.3 sine 440"), 0);
    ASSERT_EQ(
        run("sox -R -n -r 8000 -c 1 -b 16 " + quote(other + "/t.flac") + " synth 0.9 sine 440"), 0);
    // This file is used in two ways: inside a converted folder it is passed over in silence, but
    // named on the command line it is a failure.
    writeFile(album + "/notes.txt", {'h', 'i'});
    const std::string out = dir.file("out");
    // The same file twice is converted once; of two same names the first in
    // the list keeps it, however the jobs finish.
    EXPECT_EQ(run(quote(kCli) + " -j2 -f wav -o " + quote(out) + " " + quote(other + "/t.flac") +
                  " " + quote(album + "/t.flac") + " " + quote(other + "/t.flac") + " >/dev/null"),
              0);
    auto seconds = [](const std::string& path) {
        return std::stod(
            capture("ffprobe -v error -show_entries format=duration -of csv=p=0 " + quote(path)));
    };
    // Other/t.flac comes first in the list, so its 0.9 s belong in t.wav and the 0.3 s of
    // Album/t.flac in "t (1).wav". With -j2 the shorter one may well finish first, and the names
    // must not depend on that.
    EXPECT_NEAR(seconds(out + "/t.wav"), 0.9, 0.01);
    EXPECT_NEAR(seconds(out + "/t (1).wav"), 0.3, 0.01);
    EXPECT_FALSE(std::filesystem::exists(out + "/t (2).wav"));

    // "." is the folder it stands for: its outputs go into Album.mp3 beside it.
    EXPECT_EQ(run("cd " + quote(album) + " && " + quote(kCli) + " . >/dev/null"), 0);
    // "." has no name to add ".mp3" to, so the folder's real name has to be found first. The run
    // also ended with 0 although notes.txt lies in the folder.
    EXPECT_TRUE(std::filesystem::exists(dir.file("Album.mp3/t.mp3")));

    // A named file that is no audio, and a folder without audio, fail with a word.
    // A folder's file named as audio that doesn't open fails too.
    const std::string empty = dir.file("pictures"), damaged = dir.file("damaged");
    std::filesystem::create_directories(empty);
    std::filesystem::create_directories(damaged);
    writeFile(empty + "/cover.jpg", {1, 2, 3});
    writeFile(damaged + "/broken.mp3", {1, 2, 3});
    // All of standard error is compared, so the order of the lines counts, and -j1 keeps it fixed.
    // Files that fail come first and the folder without audio last, although "pictures" was named
    // before "damaged".
    EXPECT_EQ(capture(quote(kCli) + " -j1 -o " + quote(out) + " " + quote(album + "/notes.txt") +
                      " " + quote(empty) + " " + quote(damaged) + " 2>&1 >/dev/null; echo rc=$?"),
              album + "/notes.txt: Unknown file format.\n" + damaged +
                  "/broken.mp3: Unknown file format.\n" + empty +
                  ": no audio files in the folder\nrc=1\n");
}

TEST(KlangorCli, EachStopSignalRemovesThePartialOutputAndGivesTheShellsStatus) {
    TempDir dir;
    const std::string wav = dir.file("long.wav");
    // Ten minutes are about 106 MB of samples, and noise is hard to compress, so the conversion is
    // still running when the signal arrives.
    ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + quote(wav) + " synth 600 pinknoise"), 0);
    // Runs klangor-cli into `out` and sends `signal` once it writes (its
    // handlers are in place by then); the exit status.
    auto stopped = [&](const std::string& source, const std::string& out, const char* signal) {
        // The loop looks up to 300 times, 0.05 s apart, which is about 15 s, for a first entry in
        // the output folder. ls needs -A because the unfinished file is hidden. A shell without
        // job control starts background commands with INT ignored, so the program gets INT only if
        // it sets a handler of its own. "wait" then gives the program's status.
        return capture("(" + quote(kCli) + " --format mp3 -o " + quote(out) + " " + quote(source) +
                       " >/dev/null 2>&1 & pid=$!; for i in $(seq 300); do ls -A " + quote(out) +
                       " 2>/dev/null | grep -q . && break; sleep 0.05; done; sleep 0.2; kill -" +
                       signal + " $pid; wait $pid; echo $?)");
    };
    // A shell reports a program ended by a signal as 128 plus the signal's number: INT is 2, TERM
    // 15 and HUP 1. Each signal gets a folder of its own, so a leftover can be traced to it.
    for (const auto& [signal, status] :
         {std::pair{"INT", "130"}, std::pair{"TERM", "143"}, std::pair{"HUP", "129"}}) {
        const std::string out = dir.file(std::string("out-") + signal);
        EXPECT_EQ(stopped(wav, out, signal), std::string(status) + "\n") << signal;
        EXPECT_TRUE(std::filesystem::is_empty(out)) << signal;
    }
    // Killed outright, it leaves no file under the output's name, and the
    // next run takes the hidden leftover away and converts the file.
    const std::string shorter = dir.file("shorter.wav"), killed = dir.file("killed");
    // Long enough to be killed partway, but a fifth of the other file, because the run after the
    // kill has to convert it to the end.
    ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + quote(shorter) + " synth 120 pinknoise"), 0);
    // KILL is signal 9, hence 137. It can't be caught, so the program has no chance to remove
    // anything itself.
    EXPECT_EQ(stopped(shorter, killed, "KILL"), "137\n");
    EXPECT_FALSE(std::filesystem::exists(killed + "/shorter.mp3"));
    // With --skip-existing a broken file under the final name would be taken for a finished one
    // and never made again. That is why the unfinished output must not carry that name.
    EXPECT_EQ(run(quote(kCli) + " --skip-existing -o " + quote(killed) + " " + quote(shorter) +
                  " >/dev/null"),
              0);
    std::vector<std::string> left;
    // The iterator lists hidden names as well, so the leftover would show up here if it were still
    // there.
    for (const auto& entry : std::filesystem::directory_iterator(killed))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"shorter.mp3"});

    // A reader that goes away (| head) stops the run too: the file being
    // converted when the result line can't be written is removed.
    const std::string tone = dir.file("tone.flac"), piped = dir.file("piped");
    ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + quote(tone) + " synth 0.5 sine 440"), 0);
    // "true" ends without reading anything. The short tone gives the first result line while, with
    // -j1, the ten-minute file is next in turn. PIPESTATUS holds the status of the first command
    // in the pipe and exists in bash, not in every sh. 141 is 128 plus 13, the number of SIGPIPE.
    const std::string pipeline = quote(kCli) + " -j1 --format wav -o " + quote(piped) + " " +
                                 quote(tone) + " " + quote(wav) +
                                 " 2>/dev/null | true; echo ${PIPESTATUS[0]}";
    EXPECT_EQ(capture("bash -c " + quote(pipeline)), "141\n");
    EXPECT_FALSE(std::filesystem::exists(piped + "/long.wav"));
}

// The relative paths of the files below `folder`, sorted.
std::vector<std::string> filesBelow(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files.push_back(e.path().lexically_relative(folder).string());
    // The iterator promises no order, and the lists are compared element by element.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(KlangorCli, MirrorRunsRedoOnlyWhatChangedAndSharesAddUpToAFullRun) {
    TempDir dir;
    const std::string lib = dir.file("Lib"), out = dir.file("out");
    std::filesystem::create_directories(lib + "/A");
    std::filesystem::create_directories(lib + "/B");
    // An ASSERT returns from the function it stands in. Here that is the lambda, which therefore
    // has to return nothing.
    auto tone = [&](const std::string& path, const char* seconds) {
        ASSERT_EQ(
            run("sox -R -n -r 8000 -c 1 -b 16 " + quote(path) + " synth " + seconds + " sine 440"),
            0);
    };
    for (const char* name : {"/A/1.flac", "/A/2.flac", "/B/3.flac", "/B/4.flac"})
        tone(lib + name, "0.2");
    const std::string cli = quote(kCli) + " -j2 -f wav --json ";
    // The names of the sources a run converted, from its JSON lines.
    auto converted = [&](const std::string& options) {
        const std::string lines = capture(cli + options + " " + quote(lib) + " -o " + quote(out));
        std::vector<std::string> names;
        // The text searched for has ten characters, so the path starts at + 10 and ends at the
        // next quote; the names used here contain none. A source counts only if "converted"
        // follows before the end of its line, so the status has to come after the source. The
        // names lose the folder in front: ".../Lib/A/1.flac" becomes "/A/1.flac".
        for (size_t at = 0; (at = lines.find("\"source\":\"", at)) != std::string::npos; ++at) {
            const size_t start = at + 10, end = lines.find('"', start);
            if (lines.find("\"converted\"", end) < lines.find('\n', end))
                names.push_back(lines.substr(start + lib.size(), end - start - lib.size()));
        }
        // With -j2 the lines come in the order in which the jobs finish.
        std::sort(names.begin(), names.end());
        return names;
    };
    ASSERT_EQ(converted("--update").size(), 4u);
    // Noted after the first run and compared after the later ones: a file written again would have
    // a new time even if its bytes were the same.
    const auto untouched = std::filesystem::last_write_time(out + "/Lib/A/1.wav");

    // Unchanged: nothing. Then one source changes, one comes, one goes.
    EXPECT_EQ(converted("--update"), std::vector<std::string>{});
    // Only the time changes, not the contents. Five seconds ahead make the source clearly newer
    // than its output, also where the file system stores times coarsely.
    std::filesystem::last_write_time(
        lib + "/A/2.flac", std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
    tone(lib + "/B/5.flac", "0.4");
    // Its output Lib/B/4.wav now has no source, which makes it the orphan.
    std::filesystem::remove(lib + "/B/4.flac");
    EXPECT_EQ(converted("--update --delete-orphans"),
              (std::vector<std::string>{"/A/2.flac", "/B/5.flac"}));
    EXPECT_EQ(filesBelow(out), (std::vector<std::string>{"Lib/A/1.wav", "Lib/A/2.wav",
                                                         "Lib/B/3.wav", "Lib/B/5.wav"}))
        << "the changed source replaced its output, the orphan is gone";
    EXPECT_EQ(std::filesystem::last_write_time(out + "/Lib/A/1.wav"), untouched);

    // Two shares, one after the other into one folder, give the files of a
    // full run, also where two sources share an output name.
    tone(lib + "/A/1.wav", "0.6"); // 1.flac and 1.wav both make 1.wav
    const std::string full = dir.file("full"), shared = dir.file("shared");
    ASSERT_EQ(run(quote(kCli) + " -f wav -q " + quote(lib) + " -o " + quote(full)), 0);
    // The second share runs first on purpose. If a share settled names from its own files alone,
    // whichever ran first would take 1.wav; the names have to come from the whole list in both.
    for (const char* share : {"--shard=2/2", "--shard=1/2"})
        ASSERT_EQ(
            run(quote(kCli) + " -f wav -q " + share + " " + quote(lib) + " -o " + quote(shared)),
            0);
    // The names are compared first, then the bytes. The two sources that share a name are 0.2 s
    // and 0.6 s long, so outputs with swapped names would pass this line and fail in the loop.
    ASSERT_EQ(filesBelow(full), filesBelow(shared));
    for (const std::string& file : filesBelow(full))
        EXPECT_EQ(readFile(full + "/" + file), readFile(shared + "/" + file)) << file;
}

TEST(KlangorCli, NamesFromTagsWithCoversAndCheckedOutputs) {
    TempDir dir;
    const std::string lib = dir.file("Lib"), out = dir.file("out");
    std::filesystem::create_directories(lib);
    ASSERT_EQ(
        run("sox -R -n -r 44100 -c 2 -b 16 " + quote(lib + "/a.flac") + " synth 0.5 sine 440"), 0);
    // Copied before the tags and the picture are added, so b.flac has neither.
    std::filesystem::copy_file(lib + "/a.flac", lib + "/b.flac");
    ASSERT_EQ(run("metaflac --set-tag=ARTIST=AC/DC '--set-tag=ALBUM=Back: in Black?' "
                  "--set-tag=TRACKNUMBER=3/10 '--set-tag=TITLE=Hells Bells' " +
                  quote(lib + "/a.flac")),
              0);
    // A large cover beside the sources and in a.flac.
    const std::string cover = lib + "/cover.jpg";
    ASSERT_EQ(run("ffmpeg -v error -f lavfi -i testsrc=size=800x800 -frames:v 1 " + quote(cover)),
              0);
    ASSERT_EQ(run("metaflac --import-picture-from=" + quote(cover) + " " + quote(lib + "/a.flac")),
              0);
    // b.flac has no tags: it keeps its usual name. Both outputs are decoded
    // and checked, and the cover follows each of them, no larger than 300
    // pixels, as does the picture inside.
    const std::string result =
        capture(quote(kCli) + " -f flac --verify --copy-art --max-art=300 --name " +
                quote("{albumartist|artist}/{album}/{track:02} {title}") + " " + quote(lib) +
                " -o " + quote(out) + " 2>&1; echo rc=$?");
    EXPECT_NE(result.find("rc=0"), std::string::npos) << result;
    // There is no album artist, so {albumartist|artist} falls back to the artist. The "/" in AC/DC
    // must not open another folder level, and it becomes "_" like the ":" and the "?". Track
    // "3/10" is cut to 3 and filled up to two digits. Each folder that receives an output receives
    // the cover too.
    EXPECT_EQ(filesBelow(out),
              (std::vector<std::string>{"AC_DC/Back_ in Black_/03 Hells Bells.flac",
                                        "AC_DC/Back_ in Black_/cover.jpg", "Lib/b.flac",
                                        "Lib/cover.jpg"}));
    const std::string a = out + "/AC_DC/Back_ in Black_/03 Hells Bells.flac";
    // flac -t decodes the whole file and compares the result with the checksum stored in it,
    // independently of the program's own --verify.
    EXPECT_EQ(run("flac -t -s " + quote(a)), 0);
    // This is the picture inside the file, brought down from 800 to 300 pixels; the check after it
    // looks at the copy lying beside b.flac.
    EXPECT_EQ(capture("metaflac --list --block-type=PICTURE " + quote(a) +
                      " | grep -E '^  (width|height):'"),
              "  width: 300\n  height: 300\n");
    EXPECT_EQ(capture("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " +
                      quote(out + "/Lib/cover.jpg")),
              "300,300\n");
}

// Integrated loudness (LUFS) and true peak (dBTP) by ffmpeg's meter.
std::pair<double, double> ffmpegLoudness(const std::string& path) {
    // ffmpeg writes its meter's readings to standard error, hence 2>&1.
    const std::string out = capture("ffmpeg -nostats -hide_banner -i " + quote(path) +
                                    " -af ebur128=peak=true -f null - 2>&1");
    // The readings printed while the file plays carry the same labels, so only the part from the
    // last "Summary:" on is searched. Without a summary rfind gives npos, and the minimum turns
    // that into an empty text where substr would throw.
    const std::string summary = out.substr(std::min(out.rfind("Summary:"), out.size()));
    auto after = [&](const char* heading, const char* label) {
        // The label is looked for from its heading on. A missing heading or label gives 1e9, a
        // value that no expectation below accepts. strtod skips the blanks before the number and
        // stops at the unit.
        const size_t at = summary.find(label, summary.find(heading));
        return at == std::string::npos
                   ? 1e9
                   : std::strtod(summary.c_str() + at + std::strlen(label), nullptr);
    };
    return {after("Integrated loudness:", "I:"), after("True peak:", "Peak:")};
}

TEST(KlangorCli, LoudnessLevelsFilesAndAlbumsAndReplayGainTagsThem) {
    TempDir dir;
    const std::string quiet = dir.file("album/quiet.flac"), loud = dir.file("album/loud.flac");
    std::filesystem::create_directories(dir.file("album"));
    ASSERT_EQ(run("sox -R -n -r 48000 -c 2 -b 24 " + quote(quiet) + " synth 8 pinknoise vol 0.1"),
              0);
    ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + quote(loud) + " synth 8 sine 997 vol 0.316"),
              0);
    // The sources are measured with the same meter as the outputs, and the later expectations
    // build on these figures. The two checks below make sure the files start on either side of the
    // target of -18.
    const double quietLufs = ffmpegLoudness(quiet).first, loudLufs = ffmpegLoudness(loud).first;
    ASSERT_NEAR(quietLufs, -30.5, 1);
    ASSERT_NEAR(loudLufs, -10, 1);

    // Each file to -18 LUFS, under -1 dBTP.
    const std::string each = dir.file("each");
    // The quiet file has to rise by about 12.5 LU and the loud one to fall by about 8, so both
    // directions are tried in one run.
    ASSERT_EQ(run(quote(kCli) + " -q -f flac --loudness=-18 -o " + quote(each) + " " +
                  quote(quiet) + " " + quote(loud)),
              0);
    for (const char* name : {"/quiet.flac", "/loud.flac"}) {
        const auto [lufs, peak] = ffmpegLoudness(each + name);
        EXPECT_NEAR(lufs, -18, 0.5) << name;
        EXPECT_LE(peak, -1.0) << name;
    }
    // The folder as one album: one gain for both, so they stay 20 LU apart.
    const std::string album = dir.file("as-album");
    ASSERT_EQ(run(quote(kCli) + " -q -f wav --loudness=-18 --loudness-album -o " + quote(album) +
                  " " + quote(dir.file("album"))),
              0);
    const double quietOut = ffmpegLoudness(album + "/album/quiet.wav").first,
                 loudOut = ffmpegLoudness(album + "/album/loud.wav").first;
    // A single gain cancels out in the difference, so whatever it was, the distance measured in
    // the sources has to come back.
    EXPECT_NEAR(loudOut - quietOut, loudLufs - quietLufs, 0.2);
    EXPECT_LT(loudOut, -10.5) << "the album was brought down";

    // ReplayGain tags leave the audio as it is.
    const std::string tagged = dir.file("tagged");
    ASSERT_EQ(
        run(quote(kCli) + " -q -f mp3 --replaygain=track -o " + quote(tagged) + " " + quote(quiet)),
        0);
    // mutagen reads the tag as other programs would find it, in an ID3 text frame with a name of
    // its own.
    const std::string gain =
        capture("/usr/bin/python3 -c \"import mutagen,sys; "
                "print(mutagen.File(sys.argv[1])['TXXX:REPLAYGAIN_TRACK_GAIN'].text[0])\" " +
                quote(tagged + "/quiet.mp3"));
    // The tag holds the step from the measured loudness to -18 LUFS: for about -30.5 that is about
    // +12.5. strtod reads the number and leaves the unit.
    EXPECT_NEAR(std::strtod(gain.c_str(), nullptr), -18 - quietLufs, 0.2) << gain;
    // The decoded file is as loud as its source, so the gain stands in the tag only and was not
    // applied to the samples as well.
    EXPECT_NEAR(ffmpegLoudness(tagged + "/quiet.mp3").first, quietLufs, 0.3);
}

TEST(KlangorCli, ScriptsGetJsonNameListsAndResultsApartFromTheProgress) {
    TempDir dir;
    const std::string in = dir.file("in");
    std::filesystem::create_directories(in);
    // Names a line-based list or an option parser would get wrong.
    const std::vector<std::string> names = {"a b.flac", "-dash.flac", "line\nbreak.flac"};
    std::string list;
    for (const std::string& name : names) {
        ASSERT_EQ(
            run("sox -R -n -r 44100 -c 1 -b 16 " + quote(in + "/" + name) + " synth 0.3 sine 440"),
            0);
        // Each name ends with a zero byte, the last one too. It has to be the character '\0':
        // appending the string "\0" would add nothing.
        list += in + "/" + name + '\0';
    }
    writeFile(dir.file("list"), std::vector<uint8_t>(list.begin(), list.end()));
    const std::string out = dir.file("out");
    // "-" makes standard input the list, and -0 splits it at zero bytes, so the line break stays
    // inside its name. With -j1 the results come in the order of the list, as the expected text
    // needs.
    const std::string json = capture(quote(kCli) + " -j1 --json --files-from - -0 -o " +
                                     quote(out) + " < " + quote(dir.file("list")));
    // Every line one JSON object, as Python's json module reads it.
    const std::string script = "import json, sys\n"
                               "for line in sys.stdin:\n"
                               "    o = json.loads(line)\n"
                               "    print(o['status'], o['result'], repr(o['output']))\n";
    writeFile(dir.file("objects"), std::vector<uint8_t>(json.begin(), json.end()));
    std::string expected;
    // Five characters, ".flac", are cut off and ".mp3" is added. The name with the line break is
    // spelled out with a backslash and an n, because the script prints the output with repr(),
    // which keeps it on one line.
    for (const std::string& name : names)
        expected +=
            "converted 0 '" + out + "/" +
            (name.find('\n') != std::string::npos ? "line\\nbreak.mp3"
                                                  : name.substr(0, name.size() - 5) + ".mp3") +
            "'\n";
    EXPECT_EQ(capture("/usr/bin/python3 -c " + quote(script) + " < " + quote(dir.file("objects"))),
              expected);

    // On a terminal the progress is drawn on standard error; standard output
    // redirected to a file gets the result lines only.
    const std::string log = dir.file("log");
    // "script" runs the command on a terminal of its own and passes on what appears there. It
    // hands the command to another shell, hence the second quote() around the whole. The
    // redirection to the log is inside, so only standard output leaves the terminal. /dev/null
    // takes script's own record.
    const std::string screen = capture("TERM=xterm script -qec " +
                                       quote(quote(kCli) + " -o " + quote(dir.file("out2")) + " " +
                                             quote(in + "/a b.flac") + " > " + quote(log)) +
                                       " /dev/null");
    EXPECT_NE(screen.find("1 of 1 files"), std::string::npos) << screen;
    const std::vector<uint8_t> logged = readFile(log);
    // The log is compared whole, so a single character of the progress display in it would fail
    // the test.
    EXPECT_EQ(std::string(logged.begin(), logged.end()),
              in + "/a b.flac -> " + dir.file("out2") + "/a b.mp3\n");
}

TEST(KlangorCli, AacOutputsAreM4aWhicheverEncoderWritesThem) {
    TempDir dir;
    const std::string tone = dir.file("tone.flac"), out = dir.file("out");
    ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + quote(tone) + " synth 0.5 sine 440"), 0);
    // The data folder is moved into the test's own, so an encoder installed by whoever runs the
    // tests is not picked up.
    const std::string cli =
        "XDG_DATA_HOME=" + quote(dir.file("data")) + " " + quote(kCli) + " --format aac ";

    // The add-on, with no outside encoder anywhere.
    EXPECT_EQ(run(cli + quote(tone) + " -o " + quote(out) + " >/dev/null"), 0);
    EXPECT_EQ(capture("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " +
                      quote(out + "/tone.m4a")),
              "aac\n");

    // A faac in the user's own Encoders folder; it writes its name as the output.
    const std::string encoders = dir.file("data/Vostrel/Klangor/Encoders");
    std::filesystem::create_directories(encoders);
    // The script first reads all its input, so that the program can write the samples to the end,
    // and then puts four bytes into the file named by its seventh argument. That position ties the
    // test to the order of arguments in the program's faac command line.
    const std::string script = "#!/bin/sh\ncat >/dev/null\nprintf faac > \"$7\"\n";
    writeFile(encoders + "/faac", std::vector<uint8_t>(script.begin(), script.end()));
    // The script needs the execute bit to be started. 0755 also fixes the folder's rights, so that
    // group and others can't write to it whatever the umask is.
    for (const std::string& path : {encoders, encoders + "/faac"})
        ::chmod(path.c_str(), 0755);
    // --no-tags leaves the four bytes as the script wrote them. The first run already made
    // tone.m4a, so this output is "tone (1).m4a".
    EXPECT_EQ(run(cli + "--no-tags " + quote(tone) + " -o " + quote(out) + " >/dev/null"), 0);
    const std::vector<uint8_t> written = readFile(out + "/tone (1).m4a");
    EXPECT_EQ(std::string(written.begin(), written.end()), "faac");
}

} // namespace

TEST(KlangorCli, TheSameSourceGivesTheSameOutputEveryRun) {
    // 44.1 kHz into the formats that resample it (Opus) or take 16-bit
    // samples (MP3): the resampler must not dither at random. Ogg streams
    // carry a random serial number, so Opus and Vorbis are compared by
    // their samples only.
    TempDir dir;
    const std::string source = dir.file("noise.wav");
    ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + quote(source) + " synth 1 pinknoise vol 0.3"),
              0);
    struct Case {
        const char* format;
        const char* extension;
        // Whether the whole files must be equal, or only the samples decoded from them.
        bool sameBytes;
    };
    for (const Case& c :
         {Case{"mp3", "mp3", true}, Case{"opus", "opus", false}, Case{"flac", "flac", true},
          Case{"ogg", "ogg", false}, Case{"wav", "wav", true}, Case{"aac", "m4a", true}}) {
        std::vector<std::string> outputs;
        for (const char* run_ : {"a", "b"}) {
            // Each run gets a folder of its own, such as "mp3a" and "mp3b". In a shared one the
            // second output would be called "noise (1)" and the path built below would lead to the
            // first.
            const std::string out = dir.file(std::string(c.format) + run_);
            ASSERT_EQ(
                run(quote(kCli) + " -q -f " + c.format + " " + quote(source) + " -o " + quote(out)),
                0)
                << c.format;
            outputs.push_back(out + "/noise." + c.extension);
        }
        // Decoding to raw 32-bit floats drops the container with its headers, and the checksum
        // stands for all the samples.
        auto samples = [](const std::string& path) {
            return capture("ffmpeg -v error -i " + quote(path) + " -f f32le - | md5sum");
        };
        EXPECT_EQ(samples(outputs[0]), samples(outputs[1])) << c.format;
        if (c.sameBytes) {
            EXPECT_EQ(readFile(outputs[0]), readFile(outputs[1])) << c.format;
        }
    }
}
