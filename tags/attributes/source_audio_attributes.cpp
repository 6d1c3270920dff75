/*
 * Chooses one answer per question from the facts gathered by the last load. The WavPack and
 * Musepack objects are turned into facts anew at each question and asked before the stored lists.
 * Most questions take the first fact that answers, while the play time compares ranks across the
 * stream information and everyFormat_.
 */
#include "attributes/source_audio_attributes.hpp"

namespace tags {

void TSourceAudioAttributes::ReadStreamInformation(TStream& stream, bool wavPack, bool musePack,
                                                   uint32_t apeTagSize, uint32_t id3v2Size,
                                                   uint32_t endTagsSize) {
    // Both go before either flag is looked at, so a kind not asked for, or one whose header fails
    // now, doesn't survive from an earlier file.
    wavPack_.reset();
    musePack_.reset();
    if (wavPack) {
        auto info = std::make_unique<TWAVPackfile>();
        if (info->LoadFromStream(stream, apeTagSize)) wavPack_ = std::move(info);
    }
    if (musePack) {
        auto info = std::make_unique<TMPEGplus>();
        if (info->LoadFromStream(stream, id3v2Size, endTagsSize)) musePack_ = std::move(info);
    }
}

std::vector<TStreamFacts> TSourceAudioAttributes::streamFacts() const {
    std::vector<TStreamFacts> facts;
    if (wavPack_) facts.push_back(wavPack_->Facts());
    if (musePack_) facts.push_back(musePack_->Facts());
    return facts;
}

template <typename T>
T TSourceAudioAttributes::firstAnswer(TFact<T> TStreamFacts::*question) const {
    // Kept in a local because the loop below takes its address.
    const std::vector<TStreamFacts> first = streamFacts();
    for (const std::vector<TStreamFacts>* list : {&first, &facts_})
        for (const TStreamFacts& f : *list)
            if (const TFact<T>& answer = f.*question; answer.answers()) return answer.value;
    // Nobody knew: a value-initialised T, which is 0 for the number types asked for here.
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
    // The stream information ranks first; among equal ranks the first
    // found wins, so WavPack comes before Musepack.
    const std::vector<TStreamFacts> first = streamFacts();
    // Points into `first` or everyFormat_, both alive until the return. With ranks 2, 1, 1 the
    // second entry is chosen, as an equal rank doesn't replace it.
    const TStreamFacts* best = nullptr;
    for (const std::vector<TStreamFacts>* list : {&first, &everyFormat_})
        for (const TStreamFacts& f : *list)
            if (f.PlayTime > 0 && (!best || f.PlayTimeRank < best->PlayTimeRank)) best = &f;
    return best ? best->PlayTime : 0;
}

} // namespace tags
