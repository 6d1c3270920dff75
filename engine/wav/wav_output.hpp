// TWavorinFileWAV: the decoded source as an uncompressed WAV file, written by
// the audio layer's PCM writer in the sample format Parameters selects.
#pragma once

#include "wavorin_file.hpp"

namespace wavorin {

class TWavorinFileWAV final : public TWavorinFile<> {
public:
    TWavorinFileWAV() { construct(true); }

    // The encoder flags for `parameters` and a source of `sourceBits` bits.
    static DWORD encoderFlags(const std::u16string& parameters, DWORD sourceBits);

protected:
    HRESULT encoderLibraryCode() const override {
        return S_OK;
    } // not checked: a missing writer gives 10
    DWORD sourceFlags() const override { return kSourceFloat; }
    bool floatMixer(const SourceFacts&) const override { return true; }
    // The WAV chunk tags, then an ID3v2 chunk in the same file.
    std::span<const tags::TTagType> outputTagTypes() const override {
        static constexpr tags::TTagType types[] = {tags::ttWAV, tags::ttID3v2};
        return types;
    }
    HENCODE startEncoder(DWORD channel, const JobArguments& job, const SourceFacts& source,
                         const std::u16string& output) override;
};

} // namespace wavorin
