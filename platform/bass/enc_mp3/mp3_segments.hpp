// MP3 encoded on every core: the input is cut into segments of whole frames,
// each encoded by a LAME encoder of its own that starts a little earlier
// (its pre-roll, encoded and dropped) so that its psychoacoustic state has
// settled at the seam, and runs a little past the segment's end. The kept
// frames are taken out of their encoders' bit reservoirs and packed into one
// stream (mp3_frames.hpp). A seam is taken only where the later encoder's
// frames find, from some frame on, as much reservoir as that encoder gave
// them, so that all its later frames fit too; where none does, the encoder
// before the seam goes on through the segment instead, and the stream never
// gets a broken frame. The first encoder's LAME info frame, completed for
// the whole file, opens it.
#pragma once

#include "bass_internal.hpp"
#include "lame_setup.hpp"

#include <memory>

namespace bass::mp3 {

// An encoder writing to the open file `fd`, which it closes, for a recipe
// MakeLame takes and a rate LAME encodes as it comes (MpegRate); LAME's
// frames hold `frameSamples` samples, at `cbrKbps` (0 for a variable bit
// rate). `expectedSamples` (per channel, 0 when unknown) only plans the
// segments.
std::unique_ptr<Encoder> MakeSegmentedEncoder(int fd, const LameRecipe& recipe,
                                              uint32_t frameSamples, uint64_t expectedSamples,
                                              uint32_t cbrKbps);

} // namespace bass::mp3
