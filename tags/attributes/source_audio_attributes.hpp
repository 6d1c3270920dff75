// TSourceAudioAttributes: the audio facts of a loaded file (channels, rate,
// resolution, play time). The container owns one; it is filled in once the
// format modules collect their facts.
#pragma once

namespace tags {

class TSourceAudioAttributes {
public:
    // Drops the WavPack and Musepack stream information; nothing is kept yet.
    void ClearStreamInformation() {}
};

} // namespace tags
