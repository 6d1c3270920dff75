// "--verify": an output decoded after it was written and checked.
#pragma once

#include "library/sample_range.hpp"
#include "library/source_fields.hpp"

#include <string>

namespace klangor::cli {

struct OutputCheck {
    bool ok = false;
    std::string problem; // what failed, for the failure line
};

// Decodes the whole output and checks that it decodes to its end, to the
// length its container states and, with `wholeSource` (the output holds the
// whole source, no silence trimming, so its length is known exactly), to the
// frames the engine writes for the source at the output's rate; a FLAC
// output also through libFLAC with its MD5; and that the title, artist,
// album and track number of `sourceFields` read back from it. With a `part`,
// the output holds only that stretch of the source (a track of an album
// image), and `wholeSource` asks for that stretch's frames. The audio layer
// must be initialised.
OutputCheck CheckOutput(const std::string& source, const std::string& output, bool wholeSource,
                        const TagFields& sourceFields, const SampleRange* part = nullptr);

} // namespace klangor::cli
