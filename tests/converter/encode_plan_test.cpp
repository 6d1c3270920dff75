// The rules of one conversion: formats, parameter strings, values, names.
#include "driver/aac_encoders.hpp"
#include "driver/encode_plan.hpp"
#include "driver/folder_output.hpp"

#include "../../platform/bass/enc/command_line.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace klangor;
using namespace testing_support;

namespace {

ConverterSettings with(int format) {
    ConverterSettings s;
    s.SelectFormat(format);
    return s;
}

// Lets the cases name a rate instead of its place in kBitRates; -1 if the list does not hold it.
int bitRateIndex(const char* rate) {
    for (size_t i = 0; i < kBitRates.size(); ++i)
        if (std::string(kBitRates[i]) == rate) return static_cast<int>(i);
    return -1;
}

TEST(EncodePlan, ParametersAndValuesPerFormat) {
    // The fields up to resolution are the settings, the rest is the expected plan. The MP3 rows
    // show its limits: 512 becomes -b 320, and a typed 96000 with 6 channels becomes 48000 and 2.
    // The add-on takes bits rather than kilobits, so 320 becomes 320000.
    struct Case {
        const char* name;
        int format;
        const char* bitRate;
        // In the MP3 row vbr adds switches to the bit rate, for the add-on it replaces the bit
        // rate, and in the Opus and FLAC rows it leaves no trace.
        bool vbr, sameAsSource;
        const char* rateText;
        int channels, resolution;
        const char* parameters;
        // 0 leaves the source's value as it is. That is also the outcome for a rate text that is
        // not a number, such as "abc". Opus gets 48000 even when the attributes are to stay the
        // same as the source.
        uint32_t rate, outChannels;
    } cases[] = {
        {"MP3 512 capped", 0, "512", false, true, "", 0, 0, "-b 320", 0, 0},
        {"MP3 VBR", 0, "192", true, true, "", 0, 0, "-b 192 -v -V 0", 0, 0},
        {"MP3 typed 96000 and 6 channels", 0, "320", false, false, "96000", 6, 0, "-b 320", 48000,
         2},
        {"Opus always 48000", 1, "512", false, true, "", 0, 0, "--bitrate 512", 48000, 0},
        {"Opus keeps channels", 1, "96", true, false, "22050", 6, 0, "--bitrate 96", 48000, 6},
        {"FLAC", 2, "320", true, false, "44100", 1, 0, "--best", 44100, 1},
        {"Vorbis", 3, "128", false, true, "", 0, 0, "--bitrate 128", 0, 0},
        {"rate that is no number", 3, "128", false, false, "abc", 0, 0, "--bitrate 128", 0, 0},
        {"rate text of the list's first item", 3, "128", false, false, "Same as source or best", 0,
         0, "--bitrate 128", 0, 0},
        {"WAV 16 bit", 4, "320", false, false, "", 0, 4, "-16bitinteger", 0, 0},
        {"WAV same as source", 4, "320", false, true, "", 0, 4, "", 0, 0},
        {"WAV float", 4, "320", false, false, "", 0, 1, "-32bitfloat", 0, 0},
        {"AAC add-on CBR", 5, "320", false, true, "", 0, 0, "--vbr 0 --bitrate 320000", 0, 0},
        {"AAC add-on 512 uncapped", 5, "512", false, true, "", 0, 0, "--vbr 0 --bitrate 512000", 0,
         0},
        {"AAC add-on VBR", 5, "128", true, true, "", 0, 0, "--vbr 5", 0, 0},
    };
    for (const Case& c : cases) {
        ConverterSettings s = with(c.format);
        s.bitRateIndex = bitRateIndex(c.bitRate);
        s.vbr = c.vbr;
        s.attributesSameAsSource = c.sameAsSource;
        // An empty rateText keeps the default text of fresh settings; it does not clear it.
        if (*c.rateText) s.sampleRateText = c.rateText;
        s.channels = c.channels;
        s.resolutionIndex = c.resolution;
        // Switched on in the FLAC row only, so that both values the plan can carry are seen, 1.0
        // and 0.0.
        s.normalize = c.format == 2;
        // The add-on route is passed for each row; the rows of the other formats show that it does
        // not touch their parameters.
        const EncodePlan p = PlanEncode(s, AacRoute::AddOn, "", "/o/x.m4a");
        EXPECT_TRUE(p.ready) << c.name;
        EXPECT_EQ(p.parameters, c.parameters) << c.name;
        EXPECT_EQ(p.resampleRate, c.rate) << c.name;
        EXPECT_EQ(p.channels, c.outChannels) << c.name;
        EXPECT_EQ(p.normalize, c.format == 2 ? 1.0 : 0.0) << c.name;
    }
    EXPECT_FALSE(PlanEncode(with(-1), AacRoute::AddOn, "", "").ready) << "no format selected";
}

TEST(EncodePlan, AacRouteAndCommandLines) {
    // The order of preference is faac, qaac, add-on: the first one available wins, and with none
    // of them the route is Unavailable.
    struct Case {
        bool faac, qaac, addOn;
        AacRoute route;
    } routes[] = {
        {true, true, true, AacRoute::Faac},    {false, true, true, AacRoute::Qaac},
        {false, false, true, AacRoute::AddOn}, {false, false, false, AacRoute::Unavailable},
        {true, false, false, AacRoute::Faac},
    };
    for (const Case& c : routes)
        EXPECT_EQ(ChooseAacRoute(c.faac, c.qaac, c.addOn), c.route);

    ConverterSettings s = with(5);
    s.bitRateIndex = bitRateIndex("256");
    // The program runs from wherever it was found.
    const std::string faac = "/home/u/.local/share/Vostrel/Klangor/Encoders/faac";
    EncodePlan p = PlanEncode(s, AacRoute::Faac, faac, "/music/a b.m4a");
    // For an outside program the parameters are a whole command line, program included, and not
    // just encoder options; hence the different factory.
    EXPECT_EQ(p.factory, WavorinExport::GetFileCommandLine);
    // Both paths are quoted because a blank, as in "a b.m4a", would otherwise split the argument.
    // The lone - makes the program read the samples from standard input.
    EXPECT_EQ(p.parameters, "\"/home/u/.local/share/Vostrel/Klangor/Encoders/faac\" -b 256 -q "
                            "1000 - -o \"/music/a b.m4a\"");
    p = PlanEncode(s, AacRoute::Qaac, "/opt/klangor/Encoders/qaac", "/music/x.m4a");
    EXPECT_EQ(p.parameters,
              "\"/opt/klangor/Encoders/qaac\" --abr 256 --quality 2 - -o \"/music/x.m4a\"");
    EXPECT_FALSE(PlanEncode(s, AacRoute::Unavailable, "", "/music/x.m4a").ready);

    // No output name can add or change an argument.
    for (const std::string hostile :
         {"/m/a\" -o \"/etc/passwd", "/m/quote\"s.m4a", "/m/back\\slash\\", "/m/\\\"x\\\\"}) {
        // The names mix quotes and backslashes, and two of them end in backslashes right before
        // the closing quote, where escaping goes wrong most easily.
        p = PlanEncode(s, AacRoute::Faac, faac, hostile);
        const std::vector<std::string> args = bass::splitCommandLine(p.parameters);
        // Split again, the line must give exactly the program, -b, 256, -q, 1000, -, -o and the
        // name. A quote that got through unescaped would change the count or the last argument.
        ASSERT_EQ(args.size(), 8u) << hostile;
        EXPECT_EQ(args[6], "-o");
        EXPECT_EQ(args[7], hostile);
    }
}

TEST(EncodePlan, OutputNames) {
    ConverterSettings s = with(1);
    EXPECT_EQ(GetOutputFileName(s, "/a/song.flac"), "/a/song.opus");
    EXPECT_EQ(GetOutputFileName(s, "/a.b/song"), "/a.b/song.opus") << "a dot in a folder";
    // Only the last extension is replaced, so .tar stays.
    EXPECT_EQ(GetOutputFileName(s, "/a/song.tar.gz"), "/a/song.tar.opus");
    s.outputFileName = "song.opus";
    s.outputFolder = "/out";
    EXPECT_EQ(GetOutputFileName(s, "/a/song.flac"), "/out/song.opus");
    // A slash at the end of the folder is not doubled.
    s.outputFolder = "/out/";
    EXPECT_EQ(GetOutputFileName(s, "/a/song.flac"), "/out/song.opus");
    s.outputFolder.clear();
    EXPECT_EQ(GetOutputFileName(s, "/a/song.flac"), "/a/song.opus") << "beside the source";
    // The output folder counts only together with an output name; without one the result goes
    // beside the source, although /out is set.
    s.outputFileName.clear();
    s.outputFolder = "/out";
    EXPECT_EQ(GetOutputFileName(s, "/a/song.flac"), "/a/song.opus") << "no output name";
    // With no format there is no extension to add, but the old one is still cut off.
    EXPECT_EQ(GetOutputFileName(with(-1), "/a/song.flac"), "/a/song");
}

TEST(EncodePlan, UniqueNamesCountFilesAndFolders) {
    TempDir dir;
    const std::string song = dir.file("song.mp3");
    EXPECT_EQ(MakeUniqueFileName(song), song);
    writeFile(song, {1});
    EXPECT_EQ(MakeUniqueFileName(song), dir.file("song (1).mp3"));
    writeFile(dir.file("song (1).mp3"), {1});
    // A folder occupies a name just as a file does, so (2) is skipped and the next answer is (3).
    std::filesystem::create_directory(dir.file("song (2).mp3"));
    EXPECT_EQ(MakeUniqueFileName(song), dir.file("song (3).mp3"));
    writeFile(dir.file("noext"), {1});
    // Without an extension the number simply goes at the end.
    EXPECT_EQ(MakeUniqueFileName(dir.file("noext")), dir.file("noext (1)"));
}

} // namespace

