// TWavorinFileVorbis: Ogg Vorbis through the libvorbis add-on.
#pragma once

#include "add_on_output.hpp"

namespace wavorin {

struct VorbisRules {
    static constexpr AddOnRules rules{AddOn::Ogg, 7, kSource16Bit};
};

class TWavorinFileVorbis final : public AddOnOutput<VorbisRules> {
protected:
    DWORD outputRate(DWORD requested, const SourceFacts& source) const override {
        return requested ? requested : std::min<DWORD>(source.rate, 48000);
    }
    DWORD outputChannels(DWORD requested, const SourceFacts& source) const override {
        return requested ? requested : std::min<DWORD>(source.channels, 2);
    }
    bool floatMixer(const SourceFacts&) const override { return false; }
};

} // namespace wavorin
