/*
 * Decodes audio through BASS into libebur128 states, turns the readings into gains and engine
 * levels, and writes ReplayGain fields into encoded outputs. Both measuring entry points run
 * measure() once per file and then ask integratedOf() for the loudness, of one state or of an
 * album's states together. GainToLoudness() and ReplayGainOf() work on the resulting numbers
 * alone, and both give nothing when hasLoudness() is false. WriteReplayGain() opens a finished
 * output itself, so it has to run after the encoder has closed the file.
 */
#include "library/loudness.hpp"

#include "bass.h"
#include "container/tags.hpp"
#include "field_mapping.hpp"
#include "streams/text_codec.hpp"
#include "utf.hpp"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <span>

namespace klangor::cli {

namespace {

// Stands for "no loudness" throughout. Being infinite, it fails the isfinite() test in
// hasLoudness(), so no gain is ever computed from it.
constexpr double kNoLoudness = -std::numeric_limits<double>::infinity();
constexpr double kReplayGainReference = -18.0; // LUFS
constexpr double kTruePeakCeilingDb = -1.0;    // dBTP
// Each getter used below needs its mode set when the state is created: a peak getter without its
// flag fails and would leave that peak at 0, which reads as silence.
constexpr int kMode = EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_SAMPLE_PEAK;
constexpr DWORD kChunkFrames = 16384;

struct StateFree {
    // ebur128_destroy() wants the address of the pointer and nulls it; here that is the
    // parameter's own copy. unique_ptr never calls this with null.
    void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};
using State = std::unique_ptr<ebur128_state, StateFree>;

// A decoding stream, freed with its owner.
class Stream {
public:
    explicit Stream(HSTREAM handle) : handle_(handle) {}
    ~Stream() {
        if (handle_) BASS_StreamFree(handle_);
    }
    // A copy would free the same handle twice.
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    HSTREAM get() const { return handle_; }

private:
    HSTREAM handle_;
};

// The BS.1770 role of each channel in the WAVE order the layer delivers
// (FL FR FC LFE BL BR, then SL SR for 7.1): the LFE is not counted, the
// surrounds of quad, 5.0 and 5.1 sit at ±110°, the sides of 7.1 at ±90°
// (both weighted 1.41), its backs at ±135° and the back centre of 6.1 at
// 180° (weighted 1). Channels past eight count once each.
std::vector<int> channelMap(DWORD channels) {
    switch (channels) {
    case 1:
        return {EBUR128_CENTER};
    case 2:
        return {EBUR128_LEFT, EBUR128_RIGHT};
    case 3:
        return {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER};
    case 4: // quad: FL FR BL BR
        return {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND};
    case 5: // 5.0: FL FR FC BL BR
        return {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_LEFT_SURROUND,
                EBUR128_RIGHT_SURROUND};
    case 6: // 5.1
        return {EBUR128_LEFT,   EBUR128_RIGHT,         EBUR128_CENTER,
                EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND};
    case 7: // 6.1: FL FR FC LFE BC SL SR
        return {EBUR128_LEFT,  EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED,
                EBUR128_Mp180, EBUR128_Mp090, EBUR128_Mm090};
    // With 10 channels, the first eight keep their 7.1 roles and resize() gives channels 8 and 9
    // the centre role, whose weight is 1. The result has to hold at least one entry per channel,
    // because measure() indexes it by channel number.
    default: { // 7.1 and wider: FL FR FC LFE BL BR SL SR, the rest counted once
        std::vector<int> map = {EBUR128_LEFT,  EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED,
                                EBUR128_Mp135, EBUR128_Mm135, EBUR128_Mp090,  EBUR128_Mm090};
        map.resize(channels, EBUR128_CENTER);
        return map;
    }
    }
}

// Call this straight after the failing BASS call: the layer keeps only the latest error, so
// another call in between could replace it. Without a reason text the message ends in the code, as
// in "can't be decoded (audio layer error 2)".
std::string layerReason(const char* what) {
    const char* reason = BASS_ErrorGetReason();
    std::string text = what;
    if (reason && *reason)
        text += std::string(": ") + reason;
    else
        text += " (audio layer error " + std::to_string(BASS_ErrorGetCode()) + ")";
    return text;
}

// Decodes `range` of `path` into a new measuring state; the measurement's peaks into
// `loudness` (its integrated loudness is read by the caller, alone or with
// other states). Empty with `problem` set when the file can't be decoded.
State measure(const std::string& path, const SampleRange& range, Loudness& loudness,
              std::string& problem) {
    // A decoding stream plays nothing; its data is pulled by BASS_ChannelGetData. Float samples
    // keep peaks above full scale, which enginePeak() and the true peak ceiling depend on.
    const Stream stream(
        BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT));
    if (!stream.get()) {
        problem = layerReason("can't be decoded");
        return nullptr;
    }
    BASS_CHANNELINFO info{};
    if (!BASS_ChannelGetInfo(stream.get(), &info) || info.chans == 0 || info.freq == 0) {
        problem = "has no audio channels";
        return nullptr;
    }
    State state(ebur128_init(info.chans, info.freq, kMode));
    if (!state) {
        problem = "can't be measured: " + std::to_string(info.chans) + " channels at " +
                  std::to_string(info.freq) + " Hz";
        return nullptr;
    }
    // The roles must be set before the first frames go in, since the weights are applied while
    // blocks are gathered.
    const std::vector<int> map = channelMap(info.chans);
    for (unsigned c = 0; c < info.chans; ++c)
        ebur128_set_channel(state.get(), c, map[c]);

