/*
 * Turns the converter's settings into an output name and into the export, parameters, rate and
 * channels of one encode. SelectedFormat drives both the extension and PlanEncode, so the file's
 * name and its encoder agree. Only the search for a unique name touches the disk; the rest is
 * worked out from the arguments. PlanEncode marks a plan ready at its very end, so a missing
 * format or AAC route returns one that was never marked.
 */
#include "driver/encode_plan.hpp"

#include <algorithm>
#include <charconv>
#include <sys/stat.h>

namespace klangor {

namespace {

// lstat makes a dangling link count as taken. Exclusive creation refuses such a name, so calling
// it free would have a caller try it again and again.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Where the file name starts, after the last "/".
size_t nameStart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// Where the extension starts (its dot); the end when the name has none.
size_t extensionStart(const std::string& path) {
    const size_t dot = path.rfind('.');
    // A dot before the file name belongs to a folder: "/a.b/song" has no extension, and a new one
    // is appended to the whole path.
    return dot == std::string::npos || dot < nameStart(path) ? path.size() : dot;
}

} // namespace

// The order is the precedence: with several flags set, the first one tested here wins.
OutputFormat SelectedFormat(const ConverterSettings& s) {
    if (s.mp3) return OutputFormat::MP3;
    if (s.opus) return OutputFormat::Opus;
    if (s.flac) return OutputFormat::FLAC;
    if (s.oggVorbis) return OutputFormat::OggVorbis;
    if (s.wavPcm) return OutputFormat::WavPcm;
    if (s.mp4Aac) return OutputFormat::Mp4Aac;
    return OutputFormat::None;
}

const char* FormatExtension(OutputFormat format) {
    switch (format) {
    case OutputFormat::MP3:
        return ".mp3";
    case OutputFormat::Opus:
        return ".opus";
    case OutputFormat::FLAC:
        return ".flac";
    case OutputFormat::OggVorbis:
        return ".ogg";
    case OutputFormat::WavPcm:
        return ".wav";
    case OutputFormat::Mp4Aac:
        return ".m4a";
    default:
        return "";
    }
}

std::string ReplaceExtension(const std::string& path, const std::string& extension) {
    return path.substr(0, extensionStart(path)) + extension;
}

// `outputFileName` is only tested for being empty: then the output goes beside the source,
// otherwise into `outputFolder`.
std::string GetOutputFileName(const ConverterSettings& s, const std::string& fileName) {
    if (s.outputFileName.empty()) return OutputFileNameIn(s, fileName, {});
    return OutputFileNameIn(s, fileName, s.outputFolder);
}

// With MP3 selected, "/m/a.flac" and the folder "/out" give "/out/a.mp3". An empty folder keeps
// the source's own.
std::string OutputFileNameIn(const ConverterSettings& s, const std::string& fileName,
                             const std::string& outputFolder) {
    const std::string renamed = ReplaceExtension(fileName, FormatExtension(SelectedFormat(s)));
    if (outputFolder.empty()) return renamed;
    std::string folder = outputFolder;
    if (folder.back() != '/') folder += '/';
    return folder + renamed.substr(nameStart(renamed));
}

// The name is free only at the moment of the look, so a caller must still claim it in a way that
// fails if it exists. `alsoTaken` rules out further names that need not be on disk.
std::string MakeUniqueFileName(const std::string& fileName,
                               const std::set<std::string>* alsoTaken) {
    const auto taken = [&](const std::string& name) {
        return exists(name) || (alsoTaken && alsoTaken->contains(name));
    };
    if (!taken(fileName)) return fileName;
    const size_t dot = extensionStart(fileName);
    const std::string stem = fileName.substr(0, dot), extension = fileName.substr(dot);
    // The number goes before the extension and is always added to the original stem: "a.mp3", "a
    // (1).mp3", "a (2).mp3".
    for (unsigned n = 1;; ++n) {
        const std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
        if (!taken(candidate)) return candidate;
    }
}

AacRoute ChooseAacRoute(bool faacPresent, bool qaacPresent, bool addOnLoaded) {
    if (faacPresent) return AacRoute::Faac;
    if (qaacPresent) return AacRoute::Qaac;
    return addOnLoaded ? AacRoute::AddOn : AacRoute::Unavailable;
}

std::string QuoteArgument(const std::string& argument) {
    // Backslashes at the very end would escape the closing quote: they go
    // after it, where a backslash is taken as it is.
    const size_t end = argument.find_last_not_of('\\') + 1;
    std::string quoted = "\"";
    for (size_t i = 0; i < end; ++i) {
        if (argument[i] == '"') quoted += '\\';
        quoted += argument[i];
    }
    quoted += '"';
    quoted += argument.substr(end);
    return quoted;
}

int BitRateOf(const ConverterSettings& s) {
    // An index out of range takes the nearest end of the table: -1 reads the first bit rate.
    const size_t i = static_cast<size_t>(std::clamp(s.bitRateIndex, 0, int(kBitRates.size()) - 1));
    return std::stoi(kBitRates[i]);
}

// 0 stands for the source's own rate. The whole text must be a number: "44100" gives 44100, while
// "44100 Hz", an empty text or an overflowing value gives 0.
uint32_t ResampleRateOf(const ConverterSettings& s) {
    if (s.attributesSameAsSource || s.sampleRateText == kSameAsSource) return 0;
    uint32_t rate = 0;
    const char* end = s.sampleRateText.data() + s.sampleRateText.size();
    const auto [ptr, ec] = std::from_chars(s.sampleRateText.data(), end, rate);
    return ec == std::errc() && ptr == end ? rate : 0;
}

uint32_t ChannelsOf(const ConverterSettings& s) {
    return s.attributesSameAsSource ? 0 : static_cast<uint32_t>(std::clamp(s.channels, 0, 256));
}

// `finalOutput` enters the parameters just for faac and qaac, which are told their output file on
// the command line. Rate and channels are set first for all formats, and a case then overrides
// what its encoder needs otherwise.
EncodePlan PlanEncode(const ConverterSettings& s, AacRoute aac, const std::string& program,
                      const std::string& finalOutput) {
    EncodePlan p;
    p.format = SelectedFormat(s);
    p.resampleRate = ResampleRateOf(s);
    p.channels = ChannelsOf(s);
    p.normalize = s.normalize ? s.normalizePeak : 0.0;
    const int bitRate = BitRateOf(s);
    // The table's own text, for encoders that take the bit rate unchanged; `bitRate` is the number
    // for capping and scaling.
    const std::string shown =
        kBitRates[static_cast<size_t>(std::clamp(s.bitRateIndex, 0, int(kBitRates.size()) - 1))];
    switch (p.format) {
    case OutputFormat::MP3:
        p.factory = WavorinExport::GetFileMP3;
        // 320 is the highest standard MP3 bit rate, so a setting of 500 would be passed as 320.
        p.parameters = "-b " + std::to_string(std::min(bitRate, 320));
        if (s.vbr) p.parameters += " -v -V 0";
        // The minimum leaves 0 alone, so "same as source" survives both caps; 96000 becomes 48000.
        p.resampleRate = std::min<uint32_t>(p.resampleRate, 48000);
        p.channels = std::min<uint32_t>(p.channels, 2);
        break;
    case OutputFormat::Opus:
        p.factory = WavorinExport::GetFileOpus;
        p.parameters = "--bitrate " + shown;
        // Replaces the user's choice, 0 included: Opus output is always asked for at 48000.
        p.resampleRate = 48000;
        break;
    case OutputFormat::FLAC:
        p.factory = WavorinExport::GetFileFLAC;
        p.parameters = "--best";
        break;
    case OutputFormat::OggVorbis:
        p.factory = WavorinExport::GetFileVorbis;
        p.parameters = "--bitrate " + shown;
        break;
    case OutputFormat::WavPcm: {
        static const char* const kSwitches[] = {
            "", "-32bitfloat", "-32bitinteger", "-24bitinteger", "-16bitinteger", "-8bitinteger"};
        p.factory = WavorinExport::GetFileWAV;
        // Indexes `kSwitches`, whose order must follow the resolution setting: 3 gives
        // "-24bitinteger". 0 and anything out of range pass no switch.
        const int r = s.attributesSameAsSource ? 0 : s.resolutionIndex;
        p.parameters = r >= 0 && r < 6 ? kSwitches[r] : "";
        break;
    }
    case OutputFormat::Mp4Aac:
        switch (aac) {
        case AacRoute::Faac:
            p.factory = WavorinExport::GetFileCommandLine;
            // The lone "-" has the program read the audio from standard input. Both paths are
            // quoted because they may contain spaces.
            p.parameters = QuoteArgument(program) + " -b " + std::to_string(bitRate) +
                           " -q 1000 - -o " + QuoteArgument(finalOutput);
            break;
        case AacRoute::Qaac:
            p.factory = WavorinExport::GetFileCommandLine;
            p.parameters = QuoteArgument(program) + " --abr " + std::to_string(bitRate) +
                           " --quality 2 - -o " + QuoteArgument(finalOutput);
            break;
        case AacRoute::AddOn:
            p.factory = WavorinExport::GetFileAAC;
            // The add-on's figure is in bits per second, so 192 becomes 192000. With VBR the
            // chosen bit rate isn't used.
            p.parameters =
                s.vbr ? "--vbr 5" : "--vbr 0 --bitrate " + std::to_string(bitRate * 1000);
            break;
        case AacRoute::Unavailable:
            // Leaves the function, not just the inner switch, so `ready` isn't set below.
            return p;
        }
        break;
    case OutputFormat::None:
        return p;
    }
    p.ready = true;
    return p;
}

} // namespace klangor
