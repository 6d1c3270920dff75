// "--verify": an output decoded after it was written and checked.
#pragma once

#include "library/source_fields.hpp"

#include <string>

namespace klangor::cli {

struct OutputCheck {
    bool ok = false;
    std::string problem; // what failed, for the failure line
};

// `wholeSource`: the output holds the whole source (no silence trimming), so
// its length is known exactly.
OutputCheck CheckOutput(const std::string& source, const std::string& output, bool wholeSource,
                        const TagFields& sourceFields);

} // namespace klangor::cli