namespace {

TEST(FolderOutput, TheTopFolderGetsTheExtensionWhenTheOutputIsItsParent) {
    // The result is the parent with its slash, and a slash at the end of the input makes no
    // difference.
    EXPECT_EQ(RootFolderOf("/music/Album"), "/music/");
    EXPECT_EQ(RootFolderOf("/music/Album/"), "/music/");
    EXPECT_EQ(RootFolderOf("/Album"), "/");

    ConverterSettings s;
    s.SelectFormat(0);
    const std::string root = RootFolderOf("/music/Album");
    // When the output folder is the root itself, Album becomes Album.mp3, which keeps the results
    // out of the source tree: /music/ + Album.mp3 + /CD2/3.mp3. Any other output folder gets the
    // tree under its own name. Folders below the top one, such as CD2, are never renamed.
    struct Case {
        const char* outputFolder;
        const char* file;
        const char* expected;
    } cases[] = {
        {"/music", "/music/Album/1.flac", "/music/Album.mp3/1.mp3"},
        {"/music/", "/music/Album/CD2/3.flac", "/music/Album.mp3/CD2/3.mp3"},
        {"", "/music/Album/CD2/3.flac", "/music/Album.mp3/CD2/3.mp3"}, // empty: the root
        {"/out", "/music/Album/CD2/3.flac", "/out/Album/CD2/3.mp3"},
        {"/Music", "/music/Album/1.flac", "/Music/Album/1.mp3"}, // another folder on Linux
    };
    for (const Case& c : cases) {
        s.outputFolder = c.outputFolder;
        EXPECT_EQ(FolderOutputPath(s, c.file, root), c.expected) << c.outputFolder;
    }

    // A relative folder input: its parent is the working folder, never "/".
    EXPECT_EQ(RootFolderOf("Album/"), "");
    // Empty root and empty output folder both mean the working folder, so the rename applies and
    // the path stays relative.
    s.outputFolder.clear();
    EXPECT_EQ(FolderOutputPath(s, "Album/CD2/3.flac", ""), "Album.mp3/CD2/3.mp3");
    // A folder inside the working folder is not the root, so Album keeps its name.
    s.outputFolder = "out";
    EXPECT_EQ(FolderOutputPath(s, "Album/CD2/3.flac", ""), "out/Album/CD2/3.mp3");
    s.outputFolder = "."; // the same folder, written another way
    EXPECT_EQ(FolderOutputPath(s, "Album/CD2/3.flac", ""), "./Album.mp3/CD2/3.mp3");
    // The comparison sees through the "./", but the returned path keeps the folder as the user
    // wrote it.
    s.outputFolder = "/music/./";
    EXPECT_EQ(FolderOutputPath(s, "/music/Album/1.flac", root), "/music/./Album.mp3/1.mp3");
}

TEST(FolderOutput, TheChangedTimeIsCopiedTheAccessTimeLeftAlone) {
    TempDir dir;
    const std::string source = dir.file("a.flac"), output = dir.file("a.mp3");
    writeFile(source, {1});
    writeFile(output, {2});
    // utimensat takes the access time first and the changed time second, so the source was changed
    // at 1234567 s and 500 ns.
    const timespec old[2] = {{1000, 0}, {1234567, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), old, 0), 0);
    // UTIME_OMIT counts in the nanosecond field and leaves the changed time as the write set it;
    // only the access time becomes 777.
    const timespec access[2] = {{777, 0}, {UTIME_OMIT, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, output.c_str(), access, 0), 0);
    ConverterSettings s;
    // preserveChangedTime is off in fresh settings, so this call must leave the output's time
    // alone.
    CopyFileTimes(s, source, output); // not asked for
    struct stat st {};
    ::stat(output.c_str(), &st);
    EXPECT_NE(st.st_mtim.tv_sec, 1234567);
    s.preserveChangedTime = true;
    CopyFileTimes(s, source, output);
    ::stat(output.c_str(), &st);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567);
    // The nanoseconds are carried over too; a copy in whole seconds would give 0 here.
    EXPECT_EQ(st.st_mtim.tv_nsec, 500);
    // Still the output's own 777 and not the source's 1000.
    EXPECT_EQ(st.st_atim.tv_sec, 777);
    // A missing output is neither created nor a reason to throw.
    CopyFileTimes(s, source, dir.file("missing.mp3"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.mp3")));
}

} // namespace

