#include "attributes/source_audio_attributes.hpp"

#include "container/tags.hpp"

#include <cmath>
#include <optional>

namespace tags {

namespace {

// Asks the format objects in priority order; the first non-zero answer wins.
// Only the ID3v2 object collects audio facts so far.
template <typename T, typename Ask> T byPriority(const TTags& tags, Ask ask) {
    for (TTagType type : tags.TagLoadPriority) {
        if (type != ttID3v2) continue;
        if (const std::optional<T> answer = ask(*tags.ID3v2Tag)) {
            if (*answer != T{}) return *answer;
        }
    }
    return T{};
}

} // namespace

uint32_t TSourceAudioAttributes::Channels() const {
    return byPriority<uint32_t>(*Parent, [](const TID3v2Tag& t) -> std::optional<uint32_t> {
        switch (t.SourceFileType) {
        case sftMPEG:
            if (t.MPEGInfo.Header.ChannelMode == tmpegcmUnknown) return std::nullopt;
            return t.MPEGInfo.Header.Channels();
        case sftWAVE:
        case sftRF64:
            return t.WAVInfo.Channels;
        case sftAIFF:
            return t.AIFFInfo.Channels;
        case sftDSF:
            return t.DSFInfo.ChannelNumber;
        case sftDFF:
            return t.DFFInfo.ChannelNumber;
        default:
            return std::nullopt;
        }
    });
}

uint32_t TSourceAudioAttributes::SamplesPerSec() const {
    return byPriority<uint32_t>(*Parent, [](const TID3v2Tag& t) -> std::optional<uint32_t> {
        switch (t.SourceFileType) {
        case sftMPEG:
            return t.MPEGInfo.Header.SampleRate;
        case sftWAVE:
        case sftRF64:
            return t.WAVInfo.SamplesPerSec;
        case sftAIFF: // a floating rate, rounded halves to even
            return static_cast<uint32_t>(std::nearbyint(t.AIFFInfo.SampleRate));
        case sftDSF:
            return t.DSFInfo.SamplingFrequency;
        case sftDFF:
            return t.DFFInfo.SampleRate;
        default:
            return std::nullopt;
        }
    });
}

uint32_t TSourceAudioAttributes::BitsPerSample() const {
    for (TTagType type : Parent->TagLoadPriority) {
        if (type != ttID3v2) continue;
        const TID3v2Tag& t = *Parent->ID3v2Tag;
        switch (t.SourceFileType) {
        case sftMPEG: // compressed: no resolution, and nobody else is asked
            if (t.MPEGInfo.Header.SampleRate > 0) return 0;
            break;
        case sftWAVE:
        case sftRF64:
            if (t.WAVInfo.BitsPerSample) return t.WAVInfo.BitsPerSample;
            break;
        case sftAIFF:
            if (t.AIFFInfo.SampleSize) return t.AIFFInfo.SampleSize;
            break;
        case sftDSF:
            if (t.DSFInfo.BitsPerSample) return t.DSFInfo.BitsPerSample;
            break;
        case sftDFF:
            return 1;
        default:
            break;
        }
    }
    return 0;
}

double TSourceAudioAttributes::PlayTime() const {
    const TID3v2Tag& t = *Parent->ID3v2Tag;
    switch (t.SourceFileType) {
    case sftMPEG:
    case sftWAVE:
    case sftRF64:
        return t.PlayTime;
    case sftAIFF: // whole seconds, halves to even
        return std::nearbyint(t.PlayTime);
    case sftDSF:
        return t.DSFInfo.PlayTime;
    case sftDFF:
        return t.DFFInfo.PlayTime;
    default:
        return 0;
    }
}

int64_t TSourceAudioAttributes::SampleCount() const {
    return byPriority<int64_t>(*Parent, [](const TID3v2Tag& t) -> std::optional<int64_t> {
        switch (t.SourceFileType) {
        case sftMPEG:
        case sftWAVE:
        case sftRF64:
            return t.SampleCount;
        case sftAIFF:
            return t.AIFFInfo.SampleFrames;
        case sftDSF:
            return static_cast<int64_t>(t.DSFInfo.SampleCount);
        case sftDFF:
            return static_cast<int64_t>(t.DFFInfo.SampleCount);
        default:
            return std::nullopt;
        }
    });
}

uint32_t TSourceAudioAttributes::BitRate() const {
    return byPriority<uint32_t>(*Parent, [](const TID3v2Tag& t) -> std::optional<uint32_t> {
        switch (t.SourceFileType) {
        case sftMPEG:
        case sftWAVE:
        case sftRF64:
        case sftAIFF:
        case sftDSF:
            return t.BitRate;
        case sftDFF:
            return t.DFFInfo.BitRate;
        default:
            return std::nullopt;
        }
    });
}

} // namespace tags
