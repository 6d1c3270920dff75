// What the movie and its tracks tell of the media: the play time from the
// movie header ("mvhd"), the audio format, channels, sample size and rate of
// an audio track and the picture size of a video track, from their first
// sample description (trak/mdia/minf/stbl/stsd).
#pragma once

#include "mp4/mp4_walk.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace tags {

// The audio format of a sample description ("mpfafAC3" is spelled so in
// the interface the converter knows it by).
enum TMP4AudioFormat {
    mp4afUnknown,
    mp4afAAC,  // "mp4a"
    mp4afALAC, // "alac"
    mpfafAC3,  // "ac-3"
    mp4afOpus, // "Opus"
    mp4afFLAC, // "fLaC"
};

namespace mp4 {

struct TMovieTime {
    uint64_t duration = 0;
    uint32_t timescale = 0; // units per second
};

// The duration and time scale of an "mvhd" atom's data (versions 0 and 1).
std::optional<TMovieTime> ParseMovieHeader(std::span<const uint8_t> mvhd);

struct TTrackFacts {
    TMP4FourCC handler{}; // "soun", "vide", ... (zeros without "hdlr")
    TMP4FourCC entry{};   // type of the first sample description
    TMP4AudioFormat format = mp4afUnknown;
    uint32_t channels = 0, sampleRate = 0, bits = 0;
    uint32_t width = 0, height = 0;

    // A track of sound: by its handler, or, without one, by a sample
    // description of a known audio format.
    bool audio() const;
    bool video() const { return handler == MP4FourCC(u"vide"); }
};

// What one "trak" atom tells. Damage inside it leaves the facts it hides
// unknown; it does not end the load.
TTrackFacts ReadTrackFacts(TStream& s, const TAtomHeader& trak, TWalkBudget& budget);

} // namespace mp4

} // namespace tags
