// TWavorinFileAAC: AAC (ADTS) through the FFmpeg AAC add-on.
#pragma once

#include "add_on_output.hpp"

namespace wavorin {

struct AacRules {
    static constexpr AddOnRules rules{AddOn::Aac, 7, kSource16Bit, tags::ttID3v2};
};

class TWavorinFileAAC final : public StereoAt48kOutput<AacRules> {};

} // namespace wavorin
