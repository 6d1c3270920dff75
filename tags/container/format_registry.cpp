/*
 * Answers lookups by scanning short constant tables from the front, so the first matching entry
 * wins.
 */
#include "container/format_registry.hpp"

#include <array>

namespace tags {

namespace {

// The order in which a file that holds several formats gets them saved.
constexpr std::array<const TTagFormat*, 8> kRows = {
    &kAPEv2Format, &kFlacFormat, &kID3v1Format, &kID3v2Format,
    &kMP4Format,   &kOggFormat,  &kWAVFormat,   &kWMAFormat,
};

} // namespace

int MapResult(std::span<const TResultMapping> own, bool common, int code) {
    // A module's own entry overrides the common one: with {4, 14} in `own`, code 4 gives 14
    // instead of 5.
    for (const TResultMapping& m : own)
        if (m.module == code) return m.container;
    if (common)
        for (const TResultMapping& m : kCommonResults)
            if (m.module == code) return m.container;
    return result::kNothingSaved;
}

std::span<const TTagFormat* const> TagFormats() {
    return kRows;
}

const TTagFormat* TagFormatOf(TTagType type) {
    for (const TTagFormat* row : kRows)
        if (row->type == type) return row;
    return nullptr;
}

} // namespace tags
