#include "attributes/source_audio_attributes.hpp"

namespace tags {

template <typename T>
T TSourceAudioAttributes::firstAnswer(TFact<T> TStreamFacts::*question) const {
    for (const TStreamFacts& f : facts_)
        if (const TFact<T>& answer = f.*question; answer.answers()) return answer.value;
    return T{};
}

uint32_t TSourceAudioAttributes::Channels() const {
    return firstAnswer(&TStreamFacts::Channels);
}

uint32_t TSourceAudioAttributes::SamplesPerSec() const {
    return firstAnswer(&TStreamFacts::SamplesPerSec);
}

uint32_t TSourceAudioAttributes::BitsPerSample() const {
    return firstAnswer(&TStreamFacts::BitsPerSample);
}

int64_t TSourceAudioAttributes::SampleCount() const {
    return firstAnswer(&TStreamFacts::SampleCount);
}

uint32_t TSourceAudioAttributes::BitRate() const {
    return firstAnswer(&TStreamFacts::BitRate);
}

double TSourceAudioAttributes::PlayTime() const {
    const TStreamFacts* best = nullptr;
    for (const TStreamFacts& f : everyFormat_)
        if (f.PlayTime > 0 && (!best || f.PlayTimeRank < best->PlayTimeRank)) best = &f;
    return best ? best->PlayTime : 0;
}

} // namespace tags
