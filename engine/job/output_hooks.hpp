// What differs between the output classes: the hooks the encode job calls.
#pragma once

#include "Wavorin.h"
#include "audio_layer.hpp"
#include "container/tag_types.hpp"

#include <span>
#include <string>
#include <utility>
#include <vector>

namespace wavorin {

struct JobArguments {
    std::u16string fileName;
    std::u16string outputFileName;
    std::u16string parameters;
    uint32_t resampleSampleRate = 0;
    uint32_t channels = 0;
    double startPosition = 0;
    double length = 0;
    double normalize = 0;
    IProgress* progress = nullptr;
    uint64_t user = 0;
};

// Facts of the source from the first channel-information query.
struct SourceFacts {
    DWORD rate = 0;
    DWORD channels = 0;
    DWORD bits = 0; // low 16 bits of the original resolution; 0 = none reported
};

// The settings an object keeps across its jobs.
struct ObjectSettings {
    float lowPassCenter = 0, lowPassBandwidth = 0;
    float highPassCenter = 0, highPassBandwidth = 0;
    bool transferTags = true;
    bool mapTagFields = true; // fields under the output format's names (field_mapping.hpp)
    // Fields given by the caller, by the table's key, in place of the source's.
    std::vector<std::pair<std::string, std::u16string>> tagValues;
    TEncodeFileProgressCallback progressCallback = nullptr;
    bool freeBass = false;
};

// How sources are opened: 16-bit samples, or 32-bit floats.
constexpr DWORD kSource16Bit = BASS_UNICODE | BASS_STREAM_DECODE | BASS_STREAM_PRESCAN;
constexpr DWORD kSourceFloat = kSource16Bit | BASS_SAMPLE_FLOAT;
static_assert(kSource16Bit == 0x80220000 && kSourceFloat == 0x80220100);

class OutputHooks {
public:
    virtual ~OutputHooks() = default;
    // The format's own refusal of arguments (0x80070057), before anything else.
    virtual HRESULT checkArguments(const JobArguments&) const { return S_OK; }
    // The add-on library the class encodes with, if any.
    virtual const AddOn* addOn() const { return nullptr; }
    // 0 when the class's encoder library is bound (or not checked), else its code.
    virtual HRESULT encoderLibraryCode() const = 0;
    virtual DWORD outputRate(DWORD requested, const SourceFacts& source) const {
        return requested ? requested : source.rate;
    }
    virtual DWORD outputChannels(DWORD requested, const SourceFacts& source) const {
        return requested ? requested : source.channels;
    }
    virtual DWORD sourceFlags() const = 0;
    virtual bool floatMixer(const SourceFacts& source) const = 0;
    // The tag types the source's tags are written into the output with, in order.
    virtual std::span<const tags::TTagType> outputTagTypes() const { return {}; }
    // Whether the encoder writes the output file under the name the job
    // gives it; false for an outside program that writes it by itself.
    virtual bool writesOutputFile() const { return true; }
    // Starts the encoder on `channel` with the auto-free flag, writing into
    // `output` (the name of the file the job made for it); 0 when it can't.
    virtual HENCODE startEncoder(DWORD channel, const JobArguments& job, const SourceFacts& source,
                                 const std::u16string& output) = 0;
    // The encoder's options with room kept for `tagBytes` of tags, which are
    // written once the encode is done: an encoder that can leave that room
    // in its file spares the tag writer a copy of the whole file.
    virtual std::u16string withRoomForTags(const std::u16string& parameters,
                                           uint64_t /*tagBytes*/) const {
        return parameters;
    }
};

} // namespace wavorin
