// The converter's settings and output-folder history across program runs.
#include "settings/converter_settings.hpp"
#include "settings/ini_file.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace klangor;
using namespace testing_support;

namespace {

// Saves settings to an ini file and a history file, loads them into a second object and compares
// both the objects and the exact bytes on disk. Each test works on its own pair of paths in a
// temporary folder, so nothing carries over from one to the next. SaveSettings also changes the
// object it is given, since it updates the folder history there. The last tests cover where the
// two files live and the ini reader on its own.
std::string text(const std::string& path) {
    const std::vector<uint8_t> bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

void write(const std::string& path, const std::string& content) {
    writeFile(path, std::vector<uint8_t>(content.begin(), content.end()));
}

// Only names the two files; neither exists until a test writes or saves it. dir comes first
// because the paths are built from it.
struct Files {
    TempDir dir;
    std::string ini = dir.file("klangor.ini"), luf = dir.file("klangor.luf");
};

TEST(Settings, FirstStartGivesTheWindowsDefaults) {
    Files f;
    ConverterSettings s;
    // Neither file exists yet, so what is checked below are the defaults.
    LoadSettings(s, f.ini, f.luf);
    EXPECT_TRUE(s.mp3);
    EXPECT_FALSE(s.opus || s.flac || s.oggVorbis || s.wavPcm || s.mp4Aac);
    EXPECT_EQ(s.sampleRateText, "Same as source or best");
    // -1 means that no entry of the rate list is chosen; the text then is the "same as source"
    // one.
    EXPECT_EQ(s.sampleRateIndex, -1);
    // Checked through the list, so the test holds the rate the user sees and not just a position.
    EXPECT_EQ(std::string(kBitRates[static_cast<size_t>(s.bitRateIndex)]), "320");
    EXPECT_TRUE(s.transferTags);
    EXPECT_TRUE(s.attributesSameAsSource);
    EXPECT_FALSE(s.vbr || s.normalize || s.preserveCreationTime || s.preserveChangedTime);
    EXPECT_TRUE(s.outputFolderHistory.empty());
}

TEST(Settings, WrittenKeysReadBackAndKeepTheirNamesExactly) {
    Files f;
    ConverterSettings s;
    // 5 is MP4/AAC. Choosing it also switches off MP3, which is on by default, as the written file
    // shows.
    s.SelectFormat(5);
    s.attributesSameAsSource = false;
    s.SelectSampleRate(7); // "44100"
    s.resolutionIndex = 3;
    s.channels = 6;
    s.bitRateIndex = 6;
    s.vbr = s.normalize = s.preserveChangedTime = true;
    s.transferTags = false;
    SaveSettings(s, f.ini, f.luf);
    // The whole file is compared, so a renamed key, another order or an added line fails here.
    // Switches are written as 0 or 1, and the sample rate as its position 7 in the list, not as
    // "44100".
    EXPECT_EQ(text(f.ini), "[Last used settings]\n"
                           "Encoding format MP3=0\n"
                           "Encoding format Opus=0\n"
                           "Encoding format FLAC=0\n"
                           "Encoding format Ogg Vorbis=0\n"
                           "Encoding format WAV PCM=0\n"
                           "Encoding format MP4/AAC=1\n"
                           "Attributes same as source=0\n"
                           "Sample rate=7\n"
                           "Resolution=3\n"
                           "Channels=6\n"
                           "Bit rate=6\n"
                           "VBR=1\n"
                           "Normalize=1\n"
                           "Transfer tags=0\n"
                           "Preserve file creation time=0\n"
                           "Preserve file changed time=1\n");
    // A fresh object has MP3 on and transfers tags, so the values that come back as off were read
    // from the file.
    ConverterSettings back;
    LoadSettings(back, f.ini, f.luf);
    EXPECT_TRUE(back.mp4Aac);
    EXPECT_FALSE(back.mp3);
    // The file holds only the position; the text is looked up again from it.
    EXPECT_EQ(back.sampleRateText, "44100");
    EXPECT_EQ(back.resolutionIndex, 3);
    EXPECT_EQ(back.channels, 6);
    EXPECT_EQ(back.bitRateIndex, 6);
    EXPECT_TRUE(back.vbr && back.normalize && back.preserveChangedTime);
    EXPECT_FALSE(back.transferTags || back.attributesSameAsSource || back.preserveCreationTime);
}

TEST(Settings, FormatButtonsAsAFileSetsThem) {
    struct Case {
        const char* name;
        std::string lines;
        int selected; // 0 MP3 ... 5 MP4/AAC, -1 none
    } cases[] = {
        {"FLAC on, MP3 off", "Encoding format MP3=0\nEncoding format FLAC=1\n", 2},
        {"several on: the last wins", "Encoding format Opus=1\nEncoding format WAV PCM=1\n", 4},
        {"all off: none", "Encoding format MP3=0\n", -1},
        {"not a number: the default", "Encoding format MP3=yes\n", 0},
    };
    // In the second case the file says nothing of MP3, whose default is on, and sets Opus and WAV
    // PCM: the later WAV PCM, button 4, is the only one left on.
    for (const Case& c : cases) {
        Files f;
        write(f.ini, "[Last used settings]\n" + c.lines);
        ConverterSettings s;
        LoadSettings(s, f.ini, f.luf);
        const bool buttons[] = {s.mp3, s.opus, s.flac, s.oggVorbis, s.wavPcm, s.mp4Aac};
        // With selected at -1 no button matches, so the row asks for six buttons that are off.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(buttons[i], i == c.selected) << c.name << ", button " << i;
    }
}

TEST(Settings, ATypedRateDoesNotSurviveAListedOneDoes) {
    Files f;
    ConverterSettings s;
    s.sampleRateText = "50000"; // typed
    s.sampleRateIndex = 7;      // what was last picked from the list
    SaveSettings(s, f.ini, f.luf);
    ConverterSettings back;
    // A choice made before loading shows whether the load resets it: position 3 has to give way to
    // -1 and the default text, although 7 was in the saved object.
    back.SelectSampleRate(3);
    LoadSettings(back, f.ini, f.luf);
    EXPECT_EQ(back.sampleRateIndex, -1);
    EXPECT_EQ(back.sampleRateText, "Same as source or best");

    // Positions the lists don't have leave the controls as they were.
    write(f.ini,
          "[Last used settings]\nBit rate=11\nResolution=-3\nSample rate=99\nChannels=900\n");
    ConverterSettings odd;
    LoadSettings(odd, f.ini, f.luf);
    // Position 11 is refused and the default 2 stays. The same goes for resolution -3 and rate 99,
    // while the channel count is a number and not a position, so 900 is limited to 256.
    EXPECT_EQ(odd.bitRateIndex, 2);
    EXPECT_EQ(odd.resolutionIndex, 0);
    EXPECT_EQ(odd.sampleRateIndex, -1);
    EXPECT_EQ(odd.channels, 256);
}

TEST(Settings, HistoryKeepsOneEntryPerFolderMostRecentFirstAndAtMost32) {
    Files f;
    ConverterSettings s;
    s.outputFolder = "/music";
    SaveSettings(s, f.ini, f.luf);
    // The same folder with and without its closing slash: the slash is added before comparing, so
    // one entry remains.
    s.outputFolder = "/music/";
    SaveSettings(s, f.ini, f.luf);
    EXPECT_EQ(text(f.luf), "/music/\n");
    s.outputFolder = "/Music"; // another folder on Linux
    SaveSettings(s, f.ini, f.luf);
    EXPECT_EQ(text(f.luf), "/Music/\n/music/\n");

    // 40 more folders on top of two. With 32 kept, /out/39/ down to /out/8/ remain, and both music
    // folders have dropped off the end.
    for (int i = 0; i < 40; ++i) {
        s.outputFolder = "/out/" + std::to_string(i);
        SaveSettings(s, f.ini, f.luf);
    }
    ConverterSettings back;
    LoadSettings(back, f.ini, f.luf);
    ASSERT_EQ(back.outputFolderHistory.size(), 32u);
    EXPECT_EQ(back.outputFolderHistory.front(), "/out/39/");
    EXPECT_EQ(back.outputFolderHistory.back(), "/out/8/");

    // Going back to an older folder moves it to the top, and the box shows it.
    back.outputFolder = "/out/20";
    SaveSettings(back, f.ini, f.luf);
    EXPECT_EQ(back.outputFolderHistory.front(), "/out/20/");
    EXPECT_EQ(back.outputFolder, "/out/20/");
    // The entry is moved and not copied, so it's found once.
    EXPECT_EQ(
        std::count(back.outputFolderHistory.begin(), back.outputFolderHistory.end(), "/out/20/"),
        1);

    // An empty folder (beside the source) is never stored, not even as "/".
    back.outputFolder.clear();
    SaveSettings(back, f.ini, f.luf);
    // The front entry and the search below belong together: "\n/\n" would miss a lone "/" on the
    // first line, which this check covers.
    EXPECT_EQ(back.outputFolderHistory.front(), "/out/20/");
    EXPECT_EQ(text(f.luf).find("\n/\n"), std::string::npos);
}

TEST(Settings, TheFolderFollowsXdgDataHomeAndIsCreated) {
    TempDir dir;
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied into a string because setenv may make the pointer from getenv invalid.
    const std::string before = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    // The test creates no "data" folder, so the whole chain down to Klangor is made by these
    // calls.
    EXPECT_EQ(SettingsFile(), dir.file("data") + "/Vostrel/Klangor/klangor.ini");
    EXPECT_EQ(HistoryFile(), dir.file("data") + "/Vostrel/Klangor/klangor.luf");
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("data") + "/Vostrel/Klangor"));
    // The variable belongs to the whole process, so later tests would see the temporary folder.
    // One that was unset is unset again, since an empty value isn't the same.
    if (saved)
        ::setenv("XDG_DATA_HOME", before.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

TEST(IniFileTest, KeepsOtherSectionsAndReadsWhatOthersWrote) {
    Files f;
    // A comment, blanks around a value, a key given twice and a line without "=": the reader has
    // to get past each of them.
    write(f.ini, "; a comment\n[Other]\nkey = spaced value \n\n[Last used settings]\nVBR=1\nVBR=0\n"
                 "junk line\n");
    IniFile ini;
    ASSERT_TRUE(ini.Load(f.ini));
    // Blanks at the ends are dropped, the one inside is kept.
    EXPECT_EQ(ini.Value("Other", "key"), "spaced value");
    EXPECT_FALSE(ini.ReadBool("Last used settings", "VBR", true)) << "the last value counts";
    // The value is text and not a number, so the default is returned.
    EXPECT_EQ(ini.ReadInteger("Other", "key", 5), 5);
    // A failed load also empties what was read before, as the next check shows.
    EXPECT_FALSE(ini.Load(f.dir.file("missing.ini")));
    EXPECT_FALSE(ini.Value("Other", "key").has_value());
    // Saving makes no folders; a missing one is reported as false.
    EXPECT_FALSE(ini.Save(f.dir.file("no/such/folder/x.ini")));
}

} // namespace
