// How the MP3 add-on sets up libmp3lame: options in lame's own syntax, the
// rate the engine chose, and whether LAME reserves its info frame. The same
// for one encoder over the whole input and for the encoders of its segments.
#pragma once

#include "bass_internal.hpp"

#include <lame/lame.h>

#include <memory>
#include <string>

namespace bass::mp3 {

struct LameDeleter {
    void operator()(lame_global_flags* l) const { lame_close(l); }
};
using Lame = std::unique_ptr<lame_global_flags, LameDeleter>;

// The rates MPEG audio has: LAME encodes them as they come.
bool MpegRate(uint32_t rate);

struct LameRecipe {
    SampleFormat format;
    std::string options; // lame's syntax
};

// An encoder ready to take samples; nullptr when the options are not
// lame's or LAME refuses them. `infoFrame`: LAME opens the stream with the
// frame it fills in at the end (lame_get_lametag_frame).
Lame MakeLame(const LameRecipe& recipe, bool infoFrame);

} // namespace bass::mp3
