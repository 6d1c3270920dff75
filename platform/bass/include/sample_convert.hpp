// Sample conversions shared by the layer's libraries. Full scale is 1.0 for
// floats; integers are converted by scaling with 2^(bits-1), so an n-bit value
// survives the trip through float and back unchanged for n <= 24.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace bass {

inline float shortToFloat(int16_t v) {
    return static_cast<float>(v) * (1.0f / 32768.0f);
}

inline int16_t floatToShort(float v) {
    float s = v * 32768.0f;
    if (!(s > -32768.0f)) return -32768; // also catches NaN
    if (s >= 32767.0f) return 32767;
    return static_cast<int16_t>(std::lrintf(s));
}

// Scales to a signed integer of `bits` (8..32) with rounding and clipping.
inline int32_t floatToInt(double v, int bits) {
    const double full = static_cast<double>(int64_t{1} << (bits - 1)); // ldexp is a call
    const double s = v * full;
    if (!(s > -full)) return static_cast<int32_t>(-full); // also catches NaN
    if (s >= full - 1.0) return static_cast<int32_t>(full - 1.0);
    return static_cast<int32_t>(std::lrint(s));
}

// floatToInt for one resolution up to 24 bits, in float arithmetic that the
// compiler can keep in registers and vectorise. Ties round away from zero;
// samples that came from integers of that resolution convert back exactly.
class FloatToInt24 {
public:
    explicit FloatToInt24(int bits)
        : full_(static_cast<float>(int32_t{1} << (bits - 1))), top_(full_ - 1.0f) {}
    int32_t operator()(float v) const {
        float s = v * full_;
        s = s > -full_ ? s : -full_; // also catches NaN
        s = s < top_ ? s : top_;
        return static_cast<int32_t>(s + (s >= 0 ? 0.5f : -0.5f));
    }

private:
    float full_, top_;
};

inline void shortsToFloats(const int16_t* in, float* out, size_t count) {
    for (size_t i = 0; i < count; ++i)
        out[i] = shortToFloat(in[i]);
}

inline void floatsToShorts(const float* in, int16_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i)
        out[i] = floatToShort(in[i]);
}

} // namespace bass
