// TSourceAudioAttributes: channel count, sample rate, resolution, play time,
// sample count and bit rate of the file last loaded into a container. It
// asks the container's format objects, which collect these facts while they
// look for tags; the first that knows answers.
#pragma once

#include <cstdint>

namespace tags {

class TTags;

class TSourceAudioAttributes {
public:
    explicit TSourceAudioAttributes(TTags* parent) : Parent(parent) {}

    TTags* Parent;

    uint32_t Channels() const;
    uint32_t SamplesPerSec() const;
    uint32_t BitsPerSample() const;
    double PlayTime() const;
    int64_t SampleCount() const;
    uint32_t BitRate() const;

    // Drops the WavPack and Musepack stream information (none is read yet).
    void ClearStreamInformation() {}
};

} // namespace tags