    std::vector<float> buffer(static_cast<size_t>(kChunkFrames) * info.chans);
    // BASS counts positions and lengths in bytes, the range in frames. In stereo a frame is 8
    // bytes, so frame 44100 starts at byte 352800.
    const DWORD frameBytes = static_cast<DWORD>(sizeof(float)) * info.chans;
    // A track's end: the decoder reads no further ahead than that.
    if (range.length > 0)
        BASS_ChannelSetPosition(stream.get(), (range.start + range.length) * frameBytes,
                                BASS_POS_END);
    // A range starting at 0 needs no seek. A failed seek must end the measurement, or a different
    // stretch would be measured as this track.
    if (range.start > 0 &&
        !BASS_ChannelSetPosition(stream.get(), range.start * frameBytes, BASS_POS_BYTE)) {
        problem = layerReason("can't be read from the track's start");
        return nullptr;
    }
    // Frames still to measure; all of the rest without a length.
    uint64_t left = range.length > 0 ? range.length : UINT64_MAX;
    while (left > 0) {
        // A range of 20000 frames is read as 16384 and then 3616, so nothing of the following
        // track is counted.
        const uint64_t frames = std::min<uint64_t>(left, kChunkFrames);
        const DWORD got = BASS_ChannelGetData(stream.get(), buffer.data(),
                                              static_cast<DWORD>(frames * frameBytes));
        // The error value is the largest DWORD, so it has to be caught before it is taken for a
        // byte count. Reaching the end is reported this way too and is no failure: what was read
        // so far is the measurement.
        if (got == static_cast<DWORD>(-1)) {
            if (BASS_ErrorGetCode() == BASS_ERROR_ENDED) break;
            problem = layerReason("decoding stopped");
            return nullptr;
        }
        if (got == 0) break;
        if (ebur128_add_frames_float(state.get(), buffer.data(), got / frameBytes) !=
            EBUR128_SUCCESS) {
            problem = "can't be measured: out of memory";
            return nullptr;
        }
        // Counts the frames that really arrived, as a read may return fewer than asked. Without a
        // length the count starts so high that only the end of the stream stops the loop.
        left -= std::min<uint64_t>(left, got / frameBytes);
    }

