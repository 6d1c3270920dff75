// The encoder object behind IWavorinFile: settings kept across jobs, the
// construction and destruction steps of the initialisation guard, and the
// interface methods, which run the encode job with the class's hooks.
#pragma once

#include "automation_object.hpp"
#include "encode_job.hpp"
#include "field_mapping.hpp"
#include "utf.hpp"

#include <span>

namespace wavorin {

std::span<const com::DispatchName> wavorinFileDispatchNames();
std::u16string textOf(const OLECHAR* text);

// The hooks are a base of the object itself, so it hands *this to the job both as the source of
// its settings and as its OutputHooks. Extra adds further interfaces; interfaceFor below doesn't
// know them, so a class that passes some has to answer for their ids in an override.
template <typename... Extra>
class TWavorinFile : public com::AutomationObject<IWavorinFile, IWavorinFileTagOptions,
                                                  IWavorinFileTagValues, Extra...>,
                     protected OutputHooks {
public:
    TWavorinFile() = default;
    // counted_ is still false when construct() never ran to its end, and objectDestroyed is told
    // so along with the wish to free BASS.
    ~TWavorinFile() override { objectDestroyed(counted_, settings_.freeBass); }

    HRESULT EncodeFile(BSTR FileName, BSTR OutputFileName, BSTR Parameters,
                       uint32_t ResampleSampleRate, uint32_t Channels, double StartPosition,
                       double Length, double Normalize, IProgress* ProgressCallback,
                       uint64_t User) override {
        // The arguments are built inside the guarded lambda, so an allocation that fails while the
        // strings are copied also ends as E_UNEXPECTED instead of leaving as an exception.
        return guarded([&] {
            return runEncodeJob(*this, settings_,
                                arguments(FileName, OutputFileName, Parameters, ResampleSampleRate,
                                          Channels, StartPosition, Length, Normalize,
                                          ProgressCallback, User));
        });
    }
    HRESULT EncodeFileSilenceDetected(BSTR FileName, BSTR OutputFileName, BSTR Parameters,
                                      uint32_t ResampleSampleRate, uint32_t Channels,
                                      double MaxSilenceVolume, double PrependLength,
                                      double AppendLength, double Normalize,
                                      IProgress* ProgressCallback, uint64_t User) override {
        // Start position and length go in as 0 here; the volume limit and the two lengths around
        // the sound travel beside the JobArguments.
        return guarded([&] {
            return runSilenceDetectedJob(*this, settings_,
                                         arguments(FileName, OutputFileName, Parameters,
                                                   ResampleSampleRate, Channels, 0, 0, Normalize,
                                                   ProgressCallback, User),
                                         MaxSilenceVolume, PrependLength, AppendLength);
        });
    }
    HRESULT LoadBASSFormatPlugin(BSTR FileName) override {
        const Bass* b = bass();
        // No BASS library, a null name and a plugin that fails to load all give S_FALSE. That is a
        // success code in COM, so a caller has to compare with S_OK to notice.
        return b && FileName && b->BASS_PluginLoad(FileName, BASS_UNICODE) ? S_OK : S_FALSE;
    }
    HRESULT EnableTagTransfer() override {
        settings_.transferTags = true;
        return S_OK;
    }
    HRESULT DisableTagTransfer() override {
        settings_.transferTags = false;
        return S_OK;
    }
    HRESULT MapTagFields(int32_t Value) override {
        settings_.mapTagFields = Value != 0;
        return S_OK;
    }
    HRESULT SetTagValue(BSTR Field, BSTR Value) override {
        return guarded([&] {
            // The key is compared exactly, case included: "artist" with a value is accepted,
            // "Artist" with a value gives E_INVALIDARG, and "Artist" with an empty value is
            // accepted as a field to drop.
            const std::string key = text::toUtf8(textOf(Field));
            const std::u16string value = textOf(Value);
            // Any name may be dropped; only the table's fields may be given.
            if (key.empty() || (tagmap::RowOfKey(key.c_str()) < 0 && !value.empty()))
                return E_INVALIDARG;
            // Entries are appended, not replaced: giving one field twice leaves both in call
            // order, and they stay for later jobs until ClearTagValues.
            settings_.tagValues.emplace_back(key, value);
            return S_OK;
        });
    }
    HRESULT ClearTagValues() override {
        settings_.tagValues.clear();
        return S_OK;
    }
    HRESULT SetBASSFXLowPassFilter(float Center, float Bandwidth) override {
        settings_.lowPassCenter = Center;
        settings_.lowPassBandwidth = Bandwidth;
        return S_OK;
    }
    HRESULT SetBASSFXHighPassFilter(float Center, float Bandwidth) override {
        settings_.highPassCenter = Center;
        settings_.highPassBandwidth = Bandwidth;
        return S_OK;
    }
    HRESULT FreeBASS(int32_t Value) override {
        settings_.freeBass = Value != 0;
        return S_OK;
    }

    // The plain-function progress sink of the flat "Progress" functions.
    void setProgressCallback(TEncodeFileProgressCallback callback) {
        settings_.progressCallback = callback;
    }

protected:
    // Runs the construction steps; called by each class's constructor once
    // its hooks are in place.
    void construct(bool usesEncoderLibrary) {
        // addOn() is virtual. Called from this base's constructor it would reach the default and
        // give nullptr, which is why the derived constructor has to make this call.
        counted_ = objectConstructed(addOn(), usesEncoderLibrary);
    }

    // Each interface base brings its own IUnknown, yet COM wants one and the same pointer for
    // IID_IUnknown, so that id goes through IWavorinFile. The casts have to happen before the
    // conversion to void*, since they adjust the address to the right base.
    void* interfaceFor(const IID& iid) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IWavorinFile)
            return static_cast<IWavorinFile*>(this);
        if (iid == IID_IWavorinFileTagOptions) return static_cast<IWavorinFileTagOptions*>(this);
        if (iid == IID_IWavorinFileTagValues) return static_cast<IWavorinFileTagValues*>(this);
        return nullptr;
    }
    std::span<const com::DispatchName> dispatchNames() const override {
        return wavorinFileDispatchNames();
    }

private:
    static JobArguments arguments(BSTR FileName, BSTR OutputFileName, BSTR Parameters,
                                  uint32_t rate, uint32_t channels, double start, double length,
                                  double normalize, IProgress* progress, uint64_t user) {
        // The values are matched to the members of JobArguments by position, so both orders have
        // to change together.
        return JobArguments{textOf(FileName),
                            textOf(OutputFileName),
                            textOf(Parameters),
                            rate,
                            channels,
                            start,
                            length,
                            normalize,
                            progress,
                            user};
    }
    // Nothing thrown inside a job crosses the interface.
    template <typename F> static HRESULT guarded(F&& job) {
        try {
            return job();
        } catch (...) {
            // The exception's kind is lost here: running out of memory and any other failure look
            // alike to the caller.
            return E_UNEXPECTED;
        }
    }

    ObjectSettings settings_;
    bool counted_ = false;
};

} // namespace wavorin