namespace {

TEST(AacEncoders, OnlyAProgramNobodyElseCanSwapIsRun) {
    TempDir dir;
    // The mode is set by chmod after writing, since a mode given at creation would be cut by the
    // umask. The two bytes are enough because the program is only checked here and not started.
    auto program = [&](const char* name, mode_t mode) {
        const std::string path = dir.file(name);
        writeFile(path, {'#', '!'});
        ::chmod(path.c_str(), mode);
        return path;
    };
    const std::string good = program("faac", 0755);
    struct Case {
        std::string path;
        bool present, usable;
    } cases[] = {
        {good, true, true},
        {program("group-writable", 0775), true, false},
        {program("world-writable", 0757), true, false},
        {program("not-executable", 0644), true, false},
        {dir.file("missing"), false, false},
    };
    std::filesystem::create_symlink(good, dir.file("link"));
    std::filesystem::create_directory(dir.file("folder"));
    for (const Case& c : cases) {
        const EncoderProgram p = CheckEncoderProgram(c.path);
        EXPECT_EQ(p.present, c.present) << c.path;
        EXPECT_EQ(p.usable, c.usable) << c.path;
        // There is a reason exactly when a program is present but refused; a missing one is not
        // reported as a problem.
        EXPECT_EQ(p.reason.empty(), c.usable || !c.present) << c.path;
    }
    // On Linux a link's own mode reads as 0777, so the rights that count are those of its target.
    EXPECT_TRUE(CheckEncoderProgram(dir.file("link")).usable) << "a link to a good program";
    // Folders usually carry execute bits as well, so those alone do not make something a program.
    EXPECT_FALSE(CheckEncoderProgram(dir.file("folder")).usable);

    // The same program in a folder others may write to is refused.
    ::chmod(dir.path().c_str(), 0777);
    // Whoever may write to the folder can put another file under the same name, however strict the
    // mode of the file itself.
    const EncoderProgram open = CheckEncoderProgram(good);
    EXPECT_FALSE(open.usable);
    EXPECT_NE(open.reason.find("folder"), std::string::npos);
    ::chmod(dir.path().c_str(), 0700);
}

TEST(AacEncoders, EachProgramComesFromTheFirstFolderWhereItMayRun) {
    TempDir user, beside;
    // The slash at the end matters: program names are appended to these folders directly.
    const std::string u = user.path().string() + '/', b = beside.path().string() + '/';
    auto program = [](const std::string& path, mode_t mode) {
        writeFile(path, {'#', '!'});
        ::chmod(path.c_str(), mode);
    };
    program(u + "faac", 0755);
    program(b + "faac", 0755);
    program(u + "qaac", 0775); // others may swap it
    program(b + "qaac", 0755);

    // Each program is searched for on its own, so faac and qaac may come from different folders.
    AacEncoders found = FindAacEncoders({u, b});
    EXPECT_TRUE(found.faac.usable);
    EXPECT_EQ(found.faac.path, u + "faac") << "the user's folder first";
    EXPECT_EQ(found.faac.reason, "");
    EXPECT_TRUE(found.qaac.usable);
    EXPECT_EQ(found.qaac.path, b + "qaac") << "a refused one does not stop the search";
    // The reason outlives the successful search: qaac runs from the second folder, yet the result
    // still says why the first copy was passed over.
    EXPECT_EQ(found.qaac.reason, CheckEncoderProgram(u + "qaac").reason);
    EXPECT_NE(found.qaac.reason.find("writable by group or others"), std::string::npos);

    // Refused everywhere: nothing to run, the first refusal said.
    ::chmod((b + "qaac").c_str(), 0757);
    found = FindAacEncoders({u, b});
    EXPECT_FALSE(found.qaac.usable);
    // The path stays empty when no copy may run, so a refused one is not handed out by mistake.
    EXPECT_EQ(found.qaac.path, "");
    EXPECT_EQ(found.qaac.reason, CheckEncoderProgram(u + "qaac").reason);

    // Without a home only the program's folder counts; absent is no problem.
    ::unlink((b + "faac").c_str());
    found = FindAacEncoders({"", b});
    EXPECT_FALSE(found.faac.usable);
    EXPECT_EQ(found.faac.reason, "");
    // The user folder is no longer searched, so the first refusal is now the one from the
    // program's folder.
    EXPECT_EQ(found.qaac.reason, CheckEncoderProgram(b + "qaac").reason);
}

TEST(AacEncoders, NewEncodersGoWhereThisUserMayWrite) {
    TempDir dir;
    const std::string program = dir.path().string() + '/';
    const std::string missing = dir.file("missing") + '/';
    const std::string user = dir.file("data/Vostrel/Klangor/Encoders") + '/';
    // The program's own folder comes first as long as it can be written to; a folder that does not
    // exist falls through to the user's.
    EXPECT_EQ(FolderForNewEncoders(program, user), program);
    EXPECT_EQ(FolderForNewEncoders(missing, user), user);
    EXPECT_EQ(FolderForNewEncoders(missing, ""), missing) << "no home: the program's all the same";
    // Mode 0555 takes the write right even from the owner, but root is not bound by it and the
    // check below would fail.
    if (::geteuid() != 0) { // root may write anywhere
        ::chmod(dir.path().c_str(), 0555);
        EXPECT_EQ(FolderForNewEncoders(program, user), user);
        ::chmod(dir.path().c_str(), 0700);
    }
    EXPECT_FALSE(std::filesystem::exists(user)) << "deciding creates nothing";

    // Made on demand: the folders around it private, itself safe to run from.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // mask now holds the process's umask, which can only be read by setting another one; it was
    // put back at once so that the folders are made under the real one.
    ASSERT_TRUE(MakeEncodersFolder(user));
    EXPECT_TRUE(MakeEncodersFolder(user)) << "already there";
    struct stat st {};
    for (const char* made : {"data", "data/Vostrel", "data/Vostrel/Klangor"}) {
        ASSERT_EQ(::stat(dir.file(made).c_str(), &st), 0) << made;
        // The umask can only take bits away: with 022 the modes stay 0700 and 0755, with 077 the
        // second one becomes 0700 as well.
        EXPECT_EQ(st.st_mode & 0777, 0700 & ~mask) << made;
    }
    ASSERT_EQ(::stat(user.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);
    writeFile(user + "faac", {'#', '!'});
    ::chmod((user + "faac").c_str(), 0755);
    // The folder as made has to satisfy the check's own rule on folders, or no program placed in
    // it would ever run.
    EXPECT_TRUE(CheckEncoderProgram(user + "faac").usable);
    // A plain file stands where a parent folder is needed, so the call has to report false.
    writeFile(dir.file("file"), {1});
    EXPECT_FALSE(MakeEncodersFolder(dir.file("file/Encoders/")));
}

} // namespace
