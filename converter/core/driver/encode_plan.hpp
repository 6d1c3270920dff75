// What one conversion asks of the engine, worked out from the settings
// alone: the output format and its extension, the output name, the values
// and parameter string of the encode call, the route MP4/AAC takes. No
// engine call is made here, so every rule can be checked on its own.
#pragma once

#include "binding/encoder_library.hpp"
#include "settings/converter_settings.hpp"

#include <cstdint>
#include <set>
#include <string>

namespace klangor {

enum class OutputFormat { MP3, Opus, FLAC, OggVorbis, WavPcm, Mp4Aac, None };

// The first selected format button, in the window's order.
OutputFormat SelectedFormat(const ConverterSettings& settings);
// ".mp3", ".opus", ".flac", ".ogg", ".wav", ".m4a"; empty for None.
const char* FormatExtension(OutputFormat format);

// `fileName` with its extension (from its last dot, or appended when its
// name has none) replaced by the selected format's, moved into the output
// folder when the output name box is not empty. An empty output folder
// keeps the output beside its source.
std::string GetOutputFileName(const ConverterSettings& settings, const std::string& fileName);
// The output of a single file given outside the window: its name with the
// output extension, in `outputFolder`, or beside the source when that is empty.
std::string OutputFileNameIn(const ConverterSettings& settings, const std::string& fileName,
                             const std::string& outputFolder);
// `fileName` when nothing exists there; else "name (N).ext" for the first
// N from 1 that names nothing. Folders count as taken too, and so do the
// names in `alsoTaken` (outputs already promised to other files).
std::string MakeUniqueFileName(const std::string& fileName,
                               const std::set<std::string>* alsoTaken = nullptr);
// `path` with its extension replaced.
std::string ReplaceExtension(const std::string& path, const std::string& extension);

// How MP4/AAC is produced: faac wins over qaac, both over the add-on.
enum class AacRoute { Faac, Qaac, AddOn, Unavailable };
AacRoute ChooseAacRoute(bool faacPresent, bool qaacPresent, bool addOnLoaded);

// One argument of a command line the audio layer splits: quoted, with
// quotes inside escaped, so no path can add or change an argument.
std::string QuoteArgument(const std::string& argument);

struct EncodePlan {
    OutputFormat format = OutputFormat::None;
    // False when there is no encode call to make: no format selected, or
    // MP4/AAC with no AAC encoder at all.
    bool ready = false;
    WavorinExport factory = WavorinExport::GetFileMP3;
    std::string parameters;
    uint32_t resampleRate = 0; // 0 keeps the source's
    uint32_t channels = 0;     // 0 keeps the source's
    double normalize = 0;
};

// The bit rate shown in the box (kbit/s), the rate and channels the
// settings ask for (0: the source's).
int BitRateOf(const ConverterSettings& settings);
uint32_t ResampleRateOf(const ConverterSettings& settings);
uint32_t ChannelsOf(const ConverterSettings& settings);

// The encode call for one conversion into `finalOutput` (the unique name).
// `program` is the outside encoder the route runs: the chosen faac on the
// faac route, the chosen qaac on the qaac route; no other route uses it.
EncodePlan PlanEncode(const ConverterSettings& settings, AacRoute aac, const std::string& program,
                      const std::string& finalOutput);

} // namespace klangor
