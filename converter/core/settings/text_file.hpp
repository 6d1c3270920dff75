// Whole small text files: read at once, and written beside themselves and
// renamed into place so that a reader never sees half a file.
#pragma once

#include <optional>
#include <string>

namespace klangor {

// Nothing when the file can't be read; at most 1 MiB (settings files are tiny).
std::optional<std::string> ReadTextFile(const std::string& path);
bool WriteTextFile(const std::string& path, const std::string& text);

} // namespace klangor
