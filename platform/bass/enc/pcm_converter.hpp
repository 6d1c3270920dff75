// Converts a channel's samples (16-bit or float) to the sample format an
// encoder writes: 8-bit unsigned, 16/24/32-bit signed little-endian, or float.
#pragma once

#include "bass_internal.hpp"

#include <cstdint>
#include <string>

namespace bass {

struct OutputSampleFormat {
    uint16_t bits = 16;
    bool isFloat = false;
    bool bigEndian = false;
    bool dither = false; // TPDF dither when quantising to 8 or 16 bits

    uint32_t bytesPerSample() const { return bits / 8u; }
};

// The output format the BASS_ENCODE_FP_xxx bits of `flags` select for a
// channel of format `in` (no bits: the channel's own format).
OutputSampleFormat outputFormatFor(const SampleFormat& in, DWORD flags);

class PcmConverter {
public:
    PcmConverter(const SampleFormat& in, const OutputSampleFormat& out);
    // Converts `bytes` of channel data; the result stays valid until the next call.
    const std::string& convert(const void* data, uint32_t bytes);

private:
    bool convertCommonCase(const void* data, size_t samples, unsigned char* dst) const;
    float nextDither();

    SampleFormat in_;
    OutputSampleFormat out_;
    bool passThrough_;
    std::string buffer_;
    uint32_t rng_ = 0x12345678u;
};

} // namespace bass
