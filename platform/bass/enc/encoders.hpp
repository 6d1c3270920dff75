// The two encoders of libbassenc.so.
#pragma once

#include "bass_internal.hpp"

#include <memory>
#include <string>

namespace bass {

// Writes a WAV file (or bare samples with BASS_ENCODE_NOHEAD).
std::unique_ptr<Encoder> createWavFileWriter(const std::string& path, const SampleFormat& in,
                                             DWORD flags);

// Starts `commandLine` and feeds it a WAV stream (or bare samples) through its
// standard input.
std::unique_ptr<Encoder> createProcessEncoder(const std::string& commandLine,
                                              const SampleFormat& in, DWORD flags);

// The WAV layout both encoders describe their output with.
struct WavLayout;
WavLayout wavLayoutFor(const SampleFormat& in, DWORD flags);

} // namespace bass
