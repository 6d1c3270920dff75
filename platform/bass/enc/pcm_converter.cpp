/*
 * Turns a channel's 16-bit or float samples into the bytes an encoder writes. outputFormatFor
 * picks the target from the flags, and the constructor decides once whether the bytes can be
 * copied as they are. If not, convert tries the tight loops first and falls back to a general loop
 * per sample. The result buffer and the dither state are reused from call to call, so concurrent
 * calls on one converter need a lock.
 */
#include "pcm_converter.hpp"

#include "sample_convert.hpp"

#include <algorithm>
#include <cstring>

namespace bass {

OutputSampleFormat outputFormatFor(const SampleFormat& in, DWORD flags) {
    OutputSampleFormat out;
    // The remaining values, 10, 12 and 14, also take the default.
    switch (flags & 0xE) {
    case 2:
        out.bits = 8;
        break;
    case 4:
        out.bits = 16;
        break;
    case 6:
        out.bits = 24;
        break;
    case 8:
        out.bits = 32;
        break;
    default: // the channel's own format
        out.bits = in.isFloat ? 32 : 16;
        out.isFloat = in.isFloat;
    }
    // RIFF data is little-endian: big-endian samples only for bare output.
    out.bigEndian = (flags & 16) && (flags & 1);
    // Must follow the switch: it tests the chosen width, so 24-bit, 32-bit and float output are
    // never dithered.
    out.dither = (flags & 0x8000) && out.bits <= 16;
    return out;
}

PcmConverter::PcmConverter(const SampleFormat& in, const OutputSampleFormat& out)
    : in_(in), out_(out) {
    // 16-bit to 16-bit is copied even with dither set, as nothing is quantised.
    passThrough_ = !out.bigEndian &&
                   ((in.isFloat && out.isFloat) || (!in.isFloat && !out.isFloat && out.bits == 16));
}

// Straight-line loops for the conversions WAV output makes most: floats to
// little-endian 16, 24 or 32-bit integers without dither.
bool PcmConverter::convertCommonCase(const void* data, size_t samples, unsigned char* dst) const {
    // False sends convert on to its general loop, as does 8-bit output below.
    if (!in_.isFloat || out_.isFloat || out_.bigEndian || out_.dither) return false;
    const auto* f = static_cast<const float*>(data);
    switch (out_.bits) {
    case 16: {
        auto* out = reinterpret_cast<int16_t*>(dst);
        for (size_t i = 0; i < samples; ++i)
            out[i] = floatToShort(f[i]);
        return true;
    }
    case 24:
        for (size_t i = 0; i < samples; ++i) {
            const int32_t q = floatToInt(f[i], 24);
            dst[3 * i] = static_cast<unsigned char>(q);
            dst[3 * i + 1] = static_cast<unsigned char>(q >> 8);
            dst[3 * i + 2] = static_cast<unsigned char>(q >> 16);
        }
        return true;
    case 32: {
        auto* out = reinterpret_cast<int32_t*>(dst);
        for (size_t i = 0; i < samples; ++i)
            out[i] = floatToInt(f[i], 32);
        return true;
    }
    default:
        return false;
    }
}

float PcmConverter::nextDither() {
    // xorshift32: cheap, deterministic noise for the two uniform variables.
    auto next = [this] {
        // The state starts nonzero and these steps keep it so; at zero it would stay zero.
        rng_ ^= rng_ << 13;
        rng_ ^= rng_ >> 17;
        rng_ ^= rng_ << 5;
        return static_cast<float>(rng_) * (1.0f / 4294967296.0f);
    };
    return next() - next(); // triangular, -1..1 LSB
}

const std::string& PcmConverter::convert(const void* data, uint32_t bytes) {
    if (passThrough_) {
        buffer_.assign(static_cast<const char*>(data), bytes);
        return buffer_;
    }
    // Rounds down, so a trailing partial sample is dropped: 7 bytes of 16-bit input give 3
    // samples.
    const size_t samples = bytes / in_.bytesPerSample();
    const uint32_t width = out_.bytesPerSample();
    buffer_.resize(samples * width);
    auto* dst = reinterpret_cast<unsigned char*>(buffer_.data());
    const auto* f = static_cast<const float*>(data);
    const auto* s = static_cast<const int16_t*>(data);
    if (convertCommonCase(data, samples, dst)) return buffer_;
    for (size_t i = 0; i < samples; ++i) {
        const float v = in_.isFloat ? f[i] : shortToFloat(s[i]);
        uint32_t word;
        if (out_.isFloat) {
            std::memcpy(&word, &v, 4);
        } else {
            double x = v;
            // Scales the noise to at most one output step: 1/32768 for 16 bits, 1/128 for 8.
            if (out_.dither) x += nextDither() / static_cast<double>(1u << (out_.bits - 1));
            const int32_t q = floatToInt(x, out_.bits);
            // 8-bit WAV samples are unsigned, so -128 becomes 0 and 0 becomes 128.
            word = out_.bits == 8 ? static_cast<uint32_t>(q + 128) : static_cast<uint32_t>(q);
        }
        unsigned char* p = dst + i * width;
        for (uint32_t b = 0; b < width; ++b) {
            // For 24 bits the shifts run 16, 8, 0 big-endian and 0, 8, 16 little-endian; the
            // word's top byte is left out.
            const uint32_t shift = out_.bigEndian ? 8 * (width - 1 - b) : 8 * b;
            p[b] = static_cast<unsigned char>(word >> shift);
        }
    }
    return buffer_;
}

} // namespace bass
