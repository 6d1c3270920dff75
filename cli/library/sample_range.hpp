// A stretch of a source in its own samples: a track of an album image.
#pragma once

#include <cstdint>

namespace klangor::cli {

struct SampleRange {
    uint64_t start = 0;  // frames from the file's start
    uint64_t length = 0; // frames; 0: to the file's end
};

} // namespace klangor::cli
