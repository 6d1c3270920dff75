// TSourceAudioAttributes: channel count, sample rate, resolution, play time,
// sample count and bit rate of the file last loaded into a container. The
// container hands it what every format object found after each load; each
// answer is chosen from those when it is read: the first that knows, in the
// container's load priority (the play time in a fixed order of formats).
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

    // What the formats found: those of the load priority, highest first,
    // and those of every format (for the play time, which does not follow
    // the priority). A copy taken after each load: changing a format object
    // afterwards shows here after the container's next LoadTags.
    void SetFacts(std::vector<TStreamFacts> byPriority, std::vector<TStreamFacts> everyFormat) {
        facts_ = std::move(byPriority);
        everyFormat_ = std::move(everyFormat);
    }
    // Drops everything found (and the WavPack and Musepack stream
    // information, none of which is read yet).
    void ClearStreamInformation() {
        facts_.clear();
        everyFormat_.clear();
    }

private:
    template <typename T> T firstAnswer(TFact<T> TStreamFacts::*question) const;

    std::vector<TStreamFacts> facts_, everyFormat_;
};

} // namespace tags
