// What one format object knows of the audio in the file it loaded, in the
// shape the source attributes ask for. Every format computes its own value;
// the attributes only choose among them.
#pragma once

#include <cstdint>

namespace tags {

// One answer. A zero answers only when it is final: it then ends the
// search (a lossy stream has no resolution, and nobody else is asked).
template <typename T> struct TFact {
    T value{};
    bool final = false;
    bool answers() const { return final || value != T{}; }
    static TFact Final(T v) { return {v, true}; }
};

// Where a play time stands in the fixed order the attributes ask in (the
// play time does not follow the container's load priority).
enum class TPlayTimeRank : uint8_t {
    StreamHeader, // WavPack and Musepack stream information
    Flac,
    Ogg,
    Wav,
    MP4,
    Mpeg, // MPEG audio found by the ID3v2 module
    Wma,
    Chunks, // WAVE, RF64, AIFF, DSF and DSDIFF found by the ID3v2 module
    None,
};

// A module's signed field as an answer: a negative value knows nothing.
inline uint32_t NonNegative(int v) {
    return v > 0 ? static_cast<uint32_t>(v) : 0;
}

struct TStreamFacts {
    TFact<uint32_t> Channels, SamplesPerSec, BitsPerSample, BitRate;
    TFact<int64_t> SampleCount;
    double PlayTime = 0;
    TPlayTimeRank PlayTimeRank = TPlayTimeRank::None;
};

} // namespace tags
