#include "encode_job.hpp"

#include "level.hpp"
#include "tag_transfer.hpp"
#include "utf.hpp"

#include <cmath>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace wavorin {

namespace {

constexpr DWORD kChunk = 102400;        // bytes pulled through the encoder per read
constexpr DWORD kSilenceBlock = 409600; // bytes of float samples per silence-scan read

// Tags go only into a regular file that holds something: never into a
// device, a pipe, a folder, or a name a caller reserved and nothing filled.
bool isFile(const std::u16string& name) {
    struct stat st {};
    return !name.empty() && stat(text::pathFromUtf16(name).c_str(), &st) == 0 &&
           S_ISREG(st.st_mode) && st.st_size > 0;
}

bool validSeconds(double v) {
    return v >= 0 && std::isfinite(v);
}

// The checks of steps 2 to 4, in their order; S_OK when the job may run.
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

// Whole percentages, halves to even.
double percentOf(uint64_t done, uint64_t total) {
    return std::nearbyint(static_cast<double>(done) / static_cast<double>(total) * 100.0);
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

// Frees the channels in the job's order; false when completing the output
// (the encoder auto-freed with the final channel) failed.
bool freeChannels(const Bass& b, DWORD source, DWORD mixer) {
    const bool sourceOk = b.BASS_StreamFree(source);
    if (!mixer) return sourceOk;
    return b.BASS_StreamFree(mixer);
}

} // namespace

HRESULT runEncodeJob(OutputHooks& hooks, const ObjectSettings& settings, const JobArguments& job) {
    if (const HRESULT r = checkJob(hooks, settings, job); r != S_OK) return r;
    const Bass& b = *bass();
    const BassMix& mix = *bassMix();

    const DWORD moduleRate = job.resampleSampleRate ? job.resampleSampleRate : 44100;
    b.BASS_SetDevice(0);
    DWORD source = b.BASS_StreamCreateFile(FALSE, job.fileName.c_str(), 0, 0, hooks.sourceFlags());
    if (!source)
        source = b.BASS_MusicLoad(FALSE, job.fileName.c_str(), 0, 0, kSourceFloat, moduleRate);
    if (!source) return kSourceUnreadable;

    HRESULT result = kSourceUnreadable;
    DWORD mixer = 0;
    std::unique_ptr<CollectedTags> tags;
    bool encoderStarted = false;
    float gain = 1.0f; // read by the gain stage until the channels are freed
    do {
        BASS_CHANNELINFO info{};
        b.BASS_ChannelGetInfo(source, &info);
        const SourceFacts facts{info.freq, info.chans, info.origres & 0xFFFF};
        if (facts.channels == 0 || facts.rate == 0) break;

        const QWORD sourceLength = b.BASS_ChannelGetLength(source, BASS_POS_BYTE);
        if (sourceLength == static_cast<QWORD>(-1)) break;
        const QWORD start =
            job.startPosition != 0 ? b.BASS_ChannelSeconds2Bytes(source, job.startPosition) : 0;
        // A range that begins at or past the end has nothing to encode.
        if (start == static_cast<QWORD>(-1) || start >= sourceLength) break;
        QWORD length = sourceLength - start;
        if (job.length != 0) {
            const QWORD asked = b.BASS_ChannelSeconds2Bytes(source, job.length);
            if (asked == static_cast<QWORD>(-1)) break;
            length = asked;
        }
        if (!b.BASS_ChannelSetPosition(source, start, BASS_POS_BYTE)) break;

        float peak = 1.0f;
        if (job.normalize != 0) peak = detectLevel(source, start, length);

        const DWORD rate = hooks.outputRate(job.resampleSampleRate, facts);
        const DWORD channels = hooks.outputChannels(job.channels, facts);
        DWORD final = source;
        QWORD total = length;
        if (rate != facts.rate || channels != facts.channels) {
            mixer = mix.BASS_Mixer_StreamCreate(
                rate, channels, 0x210000 | (hooks.floatMixer(facts) ? BASS_SAMPLE_FLOAT : 0));
            if (!mixer ||
                !mix.BASS_Mixer_StreamAddChannel(mixer, source, BASS_MIXER_CHAN_DOWNMIX)) {
                result = kEncoderNotStarted;
                break;
            }
            total = job.length != 0
                        ? b.BASS_ChannelSeconds2Bytes(mixer, job.length)
                        : b.BASS_ChannelSeconds2Bytes(
                              mixer, b.BASS_ChannelBytes2Seconds(source, sourceLength - start));
            final = mixer;
        }

        if (bassFx()) {
            if (settings.lowPassCenter != 0)
                addFilter(b, final, BASS_BFX_BQF_LOWPASS, settings.lowPassCenter,
                          settings.lowPassBandwidth);
            if (settings.highPassCenter != 0)
                addFilter(b, final, BASS_BFX_BQF_HIGHPASS, settings.highPassCenter,
                          settings.highPassBandwidth);
        }

        const HENCODE encoder = hooks.startEncoder(final, job, facts);
        if (!encoder) {
            result = kEncoderNotStarted;
            break;
        }
        encoderStarted = true;
        if (settings.transferTags) tags = collectTags(job.fileName);

        // A silent range has no peak to scale to: it is encoded unchanged.
        if (job.normalize != 0 && peak > 0) {
            gain = static_cast<float>(job.normalize / peak);
            b.BASS_ChannelSetDSP(final, &gainCallback, &gain, 0);
        }

        std::vector<char> buffer(kChunk);
        uint64_t done = 0;
        double last = 0;
        bool readError = false, encoderFailed = false;
        const BassEnc* enc = bassEnc();
        while (b.BASS_ChannelIsActive(final) != BASS_ACTIVE_STOPPED && done < total) {
            const auto chunk = static_cast<DWORD>(std::min<uint64_t>(kChunk, total - done));
            const DWORD n = b.BASS_ChannelGetData(final, buffer.data(), chunk);
            if (n == static_cast<DWORD>(-1)) {
                // The end, or a source that can no longer be read.
                readError = b.BASS_ErrorGetCode() != BASS_ERROR_ENDED;
                break;
            }
            done += n;
            if (enc && enc->BASS_Encode_IsActive(encoder) == BASS_ACTIVE_STOPPED) {
                encoderFailed = true; // a failed write or an encoder program that gave up
                break;
            }
            const double pct = percentOf(done, total);
            if (job.progress && pct != last) {
                if (job.progress->ProgressCallback(pct, job.user) != 0) break;
                last = pct;
            }
            if (settings.progressCallback && pct != last) {
                if (settings.progressCallback(static_cast<float>(pct),
                                              static_cast<uintptr_t>(job.user)) != 0)
                    break;
                last = pct;
            }
            if (n == 0) break;
        }
        result = encoderFailed ? kEncoderNotStarted : readError ? kSourceUnreadable : S_OK;
    } while (false);

    const bool completed = freeChannels(b, source, mixer);
    if (encoderStarted && !completed && result == S_OK) result = kEncoderNotStarted;
    if (tags && encoderStarted && isFile(job.outputFileName))
        tags->writeInto(job.outputFileName, hooks.outputTagTypes());
    return result;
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
    if (length == 0 || length == static_cast<QWORD>(-1)) return;
    const double pct = percentOf(b.BASS_ChannelGetPosition(channel, BASS_POS_BYTE), length);
    if (pct != last) {
        job.progress->ProgressCallback(pct, job.user);
        last = pct;
    }
}

SilenceRange detectSilenceRange(const JobArguments& job, double maxSilenceVolume, double prepend,
                                double append) {
    const Bass& b = *bass();
    SilenceRange range;
    const DWORD channel = b.BASS_StreamCreateFile(FALSE, job.fileName.c_str(), 0, 0, kSourceFloat);
    if (!channel) return range;
    const QWORD fileLength = b.BASS_ChannelGetLength(channel, BASS_POS_BYTE);
    const double duration = b.BASS_ChannelBytes2Seconds(channel, fileLength);
    BASS_CHANNELINFO info{};
    b.BASS_ChannelGetInfo(channel, &info);
    const uint64_t c = info.chans;
    std::vector<float> buffer(kSilenceBlock / 4);
    double last = 0;
    bool startFound = false;
    if (c > 0 && fileLength != static_cast<QWORD>(-1)) {
        // Forward: the first sample at least as loud as the threshold.
        uint64_t p = 0;
        while (!startFound && b.BASS_ChannelIsActive(channel) != BASS_ACTIVE_STOPPED) {
            const DWORD n = b.BASS_ChannelGetData(channel, buffer.data(), kSilenceBlock);
            const uint64_t frames = n == static_cast<DWORD>(-1) ? 0 : (n / 4) / c;
            for (uint64_t f = 0; f < frames && !startFound; ++f)
                for (uint64_t ch = 0; ch < c; ++ch)
                    if (!(std::fabs(buffer[f * c + ch]) < maxSilenceVolume)) {
                        range.start = b.BASS_ChannelBytes2Seconds(channel, p + 4 * c * f);
                        startFound = true;
                        break;
                    }
            if (n != static_cast<DWORD>(-1)) p += n;
            reportScan(b, channel, job, last);
            if (n == static_cast<DWORD>(-1) || n == 0) break;
        }
        // Backward, block by block from the end: the last loud sample.
        int64_t blockStart = static_cast<int64_t>(fileLength);
        bool endFound = false;
        while (startFound && !endFound && b.BASS_ChannelIsActive(channel) != BASS_ACTIVE_STOPPED) {
            blockStart = std::max<int64_t>(blockStart - kSilenceBlock, 0);
            if (!b.BASS_ChannelSetPosition(channel, static_cast<QWORD>(blockStart), BASS_POS_BYTE))
                break;
            const DWORD n = b.BASS_ChannelGetData(channel, buffer.data(), kSilenceBlock);
            const uint64_t frames = n == static_cast<DWORD>(-1) ? 0 : (n / 4) / c;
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
    if (!validSeconds(prependLength) || !validSeconds(appendLength) || std::isnan(maxSilenceVolume))
        return E_INVALIDARG;
    if (!isFile(job.fileName)) return kInputMissing;
    if (!bass()) return kBassMissing;
    if (!bassMix()) return kMixerMissing;
    const SilenceRange range =
        detectSilenceRange(job, maxSilenceVolume, prependLength, appendLength);
    if (range.length <= 0) return kSourceUnreadable;
    job.startPosition = range.start;
    job.length = range.length;
    return runEncodeJob(hooks, settings, job);
}

} // namespace wavorin
