// AAC at a variable bit rate encoded on every core: the input is cut into
// segments of whole frames, each encoded by an FFmpeg encoder of its own
// that starts 64 frames (about 1.5 s) early, so that its psychoacoustic
// state and window choices have settled, and runs a few frames past the
// segment's end (the encoder looks ahead); the kept packets go to the file
// in order. At a fixed quality the encoders then hand out the packets one
// encoder would, nearly always byte for byte (a 10-minute test file had 50
// seams, all exact, and two places between them a few frames off). At a
// constant bit rate they don't: FFmpeg's rate control carries its step size
// over the whole input, which a fresh encoder never finds again, so those
// go through one encoder.
#pragma once

#include "aac_setup.hpp"
#include "m4a_writer.hpp"

#include <memory>

namespace bass::aac {

// Frames per segment (about 12 s at 44.1 kHz) where the input's length is
// unknown, and frames encoded before each.
constexpr uint64_t kFramesPerSegment = 1024, kPreRollFrames = 64;

// An encoder for a `recipe` with a variable bit rate, into `file`.
// `expectedFrames` (samples per channel, 0 when unknown) only plans the
// segments.
std::unique_ptr<Encoder> MakeSegmentedEncoder(const Recipe& recipe,
                                              std::unique_ptr<m4a::M4aWriter> file,
                                              uint64_t expectedFrames);

} // namespace bass::aac
