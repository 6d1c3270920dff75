// The converter's settings: one value that mirrors the main window's
// controls (list positions included), and their persistence in the user's
// settings folder: "klangor.ini" with the section "Last used settings", and
// "klangor.luf" with the output-folder history, one folder per line.
#pragma once

#include "texts/translation.hpp"

#include <array>
#include <string>
#include <vector>

namespace klangor {

// The choices the window's lists offer.
inline constexpr std::array<const char*, 11> kBitRates = {"512", "416", "320", "256", "192", "160",
                                                          "128", "96",  "64",  "56",  "48"};
// The window shows these translated (see texts/translation.hpp).
inline constexpr const char* kSameAsSource = QT_TRANSLATE_NOOP("klangor", "Same as source or best");
inline constexpr std::array<const char*, 13> kSampleRates = {
    kSameAsSource, "352800", "192000", "176400", "96000", "88200", "48000",
    "44100",       "32000",  "22050",  "16000",  "11025", "8000"};
inline constexpr std::array<const char*, 6> kResolutions = {
    kSameAsSource,
    QT_TRANSLATE_NOOP("klangor", "32 bit float"),
    QT_TRANSLATE_NOOP("klangor", "32 bit integer"),
    QT_TRANSLATE_NOOP("klangor", "24 bit integer"),
    QT_TRANSLATE_NOOP("klangor", "16 bit integer"),
    QT_TRANSLATE_NOOP("klangor", "8 bit integer")};
// The history keeps as many folders as the box shows rows.
inline constexpr size_t kHistoryLength = 32;

struct ConverterSettings {
    // The six format buttons, in the window's order; at most one is
    // selected, and a settings file may leave none selected.
    bool mp3 = true, opus = false, flac = false, oggVorbis = false, wavPcm = false, mp4Aac = false;
    bool attributesSameAsSource = true;
    int sampleRateIndex = -1;                   // position in kSampleRates; -1: typed or none
    std::string sampleRateText = kSameAsSource; // what the editable box shows
    int resolutionIndex = 0;
    int channels = 0;     // 0 to 256; 0 keeps the source's channel count
    int bitRateIndex = 2; // "320"
    bool vbr = false;
    bool normalize = false;
    // The peak normalising brings a file to, linear (1.0: full scale);
    // klangor-cli's loudness levelling sets it per file (not kept in the
    // INI file).
    double normalizePeak = 1.0;
    bool transferTags = true;
    // Tags keep the names they were loaded with instead of the output
    // format's own (klangor-cli's --tags-verbatim; not kept in the INI file).
    bool tagsVerbatim = false;
    bool preserveCreationTime = false;
    bool preserveChangedTime = false;
    std::string outputFolder;                     // the output-folder box's text
    std::string outputFileName;                   // the output name box's text
    std::vector<std::string> outputFolderHistory; // most recent first

    // Selects one format button by its position (0 MP3 ... 5 MP4/AAC); any
    // other value selects none.
    void SelectFormat(int position);
    // Sets the sample-rate box to a list position (-1: nothing selected,
    // the initial text).
    void SelectSampleRate(int index);
};

// The user's own data folder, $XDG_DATA_HOME/Vostrel/Klangor/ (by default
// ~/.local/share/Vostrel/Klangor/), with its trailing "/"; an empty string
// when no home can be found. Nothing is created.
std::string DataFolder();
// Where the two files live: the data folder, created, parents included,
// each time.
std::string SettingsFolder();
std::string SettingsFile();
std::string HistoryFile();

// Reads both files into `settings`; missing files or keys leave its values
// as they are.
void LoadSettings(ConverterSettings& settings, const std::string& settingsFile,
                  const std::string& historyFile);
// Writes the settings, puts the output folder (with a trailing "/") at the
// top of the history, keeps at most 32 folders, and writes the history.
// An empty output folder stands for "beside the source" and is not added.
// Write failures are not reported.
void SaveSettings(ConverterSettings& settings, const std::string& settingsFile,
                  const std::string& historyFile);

} // namespace klangor
