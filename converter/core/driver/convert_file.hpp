// One conversion through the bound engine: the output name settled and
// reserved, the encoder object of the selected format made, the encode
// call with its parameters, the object released. What the window's
// driver and klangor-cli both run for every file.
#pragma once

#include "driver/encode_plan.hpp"
#include "settings/converter_settings.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace klangor {

// Percent of the current file (0 to 100); answers true to stop the encode.
using ProgressSink = std::function<bool(double percent)>;

struct ConvertOutcome {
    // The engine's result code; 1 when MP4/AAC has no encoder, 0x80070057
    // when no format is selected, 1 when the engine is not bound.
    int32_t result = 0;
    // The file that was written (its unique name); empty when nothing was.
    std::string finalOutput;
    bool aacUnavailable = false; // the window shows its hint then
    bool engineMissing = false;  // libWavorin.so is not bound
    bool cancelled = false;      // the sink asked to stop
    std::string problem;         // why an outside encoder was passed over
    std::string encoder;         // the engine's export that made the encoder object
    std::string parameters;      // the parameter string of the encode call
    // Why it failed in words, where the system or the engine says: the
    // system's reason when the output couldn't be made, the engine's for a
    // failed job ("No space left on device", the rates an encoder takes).
    std::string reason;
};

// How MP4/AAC is encoded here: by faac or qaac (the program that runs), by
// the engine's add-on, or not at all; for other formats nothing is chosen.
struct AacChoice {
    AacRoute route = AacRoute::Unavailable;
    std::string program;
    std::string problem; // why an outside encoder that is there may not run
};
AacChoice ChooseAacEncoder(OutputFormat format);

// Encoding only the sound between the first and the last sample at least
// as loud as `maxSilenceVolume` (linear, 1.0 is full scale), widened by a
// lead-in and a tail in seconds. A source with nothing that loud fails
// with 1.
struct SilenceTrim {
    double maxSilenceVolume = 0;
    double prependLength = 0;
    double appendLength = 0;
};

// A part of the source to encode as an output of its own (a track of an
// album image): samples at the source's `rate` from `start` on, `length` of
// them (0: to the end), and fields by the engine's keys ("title",
// "tracknumber", ...) that take the place of the source's.
struct TrackPart {
    uint64_t start = 0, length = 0;
    uint32_t rate = 0;
    std::vector<std::pair<std::string, std::string>> fields;
};

// Where the encoder writes and how the output takes its name.
enum class OutputPlacement {
    // The first free variant of the name is reserved up front and written in
    // place (the window).
    InPlace,
    // Written into TemporaryOutputName's hidden file, which takes the first
    // free variant of the name (never replacing a file) only once the encode
    // and the tags are complete: a killed program leaves no incomplete file
    // under an output's name.
    Aside,
    // As Aside, but the complete file takes the output's own name, replacing
    // an older output there (a mirror run's changed source).
    AsideReplacing,
};

// Converts `fileName` into `outputFileName` (or a unique variant of it).
// The name is reserved by creating the file exclusively once its folders
// exist, so parallel jobs never share an output; a failed or cancelled
// conversion removes what it reserved. An exception thrown by `progress`
// stops the encode and is thrown on once the engine has returned and the
// reserved file is gone.
ConvertOutcome ConvertFile(const ConverterSettings& settings, const std::string& fileName,
                           const std::string& outputFileName, const ProgressSink& progress = {},
                           const SilenceTrim* trim = nullptr,
                           OutputPlacement placement = OutputPlacement::InPlace,
                           const TrackPart* part = nullptr);

// Hidden files being written aside start with this, then the writing
// process's id, "-" and the output's file name (whose extension they keep,
// as encoders go by it).
inline constexpr const char* kTemporaryPrefix = ".klangor-";
std::string TemporaryOutputName(const std::string& outputFileName);

} // namespace klangor
