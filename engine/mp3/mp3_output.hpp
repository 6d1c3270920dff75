// TWavorinFileMP3: MP3 through the LAME encoder add-on.
#pragma once

#include "add_on_output.hpp"
#include "failure_reason.hpp"

namespace wavorin {

struct Mp3Rules {
    static constexpr AddOnRules rules{AddOn::Mp3, 8, kSource16Bit, tags::ttID3v2};
};

class TWavorinFileMP3 final : public AddOnOutput<Mp3Rules> {
protected:
    HRESULT checkArguments(const JobArguments& job) const override {
        if (job.resampleSampleRate <= 48000) return S_OK;
        setFailureReason("MP3 takes 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or "
                         "48000 Hz");
        return E_INVALIDARG;
    }
    DWORD outputRate(DWORD requested, const SourceFacts&) const override {
        return requested ? requested : 48000;
    }
    // MP3 holds at most two channels: more are folded down, also when asked for.
    DWORD outputChannels(DWORD requested, const SourceFacts& source) const override {
        return std::min<DWORD>(requested ? requested : source.channels, 2);
    }
    bool floatMixer(const SourceFacts&) const override { return false; }
};

} // namespace wavorin
