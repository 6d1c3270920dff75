// libbass_fx.so: registers its effects with libbass.so when it is loaded.
#include "biquad.hpp"

namespace {
[[gnu::constructor]] void registerEffects() {
    bass::registerEffect(BASS_FX_BFX_BQF, &bass::BiquadEffect::create);
}
} // namespace

extern "C" BASSDEF(DWORD) BASS_FX_GetVersion(void) {
    return 0x02040C00;
}
