// TWavorinFileAAC: AAC in an MP4 (M4A) file through the FFmpeg AAC add-on;
// the tags go into the file's item list.
#pragma once

#include "add_on_output.hpp"

namespace wavorin {

struct AacRules {
    static constexpr AddOnRules rules{AddOn::Aac, 7, kSource16Bit, tags::ttMP4};
};

class TWavorinFileAAC final : public StereoAt48kOutput<AacRules> {};

} // namespace wavorin