    loudness.truePeak = loudness.samplePeak = 0;
    // Peaks are taken over every channel, including an LFE that channelMap() keeps out of the
    // loudness: it can clip like the others.
    for (unsigned c = 0; c < info.chans; ++c) {
        double truePeak = 0, samplePeak = 0;
        ebur128_true_peak(state.get(), c, &truePeak);
        ebur128_sample_peak(state.get(), c, &samplePeak);
        loudness.truePeak = std::max(loudness.truePeak, truePeak);
        loudness.samplePeak = std::max(loudness.samplePeak, samplePeak);
    }
    return state;
}

// The states must still be alive here, since the library gates over the blocks stored in them. A
// failed call and a non-finite result both become kNoLoudness, so callers have one case to test.
double integratedOf(std::span<ebur128_state*> states) {
    double lufs = kNoLoudness;
    if (ebur128_loudness_global_multiple(states.data(), states.size(), &lufs) != EBUR128_SUCCESS)
        return kNoLoudness;
    return std::isfinite(lufs) ? lufs : kNoLoudness;
}

// The engine measures the peak of what it decodes for the output: the
// objects fed 16-bit samples never see more than full scale.
double enginePeak(double samplePeak, WavorinExport factory) {
    // The listed factories keep the float peak; any other is capped at 1.0. A source peaking at
    // 1.2 gives 1.2 for FileFLAC and 1.0 for a factory not listed. A new factory that reads floats
    // has to be added here, or its hot sources come out at the wrong level.
    switch (factory) {
    case WavorinExport::FileFLAC:
    case WavorinExport::FileWAV:
    case WavorinExport::FileCommandLine:
    case WavorinExport::GetFileFLAC:
    case WavorinExport::GetFileWAV:
    case WavorinExport::GetFileCommandLine:
    case WavorinExport::FileFLACSilenceDetected:
    case WavorinExport::FileWAVSilenceDetected:
    case WavorinExport::FileCommandLineSilenceDetected:
    case WavorinExport::FileFLACProgress:
    case WavorinExport::FileWAVProgress:
    case WavorinExport::FileCommandLineProgress:
        return samplePeak;
    default:
        return std::min(samplePeak, 1.0);
    }
}

// --- ReplayGain tags

// The tag types the engine writes an output of `format` with.
std::span<const tags::TTagType> tagTypesOf(OutputFormat format) {
    // The arrays are static because the returned span only points at them. WAV has two types, so
    // WriteReplayGain() renders and saves the fields twice for it.
    static constexpr tags::TTagType kID3v2[] = {tags::ttID3v2};
    static constexpr tags::TTagType kVorbis[] = {tags::ttOpusVorbis};
    static constexpr tags::TTagType kFlac[] = {tags::ttFlac};
    static constexpr tags::TTagType kWav[] = {tags::ttWAV, tags::ttID3v2};
    static constexpr tags::TTagType kMP4[] = {tags::ttMP4};
    static constexpr tags::TTagType kAutomatic[] = {tags::ttAutomatic};
    switch (format) {
    case OutputFormat::MP3:
        return kID3v2;
    case OutputFormat::Opus:
    case OutputFormat::OggVorbis:
        return kVorbis;
    case OutputFormat::FLAC:
        return kFlac;
    case OutputFormat::WavPcm:
        return kWav;
    case OutputFormat::Mp4Aac:
        return kMP4;
    default:
        return kAutomatic;
    }
}

// The formats used give text such as "-3.52 dB" for -3.516 and "0.912345" for a peak.
std::u16string formatted(const char* format, double value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return tags::u16(text);
}

void addField(std::vector<wavorin::tagmap::NeutralField>& fields, const char* key,
              std::u16string value) {
    wavorin::tagmap::NeutralField field;
    field.row = wavorin::tagmap::RowOfKey(key);
    field.name = tags::u16(key);
    field.values = {std::move(value)};
    fields.push_back(std::move(field));
}

std::string saveProblem(int code) {
    switch (code) {
    case tags::result::kCannotOpen:
    case tags::result::kNoWriteAccess:
        return "can't be opened for writing";
    case tags::result::kExamineFailed:
    case tags::result::kWriteFailed:
        return "could not be written";
    case tags::result::kNotThisFormat:
    case tags::result::kBadStructure:
        return "is not a file of its format";
    case tags::result::kTooLarge:
        return "has no room for the tags";
    default:
        return "could not be tagged (" + std::to_string(code) + ")";
    }
}

} // namespace

bool Loudness::hasLoudness() const {
    // The peak test also protects the later arithmetic, where a peak of 0 would give no usable
    // Normalize value.
    return std::isfinite(integrated) && samplePeak > 0;
}

LoudnessResult MeasureLoudness(const std::string& path, const SampleRange& range) {
    LoudnessResult result;
    const State state = measure(path, range, result.loudness, result.problem);
    if (!state) return result;
    ebur128_state* one[] = {state.get()};
    result.loudness.integrated = integratedOf(one);
    result.ok = true;
    return result;
}

AlbumResult MeasureAlbum(const std::vector<std::string>& paths,
                         const std::vector<SampleRange>& ranges) {
    AlbumResult result;
    // `states` owns the measuring states and `all` holds bare pointers to them for the joint
    // gating. Moving a State leaves its pointer valid, even when the vector grows. No state may be
    // freed before the album's loudness is read.
    std::vector<State> states;
    std::vector<ebur128_state*> all;
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        Loudness track;
        // A file without an entry in `ranges` is measured whole.
        State state =
            measure(path, i < ranges.size() ? ranges[i] : SampleRange{}, track, result.problem);
        if (!state) {
            result.problem = path + ": " + result.problem;
            // A partial list would look like a result, so the tracks measured before the failure
            // are dropped.
            result.tracks.clear();
            return result;
        }
        ebur128_state* one[] = {state.get()};
        track.integrated = integratedOf(one);
        result.album.truePeak = std::max(result.album.truePeak, track.truePeak);
        result.album.samplePeak = std::max(result.album.samplePeak, track.samplePeak);
        result.tracks.push_back(track);
        all.push_back(state.get());
        states.push_back(std::move(state));
    }
    result.album.integrated = integratedOf(all);
    result.ok = true;
    return result;
}

