/*
 * Parses INI text into an ordered list of sections holding ordered key and value strings, and
 * writes that list back as text. Loading passes each parsed pair through SetValue, so a file obeys
 * the same replace-or-append rule as a caller's own writes. The typed readers and writers convert
 * on top of Value and SetValue, and changes stay in memory until Save.
 */
#include "settings/ini_file.hpp"

#include "settings/text_file.hpp"

#include <charconv>
#include <sstream>

namespace klangor {

namespace {

// The carriage return counts as blank because getline removes just the line feed, so files with
// CRLF line ends parse alike.
std::string trimmed(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const size_t last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

} // namespace

bool IniFile::Load(const std::string& path) {
    sections_.clear();
    const std::optional<std::string> text = ReadTextFile(path);
    if (!text) return false;
    std::istringstream in(*text);
    std::string line, section;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        // A lone "[" fails the second test, so the line has at least two characters and size() - 2
        // can't wrap.
        if (line.front() == '[' && line.back() == ']') {
            // The name is just remembered; SetValue creates the section with its first key, so a
            // section without keys is not kept.
            section = line.substr(1, line.size() - 2);
            continue;
        }
        // The first "=" splits the line: "a=b=c" gives key "a" and value "b=c".
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        SetValue(section, trimmed(line.substr(0, eq)), trimmed(line.substr(eq + 1)));
    }
    return true;
}

bool IniFile::Save(const std::string& path) const {
    std::string text;
    for (const Section& s : sections_) {
        if (!text.empty()) text += '\n';
        text += '[' + s.name + "]\n";
        for (const auto& [key, value] : s.entries)
            text += key + '=' + value + '\n';
    }
    return WriteTextFile(path, text);
}

IniFile::Section* IniFile::Find(const std::string& section) {
    for (Section& s : sections_)
        if (s.name == section) return &s;
    return nullptr;
}

const IniFile::Section* IniFile::Find(const std::string& section) const {
    for (const Section& s : sections_)
        if (s.name == section) return &s;
    return nullptr;
}

std::optional<std::string> IniFile::Value(const std::string& section,
                                          const std::string& key) const {
    if (const Section* s = Find(section))
        for (const auto& [k, v] : s->entries)
            if (k == key) return v;
    return std::nullopt;
}

void IniFile::SetValue(const std::string& section, const std::string& key,
                       const std::string& value) {
    Section* s = Find(section);
    if (!s) {
        sections_.push_back({section, {}});
        // Taken after push_back, which may move the sections and invalidate earlier pointers to
        // them.
        s = &sections_.back();
    }
    for (auto& [k, v] : s->entries)
        if (k == key) {
            v = value;
            return;
        }
    s->entries.emplace_back(key, value);
}

bool IniFile::ReadBool(const std::string& section, const std::string& key, bool fallback) const {
    const int v = ReadInteger(section, key, fallback ? 1 : 0);
    return v != 0;
}

int IniFile::ReadInteger(const std::string& section, const std::string& key, int fallback) const {
    const std::optional<std::string> text = Value(section, key);
    if (!text || text->empty()) return fallback;
    int v = 0;
    const char* end = text->data() + text->size();
    const auto [ptr, ec] = std::from_chars(text->data(), end, v);
    // Requiring ptr == end refuses trailing text, so "12abc" gives the fallback, as does a number
    // too large for int.
    return ec == std::errc() && ptr == end ? v : fallback;
}

void IniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    SetValue(section, key, value ? "1" : "0");
}

void IniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
    SetValue(section, key, std::to_string(value));
}

} // namespace klangor
