// Ogg Opus at 48 kHz encoded on every core: the input is cut into segments
// of whole packets, each compressed by a libopusenc encoder of its own that
// starts a little earlier (its pre-roll, encoded and dropped) so that its
// state has settled when its first kept packet begins, and runs a little
// past the segment's end, so that its last packets see the audio that
// follows as one encoder's would. The kept packets are joined into one
// stream with granule positions counted over the whole input.
#pragma once

#include "bass_internal.hpp"
#include "opus_settings.hpp"

#include <cstdint>
#include <memory>

namespace bass::opus {

constexpr uint32_t kRate = 48000; // Opus's own rate, the only one segments take

// An encoder writing to the open file `fd`, which it closes.
// `expectedFrames` (per channel, 0 when unknown) only plans the segments.
std::unique_ptr<Encoder> MakeSegmentedEncoder(int fd, const SampleFormat& format,
                                              const Settings& settings, uint64_t expectedFrames);

} // namespace bass::opus
