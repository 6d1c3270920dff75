#include "encode_job.hpp"

#include "failure_reason.hpp"
#include "job_progress.hpp"
#include "level.hpp"
#include "output_file.hpp"
#include "tag_transfer.hpp"
#include "utf.hpp"

#include <cerrno>
#include <cmath>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace wavorin {

namespace {

constexpr DWORD kChunk = 102400;        // bytes pulled through the encoder per read
constexpr DWORD kSilenceBlock = 409600; // bytes of float samples per silence-scan read
// How far past a range's end its source may still be decoded: what the
// resampler reads ahead of its output, with room to spare.
constexpr double kEndMargin = 0.1; // seconds
// A mixer is read like a decoding channel and ends when its source does.
constexpr DWORD kMixerFlags = BASS_STREAM_DECODE | BASS_MIXER_END;
// What the layer answers for a byte count or a read it can't give.
constexpr QWORD kNoBytes = static_cast<QWORD>(-1);
constexpr DWORD kNoData = static_cast<DWORD>(-1);

// Sources are regular files that hold something: never a device, a pipe or
// a folder. The failure reason says which it is.
bool isFile(const std::u16string& name) {
    struct stat st {};
    if (name.empty()) return false;
    if (stat(text::pathFromUtf16(name).c_str(), &st) != 0) {
        setFailureReasonFromSystem(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        setFailureReasonFromSystem(EISDIR);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        setFailureReason("not a regular file");
        return false;
    }
    if (st.st_size == 0) {
        setFailureReason("the file is empty");
        return false;
    }
    return true;
}

bool validSeconds(double v) {
    return v >= 0 && std::isfinite(v);
}

// The checks before anything is opened, in their order (the first failing
// one decides the result); S_OK when the job may run.
HRESULT checkJob(const OutputHooks& hooks, const ObjectSettings& settings,
                 const JobArguments& job) {
    if (const HRESULT r = hooks.checkArguments(job); r != S_OK) return r;
    if (!validSeconds(job.startPosition) || !validSeconds(job.length) ||
        !std::isfinite(job.normalize) || job.normalize < 0)
        return E_INVALIDARG;
    if (!isFile(job.fileName)) return kInputMissing;
    if (!bass()) return kBassMissing;
    if (!bassMix()) return kMixerMissing;
    if (const HRESULT r = hooks.encoderLibraryCode(); r != S_OK) return r;
    if ((settings.lowPassCenter != 0 || settings.highPassCenter != 0) && !bassFx())
        return kFxMissing;
    return S_OK;
}

void addFilter(const Bass& b, DWORD channel, int kind, float center, float bandwidth) {
    const HFX fx = b.BASS_ChannelSetFX(channel, BASS_FX_BFX_BQF, 0);
    if (!fx) return;
    BASS_BFX_BQF p{};
    b.BASS_FXGetParameters(fx, &p);
    p.lFilter = kind;
    p.fCenter = center;
    p.fBandwidth = bandwidth;
    p.lChannel = BASS_BFX_CHANALL;
    b.BASS_FXSetParameters(fx, &p);
}

// While it lives, opens by the audio layer on this thread ask the job's
// sinks whether to go on.
class OpenCancelScope {
public:
    OpenCancelScope(const Bass& b, JobProgress& progress) : b_(b) {
        if (b_.BASS_SetOpenCancel)
            b_.BASS_SetOpenCancel(&JobProgress::askToStopCallback, &progress);
    }
    ~OpenCancelScope() {
        if (b_.BASS_SetOpenCancel) b_.BASS_SetOpenCancel(nullptr, nullptr);
    }
    OpenCancelScope(const OpenCancelScope&) = delete;
    OpenCancelScope& operator=(const OpenCancelScope&) = delete;

private:
    const Bass& b_;
};

// The job's channels, freed in its order (the source, then the mixer) however
// it ends. Freeing the final channel frees the encoder with it, which
// completes the output file.
class JobChannels {
public:
    explicit JobChannels(const Bass& b) : b_(b) {}
    ~JobChannels() { free(); }
    JobChannels(const JobChannels&) = delete;
    JobChannels& operator=(const JobChannels&) = delete;

    DWORD source = 0;
    DWORD mixer = 0;
    DWORD final() const { return mixer ? mixer : source; }

    // False when completing the output failed.
    bool free() {
        const bool sourceFreed = !source || b_.BASS_StreamFree(source);
        const bool mixerFreed = !mixer || b_.BASS_StreamFree(mixer);
        const bool completed = mixer ? mixerFreed : sourceFreed;
        source = mixer = 0;
        return completed;
    }

private:
    const Bass& b_;
};

// How the read loop ended.
enum class PumpEnd { Finished, Cancelled, ReadError, EncoderFailed };

// One encode job, step by step; run() once.
class EncodeJob {
public:
    EncodeJob(OutputHooks& hooks, const ObjectSettings& settings, const JobArguments& job)
        : hooks_(hooks), settings_(settings), job_(job), b_(*bass()), progress_(job, settings),
          channels_(b_) {}

    HRESULT run() {
        if (!openSource()) {
            if (progress_.cancelled()) return S_OK;
            takeLayerReason();
            return kSourceUnreadable;
        }
        if (!chooseRange()) return kSourceUnreadable;
        if (job_.normalize != 0 && !measurePeak()) return S_OK; // cancelled
        if (!addMixer()) return kEncoderNotStarted;
        addFilters();
        // Before the encoder starts, which may keep room for them.
        if (settings_.transferTags)
            tags_ = collectTags(job_.fileName, settings_.mapTagFields, settings_.tagValues);
        if (!startEncoder()) return kEncoderNotStarted;
        addGainStage();
        return finish(pump());
    }

private:
    // The source as a stream, else as a tracker module.
    bool openSource() {
        const OpenCancelScope cancel(b_, progress_);
        const DWORD moduleRate = job_.resampleSampleRate ? job_.resampleSampleRate : 44100;
        channels_.source =
            b_.BASS_StreamCreateFile(FALSE, job_.fileName.c_str(), 0, 0, hooks_.sourceFlags());
        if (!channels_.source && !progress_.cancelled())
            channels_.source =
                b_.BASS_MusicLoad(FALSE, job_.fileName.c_str(), 0, 0, kSourceFloat, moduleRate);
        return channels_.source != 0;
    }

    // What the source is, and the bytes of it to encode; the source is left
    // at the range's start.
    bool chooseRange() {
        BASS_CHANNELINFO info{};
        b_.BASS_ChannelGetInfo(channels_.source, &info);
        // The resolution is in the low word; the high word holds other facts.
        facts_ = SourceFacts{info.freq, info.chans, info.origres & 0xFFFF};
        if (facts_.channels == 0 || facts_.rate == 0) return false;
        sourceLength_ = b_.BASS_ChannelGetLength(channels_.source, BASS_POS_BYTE);
        if (sourceLength_ == kNoBytes) return false;
        start_ = job_.startPosition != 0
                     ? b_.BASS_ChannelSeconds2Bytes(channels_.source, job_.startPosition)
                     : 0;
        // A range that begins at or past the end has nothing to encode.
        if (start_ == kNoBytes || start_ >= sourceLength_) return false;
        length_ = sourceLength_ - start_;
        if (job_.length != 0) {
            length_ = b_.BASS_ChannelSeconds2Bytes(channels_.source, job_.length);
            if (length_ == kNoBytes) return false;
            // The source decodes no further than the range and a little more
            // for the resampler, not as far ahead as it would read into the
            // rest of the file. Only a saving: a layer that can't end early
            // is read as far as needed all the same.
            const QWORD margin = b_.BASS_ChannelSeconds2Bytes(channels_.source, kEndMargin);
            if (margin != kNoBytes)
                b_.BASS_ChannelSetPosition(channels_.source, start_ + length_ + margin,
                                           BASS_POS_END);
        }
        return b_.BASS_ChannelSetPosition(channels_.source, start_, BASS_POS_BYTE);
    }

    // The level pass, which the sinks may stop; false when they did.
    bool measurePeak() {
        const std::optional<float> peak = detectLevel(channels_.source, start_, length_,
                                                      [this] { return progress_.askToStop(); });
        if (!peak) return false;
        peak_ = *peak;
        return true;
    }

    // A mixer when the output's rate or channel count differs from the
    // source's, and the bytes the encode pass reads from the final channel.
    bool addMixer() {
        const DWORD rate = hooks_.outputRate(job_.resampleSampleRate, facts_);
        const DWORD channels = hooks_.outputChannels(job_.channels, facts_);
        total_ = length_;
        if (rate == facts_.rate && channels == facts_.channels) return true;
        const DWORD sampleFlag = hooks_.floatMixer(facts_) ? BASS_SAMPLE_FLOAT : 0;
        channels_.mixer =
            bassMix()->BASS_Mixer_StreamCreate(rate, channels, kMixerFlags | sampleFlag);
        if (!channels_.mixer || !bassMix()->BASS_Mixer_StreamAddChannel(
                                    channels_.mixer, channels_.source, BASS_MIXER_CHAN_DOWNMIX))
            return false;
        const double seconds =
            job_.length != 0
                ? job_.length
                : b_.BASS_ChannelBytes2Seconds(channels_.source, sourceLength_ - start_);
        total_ = b_.BASS_ChannelSeconds2Bytes(channels_.mixer, seconds);
        return true;
    }

    // Low pass first, then high pass, on the final channel.
    void addFilters() {
        if (!bassFx()) return;
        if (settings_.lowPassCenter != 0)
            addFilter(b_, channels_.final(), BASS_BFX_BQF_LOWPASS, settings_.lowPassCenter,
                      settings_.lowPassBandwidth);
        if (settings_.highPassCenter != 0)
            addFilter(b_, channels_.final(), BASS_BFX_BQF_HIGHPASS, settings_.highPassCenter,
                      settings_.highPassBandwidth);
    }

    // The output file, made here and never through a link, and the format's
    // encoder writing into it.
    bool startEncoder() {
        std::u16string target = job_.outputFileName;
        if (hooks_.writesOutputFile()) {
            output_ = OutputFile::create(job_.outputFileName);
            if (!output_) {
                setFailureReasonFromSystem(errno);
                return false;
            }
            target = output_->encoderName();
        }
        JobArguments started = job_;
        if (tags_)
            started.parameters = hooks_.withRoomForTags(job_.parameters, tags_->bytesNeeded());
        encoder_ = hooks_.startEncoder(channels_.final(), started, facts_, target);
        if (!encoder_) takeLayerReason();
        if (!encoder_ && output_) output_->removeIfCreated();
        return encoder_ != 0;
    }

    // The normalising gain on the final channel, after the mixer and the
    // filters. A silent range has no peak to scale to: it is encoded unchanged.
    void addGainStage() {
        if (job_.normalize == 0 || !(peak_ > 0)) return;
        gain_ = static_cast<float>(job_.normalize / peak_);
        b_.BASS_ChannelSetDSP(channels_.final(), &gainCallback, &gain_, 0);
    }

    // The encode pass: pulls the range through the encoder, reporting progress.
    PumpEnd pump() {
        std::vector<char> buffer(kChunk);
        const BassEnc* enc = bassEnc();
        const DWORD final = channels_.final();
        uint64_t done = 0;
        while (b_.BASS_ChannelIsActive(final) != BASS_ACTIVE_STOPPED && done < total_) {
            const auto chunk = static_cast<DWORD>(std::min<uint64_t>(kChunk, total_ - done));
            const DWORD n = b_.BASS_ChannelGetData(final, buffer.data(), chunk);
            if (n == kNoData) // the end, or a source that can no longer be read
                return b_.BASS_ErrorGetCode() == BASS_ERROR_ENDED ? PumpEnd::Finished
                                                                  : PumpEnd::ReadError;
            done += n;
            // A failed write or an encoder program that gave up.
            if (enc && enc->BASS_Encode_IsActive(encoder_) == BASS_ACTIVE_STOPPED)
                return PumpEnd::EncoderFailed;
            if (progress_.report(done, total_)) return PumpEnd::Cancelled;
            if (n == 0) break;
        }
        return PumpEnd::Finished;
    }

    // The channels freed (which completes the output), the output checked to
    // be the file written, and the tags written into it.
    HRESULT finish(PumpEnd end) {
        HRESULT result = end == PumpEnd::EncoderFailed ? kEncoderNotStarted
                         : end == PumpEnd::ReadError   ? kSourceUnreadable
                                                       : S_OK;
        if (end == PumpEnd::EncoderFailed || end == PumpEnd::ReadError) takeLayerReason();
        if (!channels_.free() && result == S_OK) {
            takeLayerReason(); // the output could not be completed
            result = kEncoderNotStarted;
        }
        // Deleted or replaced while the encoder wrote it: nothing was converted.
        if (output_ && !output_->stillInPlace()) return kEncoderNotStarted;
        // An outside program's output is whatever regular file it left.
        if (!output_) output_ = OutputFile::adopt(job_.outputFileName);
        if (!tags_ || !output_ || !output_->holdsAudio()) return result;
        tags::FilePin pin = output_->pin();
        const TagWrite written = tags_->writeInto(pin, hooks_.outputTagTypes());
        if (written != TagWrite::Done && result == S_OK) result = kEncoderNotStarted;
        return result;
    }

    OutputHooks& hooks_;
    const ObjectSettings& settings_;
    const JobArguments& job_;
    const Bass& b_;
    JobProgress progress_;
    SourceFacts facts_;
    QWORD sourceLength_ = 0, start_ = 0, length_ = 0;
    QWORD total_ = 0; // bytes of the range in the final channel's format
    float peak_ = 0;
    float gain_ = 1.0f; // read by the gain stage until the channels are freed
    std::unique_ptr<OutputFile> output_;
    std::unique_ptr<CollectedTags> tags_;
    HENCODE encoder_ = 0;
    JobChannels channels_; // declared last: freed first, while the gain still lives
};

} // namespace

HRESULT runEncodeJob(OutputHooks& hooks, const ObjectSettings& settings, const JobArguments& job) {
    clearFailureReason();
    if (const HRESULT r = checkJob(hooks, settings, job); r != S_OK) return r;
    bass()->BASS_SetDevice(0);
    return EncodeJob(hooks, settings, job).run();
}

namespace {

struct SilenceRange {
    double start = 0;
    double length = 0;
};

// Reports the position of a scan as a whole percentage; the answer is ignored.
void reportScan(const Bass& b, DWORD channel, const JobArguments& job, double& last) {
    if (!job.progress) return;
    const QWORD length = b.BASS_ChannelGetLength(channel, BASS_POS_BYTE);
    if (length == 0 || length == kNoBytes) return;
    const double pct = percentOf(b.BASS_ChannelGetPosition(channel, BASS_POS_BYTE), length);
    if (pct != last) {
        job.progress->ProgressCallback(pct, job.user);
        last = pct;
    }
}

SilenceRange detectSilenceRange(const JobArguments& job, JobProgress& progress,
                                double maxSilenceVolume, double prepend, double append) {
    const Bass& b = *bass();
    SilenceRange range;
    DWORD channel = 0;
    {
        const OpenCancelScope cancel(b, progress);
        channel = b.BASS_StreamCreateFile(FALSE, job.fileName.c_str(), 0, 0, kSourceFloat);
    }
    if (!channel) return range;
    const QWORD fileLength = b.BASS_ChannelGetLength(channel, BASS_POS_BYTE);
    const double duration = b.BASS_ChannelBytes2Seconds(channel, fileLength);
    BASS_CHANNELINFO info{};
    b.BASS_ChannelGetInfo(channel, &info);
    const uint64_t c = info.chans;
    std::vector<float> buffer(kSilenceBlock / 4);
    double last = 0;
    bool startFound = false;
    if (c > 0 && fileLength != kNoBytes) {
        // Forward: the first sample at least as loud as the threshold.
        uint64_t p = 0;
        while (!startFound && b.BASS_ChannelIsActive(channel) != BASS_ACTIVE_STOPPED) {
            const DWORD n = b.BASS_ChannelGetData(channel, buffer.data(), kSilenceBlock);
            const uint64_t frames = n == kNoData ? 0 : (n / 4) / c;
            for (uint64_t f = 0; f < frames && !startFound; ++f)
                for (uint64_t ch = 0; ch < c; ++ch)
                    if (!(std::fabs(buffer[f * c + ch]) < maxSilenceVolume)) {
                        range.start = b.BASS_ChannelBytes2Seconds(channel, p + 4 * c * f);
                        startFound = true;
                        break;
                    }
            if (n != kNoData) p += n;
            reportScan(b, channel, job, last);
            if (n == kNoData || n == 0) break;
        }
        // Backward, block by block from the end: the last loud sample.
        int64_t blockStart = static_cast<int64_t>(fileLength);
        bool endFound = false;
        while (startFound && !endFound && b.BASS_ChannelIsActive(channel) != BASS_ACTIVE_STOPPED) {
            blockStart = std::max<int64_t>(blockStart - kSilenceBlock, 0);
            if (!b.BASS_ChannelSetPosition(channel, static_cast<QWORD>(blockStart), BASS_POS_BYTE))
                break;
            const DWORD n = b.BASS_ChannelGetData(channel, buffer.data(), kSilenceBlock);
            const uint64_t frames = n == kNoData ? 0 : (n / 4) / c;
            for (uint64_t f = frames; f-- > 0 && !endFound;)
                for (uint64_t ch = 0; ch < c; ++ch)
                    if (!(std::fabs(buffer[f * c + ch]) < maxSilenceVolume)) {
                        const double end = b.BASS_ChannelBytes2Seconds(
                            channel, static_cast<QWORD>(blockStart) + 4 * c * f);
                        range.length = end - range.start;
                        endFound = true;
                        break;
                    }
            reportScan(b, channel, job, last);
            if (blockStart == 0) break;
        }
    }
    b.BASS_StreamFree(channel);
    // Widen by the lead-in and the tail (the full lead-in even when the start
    // was clipped at 0), within the file.
    range.start -= prepend;
    if (range.start < 0) range.start = 0;
    range.length += prepend + append;
    if (range.start + range.length > duration) range.length = duration - range.start;
    if (range.length < 0) range.length = 0;
    if (job.progress) job.progress->ProgressCallback(100, job.user);
    return range;
}

} // namespace

HRESULT runSilenceDetectedJob(OutputHooks& hooks, const ObjectSettings& settings, JobArguments job,
                              double maxSilenceVolume, double prependLength, double appendLength) {
    clearFailureReason();
    if (!validSeconds(prependLength) || !validSeconds(appendLength) || std::isnan(maxSilenceVolume))
        return E_INVALIDARG;
    if (!isFile(job.fileName)) return kInputMissing;
    if (!bass()) return kBassMissing;
    if (!bassMix()) return kMixerMissing;
    JobProgress progress(job, settings);
    const SilenceRange range =
        detectSilenceRange(job, progress, maxSilenceVolume, prependLength, appendLength);
    if (progress.cancelled()) return S_OK;
    if (range.length <= 0) return kSourceUnreadable;
    job.startPosition = range.start;
    job.length = range.length;
    return runEncodeJob(hooks, settings, job);
}

} // namespace wavorin
