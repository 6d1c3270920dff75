// TWavorinFileVorbis: Ogg Vorbis through the libvorbis add-on.
#pragma once

#include "add_on_output.hpp"

namespace wavorin {

struct VorbisRules {
    static constexpr AddOnRules rules{AddOn::Ogg, 7, kSource16Bit, tags::ttOpusVorbis};
};

class TWavorinFileVorbis final : public StereoAt48kOutput<VorbisRules> {};

} // namespace wavorin
