// libbassmix.so: a decoding channel that pulls one source channel through
// libswresample (soxr engine) to its own rate, channel count and sample format.
#include "bass_internal.hpp"
#include "bassmix.h"

#include <algorithm>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace bass {

namespace {

// soxr at precision 20 is its "high quality" setting (20-bit).
constexpr double kSoxrPrecision = 20.0;
// Source frames pulled per step; bounds the memory a step needs.
constexpr uint32_t kMaxSourceFrames = 16384;
// Mixers feeding mixers: deeper chains than this are refused as cycles.
constexpr int kMaxMixerChain = 64;

struct SwrDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

class MixerProducer final : public Producer {
public:
    MixerProducer(const SampleFormat& format, DWORD flags) : format_(format), flags_(flags) {}
    DWORD source() const { return source_; }

    bool addSource(DWORD source, DWORD flags) {
        if (source_ != 0) return fail(BASS_ERROR_ALREADY, false); // one source per mixer
        SampleFormat in;
        if (!channelFormat(source, in)) return false;

        AVChannelLayout inLayout{}, outLayout{};
        if (in.layoutMask &&
            static_cast<uint32_t>(__builtin_popcountll(in.layoutMask)) == in.channels)
            av_channel_layout_from_mask(&inLayout, in.layoutMask);
        else
            av_channel_layout_default(&inLayout, static_cast<int>(in.channels));
        av_channel_layout_default(&outLayout, static_cast<int>(format_.channels));

        SwrContext* raw = nullptr;
        int r = swr_alloc_set_opts2(&raw, &outLayout,
                                    format_.isFloat ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16,
                                    static_cast<int>(format_.rate), &inLayout,
                                    in.isFloat ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16,
                                    static_cast<int>(in.rate), 0, nullptr);
        std::unique_ptr<SwrContext, SwrDeleter> swr(raw);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        if (r < 0 || !swr) return fail(BASS_ERROR_MEM, false);
        av_opt_set_int(swr.get(), "resampler", SWR_ENGINE_SOXR, 0);
        av_opt_set_double(swr.get(), "precision", kSoxrPrecision, 0);
        // soxr resampling to 16-bit integers adds dither seeded from the
        // clock, so the same source gave different samples at every run.
        // Resampled in float and rounded on the way out, the output is the
        // same every time (and as close to the source).
        av_opt_set_sample_fmt(swr.get(), "internal_sample_fmt", AV_SAMPLE_FMT_FLTP, 0);

        // Without the down-mix flag channels map one to one (extra source
        // channels are dropped, missing ones stay silent). A mono source is
        // copied to the first two channels at full level, as players expect.
        const bool downmix = flags & BASS_MIXER_CHAN_DOWNMIX;
        if (!downmix || (in.channels == 1 && format_.channels >= 2)) {
            std::vector<double> matrix(size_t{format_.channels} * in.channels, 0.0);
            for (uint32_t o = 0; o < format_.channels; ++o) {
                if (in.channels == 1 && downmix)
                    matrix[o * in.channels] = o < 2 ? 1.0 : 0.0;
                else if (o < in.channels)
                    matrix[o * in.channels + o] = 1.0;
            }
            if (swr_set_matrix(swr.get(), matrix.data(), static_cast<int>(in.channels)) < 0)
                return fail(BASS_ERROR_UNKNOWN, false);
        }
        if (swr_init(swr.get()) < 0) return fail(BASS_ERROR_FORMAT, false);
        swr_ = std::move(swr);
        in_ = in;
        source_ = source;
        return true;
    }

    // The source's frames still to come at this rate; what soxr holds is
    // a few frames either way.
    uint64_t framesToCome() const override {
        if (!source_ || sourceEnded_) return 0;
        const uint64_t in = bass::framesToCome(source_);
        return in_.rate == 0 ? 0 : in * format_.rate / in_.rate;
    }

