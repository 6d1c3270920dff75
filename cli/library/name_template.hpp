// Output names from a source's tags: "--name TEMPLATE".
#pragma once

#include "library/source_fields.hpp"

#include <optional>
#include <string>

namespace klangor::cli {

struct NameTemplate; // TO BE DEFINED

std::optional<NameTemplate> ParseNameTemplate(const std::string& text, std::string& error);

// The output's path relative to the output folder, without extension, or ""
// when a field without a fallback is missing.
std::string ExpandNameTemplate(const NameTemplate& nameTemplate, const TagFields& fields);

} // namespace klangor::cli
