/*
 * Filters samples in place with a second-order recursive filter that keeps a separate history for
 * each channel. setParameters turns a record into coefficients and sets active_; until then
 * process leaves the samples untouched. The history outlasts each block and a change of
 * parameters, so consecutive blocks join without a break.
 */
#include "biquad.hpp"

#include <cmath>
#include <numbers>

#include <cstddef>

static_assert(sizeof(BASS_BFX_BQF) == 28 && offsetof(BASS_BFX_BQF, fCenter) == 4 &&
                  offsetof(BASS_BFX_BQF, fBandwidth) == 12 &&
                  offsetof(BASS_BFX_BQF, lChannel) == 24,
              "biquad record: kind, centre, gain, bandwidth, Q, slope, channels");

namespace bass {

namespace {
constexpr double kDefaultQ = 0.7071; // Butterworth response when neither Q nor bandwidth is given
}

BiquadEffect::BiquadEffect(const SampleFormat& format) : format_(format), state_(format.channels) {
    params_.lFilter = BASS_BFX_BQF_LOWPASS;
    params_.fCenter = 200.0f;
    params_.fQ = 0.0f;
    params_.lChannel = BASS_BFX_CHANALL;
}

std::unique_ptr<Effect> BiquadEffect::create(const SampleFormat& format) {
    return std::make_unique<BiquadEffect>(format);
}

bool BiquadEffect::setParameters(const void* raw) {
    const auto& p = *static_cast<const BASS_BFX_BQF*>(raw);
    const double nyquist = format_.rate / 2.0;
    // The checks come before any member changes, so a refused record leaves the running filter as
    // it was. A centre above 0 and below half the rate keeps sinw positive for the divisions
    // below.
    if (p.lFilter != BASS_BFX_BQF_LOWPASS && p.lFilter != BASS_BFX_BQF_HIGHPASS) return false;
    if (!(p.fCenter > 0) || p.fCenter >= nyquist) return false;
    if (p.fBandwidth < 0 || p.fQ < 0) return false;

    // Coefficients after R. Bristow-Johnson's audio EQ cookbook.
    const double w0 = 2.0 * std::numbers::pi * p.fCenter / format_.rate;
    const double cosw = std::cos(w0), sinw = std::sin(w0);
    double alpha;
    if (p.fBandwidth > 0)
        alpha = sinw * std::sinh(std::numbers::ln2 / 2.0 * p.fBandwidth * w0 / sinw);
    else
        alpha = sinw / (2.0 * (p.fQ > 0 ? p.fQ : kDefaultQ));
    const double a0 = 1.0 + alpha;
    double b0, b1, b2;
    if (p.lFilter == BASS_BFX_BQF_LOWPASS) {
        b1 = 1.0 - cosw;
        b0 = b2 = b1 / 2.0;
    } else {
        b1 = -(1.0 + cosw);
        b0 = b2 = (1.0 + cosw) / 2.0;
    }
    // Dividing by a0 leaves y without a factor in process. A low-pass at 12000 Hz of 48000 with
    // the default Q has cosw 0 and alpha 0.7071, giving b0_ 0.2929, b1_ 0.5858 and a2_ 0.1716.
    b0_ = b0 / a0;
    b1_ = b1 / a0;
    b2_ = b2 / a0;
    a1_ = -2.0 * cosw / a0;
    a2_ = (1.0 - alpha) / a0;
    params_ = p;
    active_ = true;
    return true;
}

bool BiquadEffect::getParameters(void* raw) const {
    *static_cast<BASS_BFX_BQF*>(raw) = params_;
    return true;
}

void BiquadEffect::process(float* samples, uint32_t frames) {
    if (!active_) return;
    const uint32_t channels = format_.channels;
    for (uint32_t c = 0; c < channels; ++c) {
        // Bit c of lChannel selects channel c; channels from 32 up have no bit and are filtered
        // regardless.
        if (params_.lChannel != BASS_BFX_CHANALL && c < 32 && !(params_.lChannel & (1 << c)))
            continue;
        State s = state_[c];
        float* p = samples + c;
        for (uint32_t i = 0; i < frames; ++i, p += channels) {
            const double x = *p;
            const double y = b0_ * x + b1_ * s.x1 + b2_ * s.x2 - a1_ * s.y1 - a2_ * s.y2;
            s.x2 = s.x1;
            s.x1 = x;
            s.y2 = s.y1;
            s.y1 = y;
            *p = static_cast<float>(y);
        }
        state_[c] = s;
    }
}

} // namespace bass