std::optional<double> GainToLoudness(const Loudness& measured, double targetLufs) {
    if (!measured.hasLoudness() || !std::isfinite(targetLufs)) return std::nullopt;
    double gain = targetLufs - measured.integrated;
    // From -20 LUFS to a target of -14 the gain would be 6 dB. With a true peak of 0.5, about
    // -6.02 dB, the ceiling allows only 5.02 dB, and that is returned. The ceiling can also turn a
    // wanted boost into a cut.
    if (measured.truePeak > 0)
        gain = std::min(gain, kTruePeakCeilingDb - 20 * std::log10(measured.truePeak));
    return gain;
}

double NormalizeValueForGain(double gainDb, double samplePeak, WavorinExport factory) {
    // Written as a negated comparison so that a NaN peak also ends in 0.
    if (!std::isfinite(gainDb) || !(samplePeak > 0)) return 0;
    // A gain of -6.02 dB is a factor of about 0.5. With a sample peak of 1.2 that gives 0.6 for a
    // factory reading floats and 0.5 for one whose peak is capped at 1.0.
    return std::pow(10.0, gainDb / 20) * enginePeak(samplePeak, factory);
}

double NormalizeValue(const Loudness& measured, double targetLufs, WavorinExport factory) {
    const std::optional<double> gain = GainToLoudness(measured, targetLufs);
    return gain ? NormalizeValueForGain(*gain, measured.samplePeak, factory) : 0;
}

std::optional<ReplayGain> ReplayGainOf(const Loudness& measured) {
    if (!measured.hasLoudness()) return std::nullopt;
    // A source at -10 LUFS gets -8 dB. The true peak ceiling isn't applied here; the peak is
    // stored beside the gain instead.
    return ReplayGain{kReplayGainReference - measured.integrated, measured.truePeak};
}

TagResult WriteReplayGain(const std::string& output, OutputFormat format, const ReplayGain& track,
                          const std::optional<ReplayGain>& album) {
    namespace tagmap = wavorin::tagmap;
    TagResult result;
    try {
        std::vector<tagmap::NeutralField> fields;
        addField(fields, "replaygain_track_gain", formatted("%.2f dB", track.gainDb));
        addField(fields, "replaygain_track_peak", formatted("%.6f", track.peak));
        if (album) {
            addField(fields, "replaygain_album_gain", formatted("%.2f dB", album->gainDb));
            addField(fields, "replaygain_album_peak", formatted("%.6f", album->peak));
        }
        const std::u16string name = text::pathToUtf16(output);
        tags::TTags tags;
        if (tags.LoadFromFile(name) != tags::result::kOk) {
            result.problem = "can't be opened";
            return result;
        }
        // The neutral fields are translated anew for each tag type, since names and value forms
        // depend on the scheme.
        for (const tags::TTagType type : tagTypesOf(format)) {
            tagmap::Output target;
            target.scheme = tagmap::SchemeOfTagType(type, name);
            target.opus = format == OutputFormat::Opus;
            // An ID3v2.2 tag is rendered as version 3; a version 4 tag keeps its version.
            target.id3Version = std::max<int>(3, tags.ID3v2Tag->MajorVersion);
            const tagmap::Rendering rendering = tagmap::WriteFields(fields, target);
            if (rendering.fields.empty()) continue; // the format has no place for them
            // Opus players apply the R128 gains only; stale ReplayGain
            // fields would disagree with them in other players.
            if (target.opus)
                for (const char* key : {"replaygain_track_gain", "replaygain_track_peak",
                                        "replaygain_album_gain", "replaygain_album_peak"})
                    tags.Clear(tags::u16(key));
            for (const tagmap::WrittenField& f : rendering.fields) {
                // The old field goes first, so tagging a file again replaces its value instead of
                // adding a second one.
                tags.Clear(f.name);
                tags::TTag* t = tags.Add(f.name);
                t->Value = f.value;
                t->ExtTagType = f.extType;
            }
            if (const int code = tags.SaveToFile(name, type); code != tags::result::kOk) {
                result.problem = saveProblem(code);
                return result;
            }
        }
        result.ok = true;
    } catch (...) {
        result.problem = "could not be tagged";
    }
    return result;
}

} // namespace klangor::cli
