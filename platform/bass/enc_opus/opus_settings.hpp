// The options of the Opus add-on (the opusenc tool's names) and how they set
// up a libopusenc encoder, the same for one encoder over the whole input and
// for the encoders of its segments.
#pragma once

#include <opus/opusenc.h>

#include <string>

namespace bass::opus {

struct Settings {
    double kbps = 0; // 0: libopusenc's own choice
    enum { Vbr, ConstrainedVbr, HardCbr } mode = Vbr;
    int complexity = 10;
};

// False when `options` holds something the add-on doesn't take.
bool Parse(const std::string& options, Settings& settings);

// Sets bit rate, rate control and complexity on `encoder`.
void Configure(OggOpusEnc* encoder, const Settings& settings, unsigned channels);

} // namespace bass::opus
