// The ID3v1 genre table (numbers 0 to 191), shared with the ID3v2 module,
// which turns "(n)" genre references into these names.
#pragma once

#include <array>
#include <string>

namespace tags {

inline constexpr size_t kID3v1GenreCount = 192;

// The name of genre `number`; empty for a number outside the table.
std::u16string ID3v1GenreName(unsigned number);
// The number of the first genre whose name equals `name` exactly (case
// matters); -1 when none does.
int ID3v1GenreNumber(const std::u16string& name);

} // namespace tags
