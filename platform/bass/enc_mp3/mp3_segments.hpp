// MP3 encoded on every core: the input is cut into segments of whole frames,
// each encoded by a LAME encoder of its own that starts a little earlier
// (its pre-roll, encoded and dropped) so that its psychoacoustic state has
// settled at the seam, and runs a little past the segment's end. The kept
// frames are taken out of their encoders' bit reservoirs and packed into one
// stream (mp3_frames.hpp); a segment whose first frames need more reservoir
// than the stream before it left is encoded again without a reservoir rather
// than given a broken frame. The first encoder's LAME info frame, completed
// for the whole file, opens it.
#pragma once

#include "bass_internal.hpp"
#include "lame_setup.hpp"

#include <memory>

namespace bass::mp3 {

// An encoder writing to the open file `fd`, which it closes, for a recipe
// MakeLame takes and a rate LAME encodes as it comes (MpegRate); LAME's
// frames hold `frameSamples` samples.
std::unique_ptr<Encoder> MakeSegmentedEncoder(int fd, const LameRecipe& recipe,
                                              uint32_t frameSamples);

} // namespace bass::mp3
