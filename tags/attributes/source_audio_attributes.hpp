// TSourceAudioAttributes: channel count, sample rate, resolution, play time,
// sample count and bit rate of the file last loaded into a container. The
// container hands it what every format object found (in its load priority)
// after each load; each answer is chosen from those when it is read: the
// first that knows answers.
#pragma once

#include "streaminfo/stream_facts.hpp"

#include <cstdint>
#include <vector>

namespace tags {

class TSourceAudioAttributes {
public:
    uint32_t Channels() const;
    uint32_t SamplesPerSec() const;
    uint32_t BitsPerSample() const;
    // Asked in a fixed order of formats, not in the load priority.
    double PlayTime() const;
    int64_t SampleCount() const;
    uint32_t BitRate() const;

    // What the formats found, highest load priority first.
    void SetFacts(std::vector<TStreamFacts> byPriority) { facts_ = std::move(byPriority); }
    // Drops everything found (and the WavPack and Musepack stream
    // information, none of which is read yet).
    void ClearStreamInformation() { facts_.clear(); }

private:
    template <typename T> T firstAnswer(TFact<T> TStreamFacts::*question) const;

    std::vector<TStreamFacts> facts_;
};

} // namespace tags
