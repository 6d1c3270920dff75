// TWavorinFileMP3: MP3 through the LAME encoder add-on.
#pragma once

#include "add_on_output.hpp"

namespace wavorin {

struct Mp3Rules {
    static constexpr AddOnRules rules{AddOn::Mp3, 8, kSource16Bit, tags::ttID3v2};
};

class TWavorinFileMP3 final : public AddOnOutput<Mp3Rules> {
protected:
    HRESULT checkArguments(const JobArguments& job) const override {
        return job.resampleSampleRate > 48000 ? E_INVALIDARG : S_OK;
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
