/*
 * Keeps the window's choices between runs in two files: an INI file for the options and a plain
 * list of lines for recent output folders. LoadSettings changes only what the files supply and
 * keeps the caller's values elsewhere, so the structure must hold its defaults beforehand.
 * SaveSettings also updates the folder history in memory, which is why it takes the settings by
 * non-const reference. An empty file path stands for no file in both, and that is what
 * SettingsFile and HistoryFile return when no data folder can be found.
 */
#include "settings/converter_settings.hpp"

#include "settings/ini_file.hpp"
#include "settings/text_file.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace klangor {

namespace {

constexpr const char* kSection = "Last used settings";

// The keys in the order they are read and written.
struct FormatKey {
    const char* key;
    // A pointer to member, so that loops can read and set the buttons without naming each one.
    bool ConverterSettings::*button;
};
// The index here is the position SelectFormat takes, so a change of order changes which format a
// position selects and which of several stored ones wins.
constexpr FormatKey kFormatKeys[] = {
    {"Encoding format MP3", &ConverterSettings::mp3},
    {"Encoding format Opus", &ConverterSettings::opus},
    {"Encoding format FLAC", &ConverterSettings::flac},
    {"Encoding format Ogg Vorbis", &ConverterSettings::oggVorbis},
    {"Encoding format WAV PCM", &ConverterSettings::wavPcm},
    {"Encoding format MP4/AAC", &ConverterSettings::mp4Aac},
};

// Turns an empty folder into "/", the root, so callers must rule out empty text first.
std::string withDelimiter(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// A list position read from the file, when the list has it.
int position(int value, size_t count, int current) {
    // For a list of 5 entries, 4 is taken, while 5 and -1 leave the current position as it was.
    return value >= 0 && value < static_cast<int>(count) ? value : current;
}

} // namespace

void ConverterSettings::SelectFormat(int position) {
    // Sets every button, not just the chosen one, which keeps at most one selected. A position
    // outside the table selects none.
    for (size_t i = 0; i < std::size(kFormatKeys); ++i)
        this->*kFormatKeys[i].button = static_cast<int>(i) == position;
}

void ConverterSettings::SelectSampleRate(int index) {
    // Index and text change together here. Any index outside the list, including the -1 that
    // SaveSettings writes, means the source's own rate.
    if (index < 0 || index >= static_cast<int>(kSampleRates.size())) {
        sampleRateIndex = -1;
        sampleRateText = kSameAsSource;
        return;
    }
    sampleRateIndex = index;
    sampleRateText = kSampleRates[static_cast<size_t>(index)];
}

std::string DataFolder() {
    std::filesystem::path base;
    // Only absolute paths count; an unset, empty or relative value falls through to HOME, and when
    // that fails too the result is empty.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        base = data;
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        base = std::filesystem::path(home) / ".local" / "share";
    else
        return {};
    return (base / "Vostrel" / "Klangor").string() + '/';
}

std::string SettingsFolder() {
    const std::string folder = DataFolder();
    std::error_code ec;
    // With the error code passed in, a folder that can't be made throws nothing, and its path is
    // returned anyway.
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    return folder;
}

std::string SettingsFile() {
    const std::string folder = SettingsFolder();
    return folder.empty() ? folder : folder + "klangor.ini";
}

std::string HistoryFile() {
    const std::string folder = SettingsFolder();
    return folder.empty() ? folder : folder + "klangor.luf";
}

void LoadSettings(ConverterSettings& s, const std::string& settingsFile,
                  const std::string& historyFile) {
    IniFile ini;
    if (!settingsFile.empty() && ini.Load(settingsFile)) {
        // One button after another: of several that read true, the last wins;
        // when all read false, none is selected.
        for (const FormatKey& f : kFormatKeys) {
            // A missing key falls back to the button's present state, which an earlier turn may
            // have cleared: with Opus selected and only MP3 stored as true, MP3 is selected first,
            // and Opus then reads false and stays off.
            const bool selected = ini.ReadBool(kSection, f.key, s.*f.button);
            // The position comes from the element's address, so the loop has to go by reference; a
            // copy would not lie inside the table.
            if (selected)
                s.SelectFormat(static_cast<int>(&f - kFormatKeys));
            else
                s.*f.button = false;
        }
        s.attributesSameAsSource =
            ini.ReadBool(kSection, "Attributes same as source", s.attributesSameAsSource);
        s.SelectSampleRate(ini.ReadInteger(kSection, "Sample rate", s.sampleRateIndex));
        s.resolutionIndex = position(ini.ReadInteger(kSection, "Resolution", s.resolutionIndex),
                                     kResolutions.size(), s.resolutionIndex);
        // Unlike a list position, a number out of range moves to the nearest limit: 300 becomes
        // 256 and -1 becomes 0.
        s.channels = std::clamp(ini.ReadInteger(kSection, "Channels", s.channels), 0, 256);
        s.bitRateIndex = position(ini.ReadInteger(kSection, "Bit rate", s.bitRateIndex),
                                  kBitRates.size(), s.bitRateIndex);
        s.vbr = ini.ReadBool(kSection, "VBR", s.vbr);
        s.normalize = ini.ReadBool(kSection, "Normalize", s.normalize);
        s.transferTags = ini.ReadBool(kSection, "Transfer tags", s.transferTags);
        s.preserveCreationTime =
            ini.ReadBool(kSection, "Preserve file creation time", s.preserveCreationTime);
        s.preserveChangedTime =
            ini.ReadBool(kSection, "Preserve file changed time", s.preserveChangedTime);
    }
    // The history is read even when the settings file was missing, as the two don't depend on each
    // other.
    if (historyFile.empty()) return;
    if (const auto text = ReadTextFile(historyFile)) {
        // Cleared only once the file has been read, so an unreadable file leaves the present
        // history alone.
        s.outputFolderHistory.clear();
        std::istringstream in(*text);
        std::string line;
        // Skipped lines don't use up the limit, as only kept folders are counted. A "/" line is
        // skipped like an empty one, being what withDelimiter makes of an empty folder.
        while (std::getline(in, line) && s.outputFolderHistory.size() < kHistoryLength)
            if (!line.empty() && line != "/") s.outputFolderHistory.push_back(line);
    }
}

void SaveSettings(ConverterSettings& s, const std::string& settingsFile,
                  const std::string& historyFile) {
    IniFile ini;
    for (const FormatKey& f : kFormatKeys)
        ini.WriteBool(kSection, f.key, s.*f.button);
    ini.WriteBool(kSection, "Attributes same as source", s.attributesSameAsSource);
    // A typed rate is not a list position: it comes back as the initial text.
    const bool listed = s.sampleRateIndex >= 0 &&
                        s.sampleRateIndex < static_cast<int>(kSampleRates.size()) &&
                        s.sampleRateText == kSampleRates[static_cast<size_t>(s.sampleRateIndex)];
    ini.WriteInteger(kSection, "Sample rate", listed ? s.sampleRateIndex : -1);
    ini.WriteInteger(kSection, "Resolution", s.resolutionIndex);
    ini.WriteInteger(kSection, "Channels", s.channels);
    ini.WriteInteger(kSection, "Bit rate", s.bitRateIndex);
    ini.WriteBool(kSection, "VBR", s.vbr);
    ini.WriteBool(kSection, "Normalize", s.normalize);
    ini.WriteBool(kSection, "Transfer tags", s.transferTags);
    ini.WriteBool(kSection, "Preserve file creation time", s.preserveCreationTime);
    ini.WriteBool(kSection, "Preserve file changed time", s.preserveChangedTime);
    if (!settingsFile.empty()) ini.Save(settingsFile);

    // An empty folder means "beside the source": nothing to remember. A
    // line break can't be kept in a file of lines.
    if (!s.outputFolder.empty() && s.outputFolder.find('\n') == std::string::npos) {
        // With the "/" added, "/a" and "/a/" count as one folder in the search below.
        const std::string folder = withDelimiter(s.outputFolder);
        auto& history = s.outputFolderHistory;
        const auto old = std::find(history.begin(), history.end(), folder);
        // A folder already listed moves to the front instead of appearing twice: with /a/, /b/,
        // /c/ stored, saving with "/b" gives /b/, /a/, /c/. The output folder then takes the
        // listed spelling.
        if (old != history.end()) {
            history.erase(old);
            s.outputFolder = folder;
        }
        history.insert(history.begin(), folder);
        // The list is ordered newest first, so the cut drops the folder used longest ago.
        if (history.size() > kHistoryLength) history.resize(kHistoryLength);
    }
    // Checked only here, so the history in memory is up to date even when there is no file to keep
    // it in.
    if (historyFile.empty()) return;
    std::string text;
    for (const std::string& folder : s.outputFolderHistory)
        text += folder + '\n';
    WriteTextFile(historyFile, text);
}

} // namespace klangor
