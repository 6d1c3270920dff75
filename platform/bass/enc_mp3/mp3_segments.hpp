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

#include "../enc/segment_queue.hpp"
#include "bass_internal.hpp"
#include "lame_setup.hpp"

#include <algorithm>
#include <memory>

namespace bass::mp3 {

// Frames per segment: about 10 s at 44.1 kHz, fewer where a short input is
// cut evenly over the cores (SegmentLength).
constexpr uint64_t kFramesPerSegment = 384;
// Frames encoded before a segment: the psychoacoustic model and the rate
// control have settled by then.
constexpr uint64_t kPreRollFrames = 32;
// Below 160 kbit/s, LAME's constant bit rate leans on the reservoir, whose
// fill takes seconds to settle: a segment started 32 frames early wants
// more of it at most seams than the stream before it leaves, and the stream
// goes on with one encoder. Such segments start 192 frames (about 5 s)
// early, and are twice as long to make up for it.
constexpr uint32_t kLowBitRate = 160;
constexpr uint64_t kLowRatePreRoll = 192, kLowRateSegment = 2 * kFramesPerSegment;

// How an input is cut: segments of `frames` frames (the last may be
// shorter), each encoder started `preRoll` frames before its own.
struct SegmentPlan {
    uint64_t frames = 0, preRoll = 0;
};

// The plan for `expectedFrames` LAME frames (0 when unknown) at `cbrKbps`
// (0 for a variable bit rate) on `workers` cores. A segment is never
// shorter than its pre-roll, so the second one's starts within the input.
inline SegmentPlan PlanSegments(uint64_t expectedFrames, uint32_t cbrKbps, unsigned workers) {
    const bool low = cbrKbps != 0 && cbrKbps < kLowBitRate;
    const uint64_t preRoll = low ? kLowRatePreRoll : kPreRollFrames;
    return {SegmentLength(expectedFrames, low ? kLowRateSegment : kFramesPerSegment,
                          std::max(kFramesPerSegment / 4, preRoll), workers),
            preRoll};
}

// An encoder writing to the open file `fd`, which it closes, for a recipe
// MakeLame takes and a rate LAME encodes as it comes (MpegRate); LAME's
// frames hold `frameSamples` samples, at `cbrKbps` (0 for a variable bit
// rate). `expectedSamples` (per channel, 0 when unknown) only plans the
// segments.
std::unique_ptr<Encoder> MakeSegmentedEncoder(int fd, const LameRecipe& recipe,
                                              uint32_t frameSamples, uint64_t expectedSamples,
                                              uint32_t cbrKbps);

} // namespace bass::mp3
