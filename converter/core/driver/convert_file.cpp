#include "driver/convert_file.hpp"

#include "WavorinProgressSink.hpp"
#include "binding/encoder_library.hpp"
#include "driver/aac_encoders.hpp"
#include "driver/encode_plan.hpp"

#include "utf.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace klangor {

namespace {

constexpr int32_t kInvalidArgument = static_cast<int32_t>(0x80070057);

// A length-prefixed UTF-16 string as the engine's interface takes it.
class ComString {
public:
    explicit ComString(const std::string& utf8) {
        const std::u16string text = text::pathToUtf16(utf8); // file names may be any bytes
        block_.resize(2 + text.size() + 1);
        const auto bytes = static_cast<uint32_t>(text.size() * sizeof(char16_t));
        std::memcpy(block_.data(), &bytes, sizeof bytes);
        std::memcpy(block_.data() + 2, text.data(), bytes);
        block_.back() = 0;
    }
    BSTR get() { return block_.data() + 2; }

private:
    std::vector<char16_t> block_; // two code units of length, the text, a zero
};

// The engine's progress interface over a plain function.
class ProgressAdapter final : public wavorin::StackProgressSink {
public:
    explicit ProgressAdapter(const ProgressSink& sink) : sink_(sink) {}
    bool cancelled = false;

    HRESULT ProgressCallback(double Progress, uint64_t) override {
        // Nothing may unwind through the engine: a failing sink stops the
        // encode, and its exception goes on once the engine has returned.
        try {
            if (sink_ && sink_(Progress)) cancelled = true;
        } catch (...) {
            failure = std::current_exception();
            cancelled = true;
        }
        return cancelled ? 1 : 0;
    }
    std::exception_ptr failure;

private:
    const ProgressSink& sink_;
};

// Creates the first free variant of `path` exclusively; empty when none
// could be created (the folder can't be written, for one).
std::string reserve(const std::string& path) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string candidate = MakeUniqueFileName(path);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) return {};
        // Someone took the name between the look and the creation: next one.
    }
    return {};
}

// Moves the finished `written` to the first free variant of `wanted`,
// never over a file that appeared there meanwhile; empty on failure.
std::string publish(const std::string& written, const std::string& wanted) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string candidate = MakeUniqueFileName(wanted);
        if (::renameat2(AT_FDCWD, written.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) ==
            0)
            return candidate;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return {};
        // A file system without the flag: a hard link fails as well when the
        // name is taken; one without hard links gets a plain rename.
        if (::link(written.c_str(), candidate.c_str()) == 0) {
            ::unlink(written.c_str());
            return candidate;
        }
        if (errno == EEXIST) continue;
        return ::rename(written.c_str(), candidate.c_str()) == 0 ? candidate : std::string();
    }
    return {};
}

} // namespace

std::string TemporaryOutputName(const std::string& outputFileName) {
    const std::filesystem::path path(outputFileName);
    std::string hidden =
        kTemporaryPrefix + std::to_string(::getpid()) + "-" + path.filename().string();
    // Within the file system's 255 bytes, with room for a " (N)": a long
    // name loses the end of its stem, never its extension.
    constexpr size_t kLongest = 255 - 8;
    if (hidden.size() > kLongest) {
        const std::string extension = path.extension().string();
        size_t cut = kLongest - std::min(extension.size(), kLongest / 2);
        // Not inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(hidden[cut]) & 0xC0) == 0x80)
            --cut;
        hidden = hidden.substr(0, cut) + extension.substr(0, kLongest / 2);
    }
    return (path.parent_path() / hidden).string();
}

AacChoice ChooseAacEncoder(OutputFormat format) {
    AacChoice choice;
    if (format != OutputFormat::Mp4Aac) return choice;
    const AacEncoders found = FindAacEncoders();
    choice.problem = !found.faac.reason.empty() ? found.faac.reason : found.qaac.reason;
    choice.route = ChooseAacRoute(found.faac.usable, found.qaac.usable, ProbeAacAddOn());
    if (choice.route == AacRoute::Faac) choice.program = found.faac.path;
    if (choice.route == AacRoute::Qaac) choice.program = found.qaac.path;
    return choice;
}

