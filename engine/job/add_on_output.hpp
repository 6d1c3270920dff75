// The output classes that encode through one of the layer's encoder add-ons.
// Each differs only in its hooks; the add-on is started with the class's
// Parameters as option text.
#pragma once

#include "wavorin_file.hpp"

namespace wavorin {

struct AddOnRules {
    AddOn addOn;
    HRESULT missingCode; // result when the add-on isn't bound
    DWORD sourceFlags;
    tags::TTagType tagType; // how the source's tags are written into the output
};

template <typename Rules> class AddOnOutput : public TWavorinFile<> {
public:
    AddOnOutput() { construct(false); }

protected:
    const AddOn* addOn() const override { return &Rules::rules.addOn; }
    HRESULT encoderLibraryCode() const override {
        return addOnStart(Rules::rules.addOn) ? S_OK : Rules::rules.missingCode;
    }
    DWORD sourceFlags() const override { return Rules::rules.sourceFlags; }
    std::span<const tags::TTagType> outputTagTypes() const override {
        return {&Rules::rules.tagType, 1};
    }
    // Unicode names and auto-free, plus what a class adds for its source.
    virtual DWORD startFlags(const SourceFacts&) const {
        return BASS_UNICODE | BASS_ENCODE_AUTOFREE;
    }
    HENCODE startEncoder(DWORD channel, const JobArguments& job, const SourceFacts& source,
                         const std::u16string& output) override {
        const AddOnStartFile start = addOnStart(Rules::rules.addOn);
        if (!start) return 0;
        return start(channel, job.parameters.c_str(), startFlags(source), output.c_str());
    }
};

// Outputs that default to the source's rate up to 48 kHz and its channels up
// to two (an explicit rate or channel count is used as given), from 16-bit
// samples: Ogg Vorbis and AAC.
template <typename Rules> class StereoAt48kOutput : public AddOnOutput<Rules> {
protected:
    DWORD outputRate(DWORD requested, const SourceFacts& source) const override {
        return requested ? requested : std::min<DWORD>(source.rate, 48000);
    }
    DWORD outputChannels(DWORD requested, const SourceFacts& source) const override {
        return requested ? requested : std::min<DWORD>(source.channels, 2);
    }
    bool floatMixer(const SourceFacts&) const override { return false; }
};

} // namespace wavorin
