#include "attributes/source_audio_attributes.hpp"

#include "container/tags.hpp"

#include <cmath>
#include <optional>

namespace tags {

namespace {

// One format's answer: a value, and whether it ends the search even when it
// is zero.
template <typename T> struct Answer {
    T value;
    bool final = false;
};

// Asks the format objects in priority order; the first non-zero (or final)
// answer wins. A format that loaded nothing holds zeros and never answers.
template <typename T, typename Ask> T byPriority(const TTags& tags, Ask ask) {
    for (TTagType type : tags.TagLoadPriority)
        if (const std::optional<Answer<T>> a = ask(type); a && (a->final || a->value != T{}))
            return a->value;
    return T{};
}

const TOpusTag* ogg(const TTags& tags) {
    const TOpusTag* t = tags.OggVorbisAndOpusTag.get();
    return t->Loaded ? t : nullptr;
}

const TFlacTag* flac(const TTags& tags) {
    const TFlacTag* t = tags.FlacTag.get();
    return t->Loaded ? t : nullptr;
}

std::optional<Answer<uint32_t>> id3v2Channels(const TID3v2Tag& t) {
    switch (t.SourceFileType) {
    case sftMPEG:
        if (t.MPEGInfo.Header.ChannelMode == tmpegcmUnknown) return std::nullopt;
        return Answer<uint32_t>{t.MPEGInfo.Header.Channels()};
    case sftWAVE:
    case sftRF64:
        return Answer<uint32_t>{t.WAVInfo.Channels};
    case sftAIFF:
        return Answer<uint32_t>{t.AIFFInfo.Channels};
    case sftDSF:
        return Answer<uint32_t>{t.DSFInfo.ChannelNumber};
    case sftDFF:
        return Answer<uint32_t>{t.DFFInfo.ChannelNumber};
    default:
        return std::nullopt;
    }
}

std::optional<Answer<uint32_t>> id3v2SampleRate(const TID3v2Tag& t) {
    switch (t.SourceFileType) {
    case sftMPEG:
        return Answer<uint32_t>{t.MPEGInfo.Header.SampleRate};
    case sftWAVE:
    case sftRF64:
        return Answer<uint32_t>{t.WAVInfo.SamplesPerSec};
    case sftAIFF: // a floating rate, rounded halves to even
        return Answer<uint32_t>{static_cast<uint32_t>(std::nearbyint(t.AIFFInfo.SampleRate))};
    case sftDSF:
        return Answer<uint32_t>{t.DSFInfo.SamplingFrequency};
    case sftDFF:
        return Answer<uint32_t>{t.DFFInfo.SampleRate};
    default:
        return std::nullopt;
    }
}

std::optional<Answer<uint32_t>> id3v2Bits(const TID3v2Tag& t) {
    switch (t.SourceFileType) {
    case sftMPEG: // compressed: no resolution, and nobody else is asked
        if (t.MPEGInfo.Header.SampleRate > 0) return Answer<uint32_t>{0, true};
        return std::nullopt;
    case sftWAVE:
    case sftRF64:
        return Answer<uint32_t>{t.WAVInfo.BitsPerSample};
    case sftAIFF:
        return Answer<uint32_t>{t.AIFFInfo.SampleSize};
    case sftDSF:
        return Answer<uint32_t>{t.DSFInfo.BitsPerSample};
    case sftDFF:
        return Answer<uint32_t>{1, true};
    default:
        return std::nullopt;
    }
}

std::optional<Answer<int64_t>> id3v2SampleCount(const TID3v2Tag& t) {
    switch (t.SourceFileType) {
    case sftMPEG:
    case sftWAVE:
    case sftRF64:
        return Answer<int64_t>{t.SampleCount};
    case sftAIFF:
        return Answer<int64_t>{t.AIFFInfo.SampleFrames};
    case sftDSF:
        return Answer<int64_t>{static_cast<int64_t>(t.DSFInfo.SampleCount)};
    case sftDFF:
        return Answer<int64_t>{static_cast<int64_t>(t.DFFInfo.SampleCount)};
    default:
        return std::nullopt;
    }
}

std::optional<Answer<uint32_t>> id3v2BitRate(const TID3v2Tag& t) {
    switch (t.SourceFileType) {
    case sftMPEG:
    case sftWAVE:
    case sftRF64:
    case sftAIFF:
    case sftDSF:
        return Answer<uint32_t>{t.BitRate};
    case sftDFF:
        return Answer<uint32_t>{t.DFFInfo.BitRate};
    default:
        return std::nullopt;
    }
}

uint32_t nonNegative(int v) {
    return v > 0 ? static_cast<uint32_t>(v) : 0;
}

} // namespace

uint32_t TSourceAudioAttributes::Channels() const {
    const TTags& tags = *Parent;
    return byPriority<uint32_t>(tags, [&](TTagType type) -> std::optional<Answer<uint32_t>> {
        switch (type) {
        case ttFlac:
            if (const TFlacTag* f = flac(tags)) return Answer<uint32_t>{nonNegative(f->FChannels)};
            return std::nullopt;
        case ttOpusVorbis:
            if (const TOpusTag* o = ogg(tags)) {
                if (o->Format == ofOpus)
                    return Answer<uint32_t>{o->Info.OpusParameters.ChannelCount};
                if (o->Format == ofVorbis)
                    return Answer<uint32_t>{o->Info.VorbisParameters.ChannelMode};
            }
            return std::nullopt;
        case ttID3v2:
            return id3v2Channels(*tags.ID3v2Tag);
        default:
            return std::nullopt;
        }
    });
}

uint32_t TSourceAudioAttributes::SamplesPerSec() const {
    const TTags& tags = *Parent;
    return byPriority<uint32_t>(tags, [&](TTagType type) -> std::optional<Answer<uint32_t>> {
        switch (type) {
        case ttFlac:
            if (const TFlacTag* f = flac(tags))
                return Answer<uint32_t>{nonNegative(f->FSampleRate)};
            return std::nullopt;
        case ttOpusVorbis:
            if (const TOpusTag* o = ogg(tags)) {
                if (o->Format == ofOpus) return Answer<uint32_t>{o->Info.OpusParameters.SampleRate};
                if (o->Format == ofVorbis)
                    return Answer<uint32_t>{o->Info.VorbisParameters.SampleRate};
            }
            return std::nullopt;
        case ttID3v2:
            return id3v2SampleRate(*tags.ID3v2Tag);
        default:
            return std::nullopt;
        }
    });
}

uint32_t TSourceAudioAttributes::BitsPerSample() const {
    const TTags& tags = *Parent;
    return byPriority<uint32_t>(tags, [&](TTagType type) -> std::optional<Answer<uint32_t>> {
        switch (type) {
        case ttFlac:
            if (const TFlacTag* f = flac(tags))
                return Answer<uint32_t>{nonNegative(f->FBitsPerSample)};
            return std::nullopt;
        case ttOpusVorbis: // lossy: no resolution, and nobody else is asked
            if (const TOpusTag* o = ogg(tags)) {
                if ((o->Format == ofOpus && o->Info.OpusParameters.ChannelCount) ||
                    (o->Format == ofVorbis && o->Info.VorbisParameters.ChannelMode))
                    return Answer<uint32_t>{0, true};
            }
            return std::nullopt;
        case ttID3v2:
            return id3v2Bits(*tags.ID3v2Tag);
        default:
            return std::nullopt;
        }
    });
}

double TSourceAudioAttributes::PlayTime() const {
    if (const TFlacTag* f = flac(*Parent); f && f->Valid() && f->Playtime() > 0)
        return f->Playtime();
    if (const TOpusTag* o = ogg(*Parent); o && o->Info.PlayTime > 0) return o->Info.PlayTime;
    const TID3v2Tag& t = *Parent->ID3v2Tag;
    if (t.SourceFileType == sftMPEG && t.PlayTime > 0) return t.PlayTime;
    switch (t.SourceFileType) {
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
    const TTags& tags = *Parent;
    return byPriority<int64_t>(tags, [&](TTagType type) -> std::optional<Answer<int64_t>> {
        switch (type) {
        case ttFlac:
            if (const TFlacTag* f = flac(tags)) return Answer<int64_t>{f->FSamples};
            return std::nullopt;
        case ttOpusVorbis:
            if (const TOpusTag* o = ogg(tags)) return Answer<int64_t>{o->Info.SampleCount};
            return std::nullopt;
        case ttID3v2:
            return id3v2SampleCount(*tags.ID3v2Tag);
        default:
            return std::nullopt;
        }
    });
}

uint32_t TSourceAudioAttributes::BitRate() const {
    const TTags& tags = *Parent;
    return byPriority<uint32_t>(tags, [&](TTagType type) -> std::optional<Answer<uint32_t>> {
        switch (type) {
        case ttFlac:
            if (const TFlacTag* f = flac(tags)) return Answer<uint32_t>{nonNegative(f->FBitrate)};
            return std::nullopt;
        case ttOpusVorbis:
            if (const TOpusTag* o = ogg(tags)) {
                if (o->Format == ofOpus) return Answer<uint32_t>{nonNegative(o->Info.BitRate)};
                if (o->Format == ofVorbis)
                    return Answer<uint32_t>{nonNegative(o->Info.BitRate), true};
            }
            return std::nullopt;
        case ttID3v2:
            return id3v2BitRate(*tags.ID3v2Tag);
        default:
            return std::nullopt;
        }
    });
}

} // namespace tags
