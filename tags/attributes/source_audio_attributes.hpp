// TSourceAudioAttributes: channel count, sample rate, resolution, play time,
// sample count and bit rate of the file last loaded into a container. The
// container hands it what every format object found after each load; each
// answer is chosen from those when it is read: the first that knows, in the
// container's load priority (the play time in a fixed order of formats).
// The WavPack and Musepack stream information, read only when the container
// is asked to, answers before every format.
#pragma once

#include "streaminfo/musepack_info.hpp"
#include "streaminfo/stream_facts.hpp"
#include "streaminfo/wavpack_info.hpp"
#include "streams/stream.hpp"

#include <cstdint>
#include <memory>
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
    // Reads the WavPack and the Musepack stream information asked for, each
    // from the start of `stream`, and keeps each only when its header was
    // valid; replaces what an earlier call read. The tag sizes are left out
    // of the bit rates: `apeTagSize` of the WavPack one, `id3v2Size` (where
    // a Musepack stream starts) and `endTagsSize` of the Musepack one.
    void ReadStreamInformation(TStream& stream, bool wavPack, bool musePack, uint32_t apeTagSize,
                               uint32_t id3v2Size, uint32_t endTagsSize);
    // Drops everything found, the WavPack and Musepack information with it.
    void ClearStreamInformation() {
        facts_.clear();
        everyFormat_.clear();
        wavPack_.reset();
        musePack_.reset();
    }
    // The stream information kept by the last ReadStreamInformation, or
    // nothing.
    const TWAVPackfile* WAVPackAttributes() const { return wavPack_.get(); }
    const TMPEGplus* MusePackAttributes() const { return musePack_.get(); }

private:
    template <typename T> T firstAnswer(TFact<T> TStreamFacts::*question) const;
    // The facts of the stream information present, WavPack first.
    std::vector<TStreamFacts> streamFacts() const;

    std::vector<TStreamFacts> facts_, everyFormat_;
    std::unique_ptr<TWAVPackfile> wavPack_;
    std::unique_ptr<TMPEGplus> musePack_;
};

} // namespace tags
