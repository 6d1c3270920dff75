// "--max-art SIZE": pictures larger than SIZE pixels on a side made smaller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace klangor::cli {

} // namespace klangor::cli
