// "--loudness", "--loudness-album" and "--replaygain": EBU R128 measurement.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace klangor::cli {

} // namespace klangor::cli
