// TWavorinFileCommandLine: the decoded source fed to an external encoder
// program through its standard input.
#pragma once

#include "wavorin_file.hpp"

namespace wavorin {

class TWavorinFileCommandLine final : public TWavorinFile<IWavorinFileCommandLineParams> {
public:
    TWavorinFileCommandLine() { construct(true); }

    HRESULT UseRF64(int32_t Value) override;
    HRESULT UseWFEXT(int32_t Value) override;
    HRESULT UseWAVHeader(int32_t Value) override;
    HRESULT UseDither(int32_t Value) override;

    // The encoder flags for a source of `sourceBits` bits and these settings.
    static DWORD encoderFlags(DWORD sourceBits, bool rf64, bool wfext, bool wavHeader, bool dither);

protected:
    HRESULT checkArguments(const JobArguments& job) const override {
        return job.parameters.empty() ? E_INVALIDARG : S_OK;
    }
    HRESULT encoderLibraryCode() const override {
        return S_OK;
    } // not checked: a missing encoder gives 10
    DWORD sourceFlags() const override { return kSourceFloat; }
    bool floatMixer(const SourceFacts&) const override { return true; }
    // The program named in Parameters writes the output by itself.
    bool writesOutputFile() const override { return false; }
    // Whatever it wrote, the tag format is chosen by the file's content.
    std::span<const tags::TTagType> outputTagTypes() const override {
        static constexpr tags::TTagType automatic = tags::ttAutomatic;
        return {&automatic, 1};
    }
    HENCODE startEncoder(DWORD channel, const JobArguments& job, const SourceFacts& source,
                         const std::u16string& output) override;
    void* interfaceFor(const IID& iid) override;
    std::span<const com::DispatchName> dispatchNames() const override;

private:
    bool useRF64_ = false;
    bool useWFEXT_ = false;
    bool useWAVHeader_ = true;
    bool useDither_ = false;
};

} // namespace wavorin
