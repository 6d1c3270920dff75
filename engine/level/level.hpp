// Peak measurement before a normalised encode, and the gain stage that
// applies it. Both run as DSP callbacks on 32-bit floats (the float-DSP
// option is set when objects are made).
#pragma once

#include "bass.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace wavorin {

// Keeps the largest absolute sample value in *user (a float).
void peakCallback(HDSP handle, DWORD channel, void* buffer, DWORD length, void* user);
// Multiplies every sample by *user (a float), with no limiting.
void gainCallback(HDSP handle, DWORD channel, void* buffer, DWORD length, void* user);

// The peak of `length` bytes from `start` of a decoding channel, which is left
// where it was; 0 for silence. `stop` is asked between reads: when it answers
// true the measurement ends and gives nothing.
std::optional<float> detectLevel(DWORD channel, uint64_t start, uint64_t length,
                                 const std::function<bool()>& stop);

} // namespace wavorin
