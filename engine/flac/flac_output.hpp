// TWavorinFileFlac: FLAC through the libFLAC add-on.
#pragma once

#include "add_on_output.hpp"

namespace wavorin {

struct FlacRules {
    static constexpr AddOnRules rules{AddOn::Flac, 6, kSourceFloat, tags::ttFlac};
};

class TWavorinFileFlac final : public AddOnOutput<FlacRules> {
protected:
    // More than 16 bits survive resampling only in float.
    bool floatMixer(const SourceFacts& source) const override { return source.bits > 16; }
    // More than 16 bits are kept as 24-bit FLAC.
    DWORD startFlags(const SourceFacts& source) const override {
        return AddOnOutput::startFlags(source) | (source.bits > 16 ? BASS_ENCODE_FP_24BIT : 0);
    }
};

} // namespace wavorin
