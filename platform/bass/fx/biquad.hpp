// RBJ biquad low- and high-pass filters on interleaved floats.
#pragma once

#include "bass_fx.h"
#include "bass_internal.hpp"

#include <vector>

namespace bass {

class BiquadEffect final : public Effect {
public:
    explicit BiquadEffect(const SampleFormat& format);
    void process(float* samples, uint32_t frames) override;
    bool setParameters(const void* params) override;
    bool getParameters(void* params) const override;

    static std::unique_ptr<Effect> create(const SampleFormat& format);

private:
    struct State {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    SampleFormat format_;
    BASS_BFX_BQF params_{};
    bool active_ = false; // no filter runs until parameters are set
    double b0_ = 1, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
    std::vector<State> state_;
};

} // namespace bass
