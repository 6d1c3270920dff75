/*
 * Turns an option string into encoder settings and opens FFmpeg AAC encoders from them. Parse(),
 * AacRate() and ChannelMask() vet the request before a recipe is made; OpenEncoder() then builds a
 * new, independent context from that recipe on each call, so several encoders can be opened alike.
 */
#include "aac_setup.hpp"

#include "../enc/command_line.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace bass::aac {

namespace {

// The five variable-bit-rate steps of --vbr 1..5 as FFmpeg quality values
// (its -q:a scale). On music-like test signals at 44.1 kHz stereo they give
// roughly 70, 85, 115, 170 and 245 kbit/s (README).
constexpr std::array<double, 5> kVbrQuality{0.5, 0.75, 1.0, 1.35, 1.8};
constexpr int64_t kDefaultBitsPerChannel = 64000;

bool integer(const std::string& text, int64_t low, int64_t high, int64_t& value) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // Without digits strtoll leaves `end` at the start, so the terminator test alone would accept
    // an empty text. Trailing characters, as in "128k", are refused, and ERANGE catches values
    // that were clamped to the type's limits.
    if (text.empty() || *end != '\0' || errno == ERANGE || v < low || v > high) return false;
    value = v;
    return true;
}

// 4 channels (quadraphonic: front and back pairs) and 7 (6.1) match no AAC
// channel configuration: a program configuration element in the
// AudioSpecificConfig describes them instead.
bool needsPce(uint32_t channels) {
    return channels == 4 || channels == 7;
}

} // namespace

std::optional<Settings> Parse(const std::string& options) {
    Settings s;
    const std::vector<std::string> args = splitCommandLine(options);
    for (size_t i = 0; i < args.size(); ++i) {
        int64_t v = 0;
        if (args[i] == "--vbr") {
            // The increment consumes the value, so the loop goes on with the next option. A
            // repeated option overrides the earlier one.
            if (i + 1 >= args.size() || !integer(args[++i], 0, 5, v)) return std::nullopt;
            s.vbr = static_cast<int>(v);
        } else if (args[i] == "--bitrate") {
            // In bits per second: "128000" passes, "128" is refused. A --vbr above 0 takes
            // precedence in OpenEncoder(), whatever the order.
            if (i + 1 >= args.size() || !integer(args[++i], 1000, 10'000'000, v))
                return std::nullopt;
            s.bitrate = v;
        } else {
            return std::nullopt;
        }
    }
    return s;
}

bool AacRate(uint32_t rate) {
    static constexpr uint32_t rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                         22050, 16000, 12000, 11025, 8000,  7350};
    return std::find(std::begin(rates), std::end(rates), rate) != std::end(rates);
}

std::optional<uint64_t> ChannelMask(uint32_t channels) {
    switch (channels) {
    case 1:
        return AV_CH_LAYOUT_MONO;
    case 2:
        return AV_CH_LAYOUT_STEREO;
    case 3:
        return AV_CH_LAYOUT_SURROUND;
    case 4:
        return AV_CH_LAYOUT_QUAD;
    case 5:
        return AV_CH_LAYOUT_5POINT0_BACK;
    case 6:
        return AV_CH_LAYOUT_5POINT1_BACK;
    case 7:
        return AV_CH_LAYOUT_6POINT1;
    case 8:
        return AV_CH_LAYOUT_7POINT1;
    default:
        return std::nullopt;
    }
}

std::string EncoderName() {
    // Asks the library loaded at run time, not the headers compiled against.
    const unsigned v = avcodec_version();
    return "Lavc" + std::to_string(AV_VERSION_MAJOR(v)) + "." +
           std::to_string(AV_VERSION_MINOR(v)) + "." + std::to_string(AV_VERSION_MICRO(v));
}

Context OpenEncoder(const Recipe& r) {
    Context ctx(avcodec_alloc_context3(r.codec));
    if (!ctx) return nullptr;
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ctx->sample_rate = static_cast<int>(r.format.rate);
    // One tick is one sample, so the callers can use sample positions as pts and compare packet
    // durations with the frame size.
    ctx->time_base = AVRational{1, ctx->sample_rate};
    ctx->profile = FF_PROFILE_AAC_LOW;
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER; // the AudioSpecificConfig for esds
    if (av_channel_layout_from_mask(&ctx->ch_layout, r.mask) < 0) return nullptr;
    // Has to be set before avcodec_open2(), which builds the AudioSpecificConfig.
    if (needsPce(r.format.channels) && av_opt_set_int(ctx->priv_data, "aac_pce", 1, 0) < 0)
        return nullptr;
    if (r.settings.vbr > 0) {
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        // FFmpeg takes the quality in lambda units, 118 to a step: --vbr 3 picks index 2, 1.0, and
        // gives 118; --vbr 5 gives 212 after truncation.
        ctx->global_quality =
            static_cast<int>(kVbrQuality[static_cast<size_t>(r.settings.vbr - 1)] * FF_QP2LAMBDA);
    } else {
        // Without a bit rate, stereo gets 2 * 64000 = 128000 bit/s.
        ctx->bit_rate = r.settings.bitrate > 0 ? r.settings.bitrate
                                               : kDefaultBitsPerChannel * r.format.channels;
    }
    if (avcodec_open2(ctx.get(), r.codec, nullptr) < 0) return nullptr;
    // The M4A track is described by extradata and the padding, and the segments are cut in units
    // of kFrame samples, so an encoder that differs here is refused.
    if (!ctx->extradata || ctx->extradata_size <= 0 || ctx->frame_size != kFrame ||
        ctx->initial_padding < 0)
        return nullptr;
    return ctx;
}

} // namespace bass::aac
