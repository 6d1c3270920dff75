// WAVE headers: plain, WAVE_FORMAT_EXTENSIBLE, RF64-ready and streaming.
#pragma once

#include "pcm_converter.hpp"

#include <cstdint>
#include <string>

namespace bass {

struct WavLayout {
    uint32_t rate = 0;
    uint32_t channels = 0;
    uint64_t channelMask = 0;
    OutputSampleFormat sample;
    bool extensible = false; // write WAVE_FORMAT_EXTENSIBLE
    bool rf64Ready = false;  // reserve a JUNK chunk that can become ds64
    bool factChunk = false;  // float data carries a sample count

    uint32_t blockAlign() const { return channels * sample.bytesPerSample(); }
};

// Whether a plain WAVEFORMATEX cannot describe the format: more than two
// channels, or integer samples wider than 16 bits.
bool needsExtensible(uint32_t channels, const OutputSampleFormat& sample);

// The header for `dataBytes` of samples. `streaming` writes 0xFFFFFFFF sizes
// for a reader that can't be told the length in advance.
std::string buildWavHeader(const WavLayout& layout, uint64_t dataBytes, bool streaming);

// An RF64 header of the same length as buildWavHeader's rf64Ready header, for
// data too large for 32-bit sizes.
std::string buildRf64Header(const WavLayout& layout, uint64_t dataBytes);

} // namespace bass