    int64_t read(void* dst, uint32_t bytes) override {
        if (!source_) {
            // No source: an ending mixer ends, any other one stalls.
            if (flags_ & BASS_MIXER_END) return fail(BASS_ERROR_ENDED, int64_t{-1});
            return 0;
        }
        const uint32_t wanted = bytes / format_.frameBytes();
        auto* out = static_cast<uint8_t*>(dst);
        uint32_t produced = 0;
        while (produced < wanted) {
            uint8_t* outPtr = out + size_t{produced} * format_.frameBytes();
            const int room = static_cast<int>(wanted - produced);
            int got = 0;
            if (!sourceEnded_) {
                // Ask the source for about what the remaining output needs.
                const uint64_t need =
                    (uint64_t{static_cast<uint32_t>(room)} * in_.rate + format_.rate - 1) /
                    format_.rate;
                const auto frames =
                    static_cast<uint32_t>(std::clamp<uint64_t>(need, 1, kMaxSourceFrames));
                input_.resize(size_t{frames} * in_.frameBytes());
                DWORD n = BASS_ChannelGetData(source_, input_.data(), frames * in_.frameBytes());
                if (n == static_cast<DWORD>(-1)) {
                    // Ended, freed, or unreadable: what soxr holds is flushed
                    // out below, then the mixer ends too.
                    const int err = BASS_ErrorGetCode();
                    if (err != BASS_ERROR_ENDED && err != BASS_ERROR_HANDLE) endError_ = err;
                    sourceEnded_ = true;
                    continue;
                }
                if (n == 0) break; // a stalled source: nothing to give now
                const uint8_t* inPtr = input_.data();
                got = swr_convert(swr_.get(), &outPtr, room, &inPtr,
                                  static_cast<int>(n / in_.frameBytes()));
            } else if (!flushed_) {
                got = swr_convert(swr_.get(), &outPtr, room, nullptr, 0);
                if (got <= 0) flushed_ = true;
            } else {
                break;
            }
            if (got < 0) return fail(BASS_ERROR_UNKNOWN, int64_t{-1});
            produced += static_cast<uint32_t>(got);
        }
        if (produced == 0 && flushed_) {
            if (flags_ & BASS_MIXER_END) return fail(endError_, int64_t{-1});
            return 0;
        }
        return int64_t{produced} * format_.frameBytes();
    }

private:
    SampleFormat format_;
    DWORD flags_;
    DWORD source_ = 0;
    SampleFormat in_;
    std::unique_ptr<SwrContext, SwrDeleter> swr_;
    std::vector<uint8_t> input_;
    bool sourceEnded_ = false;
    bool flushed_ = false;
    int endError_ = BASS_ERROR_ENDED;
};

// The source a mixer channel pulls from; 0 when `handle` is no mixer.
DWORD sourceOfMixer(DWORD handle) {
    DWORD source = 0;
    withProducer(handle, [&](Producer& p) {
        if (auto* mixer = dynamic_cast<MixerProducer*>(&p)) source = mixer->source();
    });
    return source;
}

} // namespace
} // namespace bass

using namespace bass;

extern "C" {

DWORD BASS_Mixer_GetVersion(void) {
    return 0x02040C00;
}

HSTREAM BASS_Mixer_StreamCreate(DWORD freq, DWORD chans, DWORD flags) {
    try {
        if (freq == 0 || chans == 0 || chans > 32) return fail(BASS_ERROR_ILLPARAM, HSTREAM{0});
        SampleFormat format;
        format.rate = freq;
        format.channels = chans;
        format.isFloat = flags & BASS_SAMPLE_FLOAT;
        format.layoutMask = defaultLayoutMask(chans);
        const DWORD h = createChannel(std::make_unique<MixerProducer>(format, flags), format,
                                      flags & (BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE), {});
        if (h) setError(BASS_OK);
        return h;
    } catch (...) {
        return fail(BASS_ERROR_MEM, HSTREAM{0});
    }
}

BOOL BASS_Mixer_StreamAddChannel(HSTREAM handle, DWORD channel, DWORD flags) {
    try {
        // A mixer can't pull from itself, directly or through other mixers.
        DWORD link = channel;
        for (int depth = 0; link != 0; ++depth) {
            if (link == handle || depth == kMaxMixerChain) return fail(BASS_ERROR_ILLPARAM, FALSE);
            link = sourceOfMixer(link);
        }
        bool isMixer = false, added = false;
        if (!withProducer(handle, [&](Producer& p) {
                if (auto* mixer = dynamic_cast<MixerProducer*>(&p)) {
                    isMixer = true;
                    added = mixer->addSource(channel, flags);
                }
            }))
            return FALSE;
        if (!isMixer) return fail(BASS_ERROR_HANDLE, FALSE);
        if (!added) return FALSE;
        setError(BASS_OK);
        return TRUE;
    } catch (...) {
        return fail(BASS_ERROR_MEM, FALSE);
    }
}

} // extern "C"
