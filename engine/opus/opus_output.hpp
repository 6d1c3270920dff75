// TWavorinFileOpus: Opus through the libopusenc add-on, always at 48 kHz.
#pragma once

#include "add_on_output.hpp"
#include "failure_reason.hpp"

namespace wavorin {

struct OpusRules {
    static constexpr AddOnRules rules{AddOn::Opus, 5, kSource16Bit, tags::ttOpusVorbis};
};

class TWavorinFileOpus final : public AddOnOutput<OpusRules> {
protected:
    HRESULT checkArguments(const JobArguments& job) const override {
        // A rate of 0 means none was asked for, and outputRate() turns it into 48000. A request
        // for 44100 is refused, not changed silently.
        if (job.resampleSampleRate == 0 || job.resampleSampleRate == 48000) return S_OK;
        setFailureReason("Opus is encoded at 48000 Hz only");
        return E_INVALIDARG;
    }
    DWORD outputRate(DWORD requested, const SourceFacts&) const override {
        return requested ? requested : 48000;
    }
    // False for any source, in keeping with the 16-bit source flag in the rules above.
    bool floatMixer(const SourceFacts&) const override { return false; }
};

} // namespace wavorin