ConvertOutcome ConvertFile(const ConverterSettings& settings, const std::string& fileName,
                           const std::string& outputFileName, const ProgressSink& progress,
                           const SilenceTrim* trim, OutputPlacement placement,
                           const TrackPart* part) {
    const bool writeAside = placement != OutputPlacement::InPlace;
    ConvertOutcome outcome;
    const OutputFormat format = SelectedFormat(settings);
    if (format == OutputFormat::None) {
        outcome.result = kInvalidArgument;
        return outcome;
    }
    const AacChoice aac = ChooseAacEncoder(format);
    const AacRoute route = aac.route;
    const std::string& program = aac.program;
    outcome.problem = aac.problem;
    if (format == OutputFormat::Mp4Aac && route == AacRoute::Unavailable) {
        outcome.aacUnavailable = true;
        outcome.result = 1;
        return outcome;
    }
    const EncoderLibrary& engine = Encoders();
    if (!engine.bound) {
        outcome.engineMissing = true;
        outcome.result = 1;
        return outcome;
    }

    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(outputFileName).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    const std::string reserved =
        reserve(writeAside ? TemporaryOutputName(outputFileName) : outputFileName);
    if (reserved.empty()) {
        outcome.result = 10; // the output could not be created
        // A folder that could not be made says more than the missing name in it.
        outcome.reason = ec ? ec.message() : std::strerror(errno);
        return outcome;
    }

    const EncodePlan plan = PlanEncode(settings, route, program, reserved);
    outcome.encoder = WavorinExportName(plan.factory);
    outcome.parameters = plan.parameters;
    IWavorinFile* object = nullptr;
    if (const WavorinFactory factory = engine.Factory(plan.factory)) factory(&object);
    if (!object) {
        ::unlink(reserved.c_str());
        outcome.result = 1;
        return outcome;
    }
    if (settings.transferTags)
        object->EnableTagTransfer();
    else
        object->DisableTagTransfer();
    if (settings.tagsVerbatim) {
        IWavorinFileTagOptions* options = nullptr;
        if (object->QueryInterface(IID_IWavorinFileTagOptions,
                                   reinterpret_cast<void**>(&options)) == S_OK) {
            options->MapTagFields(0);
            options->Release();
        }
    }
    if (part && !part->fields.empty()) {
        IWavorinFileTagValues* values = nullptr;
        if (object->QueryInterface(IID_IWavorinFileTagValues, reinterpret_cast<void**>(&values)) ==
            S_OK) {
            for (const auto& [key, value] : part->fields) {
                ComString k(key), v(value);
                values->SetTagValue(k.get(), v.get());
            }
            values->Release();
        }
    }
    // A part's range in seconds, half a sample past its first: the engine
    // rounds down to whole samples, and a double's error late in a long
    // image is larger than the engine's own allowance.
    const auto seconds = [&](uint64_t samples) {
        return (static_cast<double>(samples) + 0.5) / part->rate;
    };
    const double start = part && part->rate ? seconds(part->start) : 0.0;
    const double length = part && part->rate && part->length ? seconds(part->length) : 0.0;
    ProgressAdapter sink(progress);
    ComString source(fileName), target(reserved), parameters(plan.parameters);
    outcome.result =
        trim ? object->EncodeFileSilenceDetected(source.get(), target.get(), parameters.get(),
                                                 plan.resampleRate, plan.channels,
                                                 trim->maxSilenceVolume, trim->prependLength,
                                                 trim->appendLength, plan.normalize, &sink, 0)
             : object->EncodeFile(source.get(), target.get(), parameters.get(), plan.resampleRate,
                                  plan.channels, start, length, plan.normalize, &sink, 0);
    // Read on this thread before anything else can run a job on it.
    if (outcome.result != 0) outcome.reason = engine.FailureReason();
    object->Release();
    outcome.cancelled = sink.cancelled;
    if (outcome.result != 0 || outcome.cancelled) {
        ::unlink(reserved.c_str()); // nothing half-made stays behind
    } else if (!writeAside) {
        outcome.finalOutput = reserved;
    } else if (const std::string published =
                   placement == OutputPlacement::AsideReplacing
                       ? (::rename(reserved.c_str(), outputFileName.c_str()) == 0 ? outputFileName
                                                                                  : std::string())
                       : publish(reserved, outputFileName);
               published.empty()) {
        outcome.reason = std::strerror(errno);
        ::unlink(reserved.c_str());
        outcome.result = 10;
    } else {
        outcome.finalOutput = published;
    }
    if (sink.failure) std::rethrow_exception(sink.failure);
    return outcome;
}

} // namespace klangor
