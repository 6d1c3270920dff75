// Ogg Vorbis and Opus store more than two channels in the Vorbis order
// (front left, centre, front right, ...); channels arrive in the WAVE order
// (front left, front right, centre, LFE, ...). The table gives, for each
// output position, the input channel that goes there.
#pragma once

#include "sample_convert.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace bass {

inline const uint8_t* vorbisOrderFromWave(uint32_t channels) {
    static constexpr std::array<std::array<uint8_t, 8>, 9> orders{{
        {},
        {0},
        {0, 1},
        {0, 2, 1},                // L R C        -> L C R
        {0, 1, 2, 3},             // L R BL BR    -> the same
        {0, 2, 1, 3, 4},          // L R C BL BR  -> L C R BL BR
        {0, 2, 1, 4, 5, 3},       // L R C LFE BL BR -> L C R BL BR LFE
        {0, 2, 1, 5, 6, 4, 3},    // L R C LFE BC SL SR -> L C R SL SR BC LFE
        {0, 2, 1, 6, 7, 4, 5, 3}, // L R C LFE BL BR SL SR -> L C R SL SR BL BR LFE
    }};
    return channels < orders.size() ? orders[channels].data() : nullptr;
}

// Interleaved floats in the Vorbis order from a channel's bytes (16-bit or float).
inline void vorbisOrderedFloats(const void* data, uint32_t frames, uint32_t channels, bool isFloat,
                                std::vector<float>& out) {
    const uint8_t* order = vorbisOrderFromWave(channels);
    out.resize(size_t{frames} * channels);
    const auto* f = static_cast<const float*>(data);
    const auto* s = static_cast<const int16_t*>(data);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c) {
            const size_t from = size_t{i} * channels + (order ? order[c] : c);
            out[size_t{i} * channels + c] = isFloat ? f[from] : shortToFloat(s[from]);
        }
}

} // namespace bass
