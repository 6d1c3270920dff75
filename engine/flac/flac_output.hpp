// TWavorinFileFlac: FLAC through the libFLAC add-on.
#pragma once

#include "add_on_output.hpp"

namespace wavorin {

struct FlacRules {
    static constexpr AddOnRules rules{AddOn::Flac, 6, kSourceFloat};
};

class TWavorinFileFlac final : public AddOnOutput<FlacRules> {
protected:
    // More than 16 bits survive resampling only in float.
    bool floatMixer(const SourceFacts& source) const override { return source.bits > 16; }
};

} // namespace wavorin
