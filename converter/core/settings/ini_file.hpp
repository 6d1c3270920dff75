// A small INI file of our own: sections of "key=value" lines, names kept
// exactly as given (blanks and "/" included, which generic settings classes
// escape), in the order they were first set. UTF-8 throughout.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace klangor {

class IniFile {
public:
    // Reads a file; false when it can't be read (the object is then empty).
    // Lines that are neither "[section]" nor "key=value" are ignored; a key
    // given twice keeps its last value.
    bool Load(const std::string& path);
    // Writes the whole file beside itself and renames it into place, so a
    // crash never leaves half a file; false when that failed.
    bool Save(const std::string& path) const;

    std::optional<std::string> Value(const std::string& section, const std::string& key) const;
    void SetValue(const std::string& section, const std::string& key, const std::string& value);

    // Booleans are 1 and 0, integers decimal; a missing key or a value that
    // is not one gives `fallback`.
    bool ReadBool(const std::string& section, const std::string& key, bool fallback) const;
    int ReadInteger(const std::string& section, const std::string& key, int fallback) const;
    void WriteBool(const std::string& section, const std::string& key, bool value);
    void WriteInteger(const std::string& section, const std::string& key, int value);

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    Section* Find(const std::string& section);
    const Section* Find(const std::string& section) const;

    std::vector<Section> sections_;
};

} // namespace klangor
