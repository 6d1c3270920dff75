// libbassenc_aac.so: AAC-LC through FFmpeg's native encoder, in an M4A file
// (m4a_writer.hpp). The packets go to the file as they come; at the end the
// movie box gets an edit list and iTunSMPB, both giving the encoder's delay
// and the source's length, so players that read them drop the priming
// samples ahead and the padding of the last frame.
#include "bassenc_aac.h"

#include "../enc/add_on_start.hpp"
#include "../enc/command_line.hpp"
#include "../enc/write_all.hpp"
#include "bass_internal.hpp"
#include "m4a_writer.hpp"
#include "sample_convert.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bass {

namespace {

// The five variable-bit-rate steps of --vbr 1..5 as FFmpeg quality values
// (its -q:a scale). On music-like test signals at 44.1 kHz stereo they give
// roughly 70, 85, 115, 170 and 245 kbit/s (README).
constexpr std::array<double, 5> kVbrQuality{0.5, 0.75, 1.0, 1.35, 1.8};
constexpr int64_t kDefaultBitsPerChannel = 64000;

struct AacSettings {
    int vbr = 0;         // 0: constant bit rate; 1..5: quality steps
    int64_t bitrate = 0; // bit/s; 0: the default for the channel count
};

bool integer(const std::string& text, int64_t low, int64_t high, int64_t& value) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || v < low || v > high) return false;
    value = v;
    return true;
}

std::optional<AacSettings> parse(const std::string& options) {
    AacSettings s;
    const std::vector<std::string> args = splitCommandLine(options);
    for (size_t i = 0; i < args.size(); ++i) {
        int64_t v = 0;
        if (args[i] == "--vbr") {
            if (i + 1 >= args.size() || !integer(args[++i], 0, 5, v)) return std::nullopt;
            s.vbr = static_cast<int>(v);
        } else if (args[i] == "--bitrate") {
            if (i + 1 >= args.size() || !integer(args[++i], 1000, 10'000'000, v))
                return std::nullopt;
            s.bitrate = v;
        } else {
            return std::nullopt;
        }
    }
    return s;
}

// The rates with a sampling-frequency index of their own, the ones FFmpeg's
// encoder takes.
bool aacRate(uint32_t rate) {
    static constexpr uint32_t rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                         22050, 16000, 12000, 11025, 8000,  7350};
    return std::find(std::begin(rates), std::end(rates), rate) != std::end(rates);
}

// FFmpeg's speaker masks for the WAVE order the channel delivers. 4
// channels (quadraphonic: front and back pairs) and 7 (6.1) match no AAC
// channel configuration: they are described by a program configuration
// element in the AudioSpecificConfig instead (see needsPce).
std::optional<uint64_t> channelMask(uint32_t channels) {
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

bool needsPce(uint32_t channels) {
    return channels == 4 || channels == 7;
}

// The ©too text: libavcodec's name for itself and the version in use.
std::string encoderName() {
    const unsigned v = avcodec_version();
    return "Lavc" + std::to_string(AV_VERSION_MAJOR(v)) + "." +
           std::to_string(AV_VERSION_MINOR(v)) + "." + std::to_string(AV_VERSION_MICRO(v));
}

struct ContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

class AacEncoder final : public Encoder {
public:
    AacEncoder(std::unique_ptr<AVCodecContext, ContextDeleter> ctx, const SampleFormat& in,
               std::unique_ptr<m4a::M4aWriter> file)
        : ctx_(std::move(ctx)), frame_(av_frame_alloc()), packet_(av_packet_alloc()), in_(in),
          file_(std::move(file)) {
        if (!frame_ || !packet_) failed_ = true;
    }

    void write(const void* data, uint32_t bytes) override {
        if (failed_ || finished_) return;
        const uint32_t frames = bytes / in_.frameBytes();
        const auto* f = static_cast<const float*>(data);
        const auto* s = static_cast<const int16_t*>(data);
        for (uint32_t i = 0; i < frames && !failed_; ++i) {
            if (filled_ == 0 && !startFrame()) return;
            for (uint32_t c = 0; c < in_.channels; ++c) {
                const size_t at = size_t{i} * in_.channels + c;
                reinterpret_cast<float*>(frame_->data[c])[filled_] =
                    in_.isFloat ? f[at] : shortToFloat(s[at]);
            }
            if (++filled_ == ctx_->frame_size) sendFrame();
        }
    }

    bool isActive() const override { return !failed_; }

    bool finish() override {
        finished_ = true;
        if (!failed_ && filled_ > 0) sendFrame(); // the last, shorter frame
        if (!failed_ && avcodec_send_frame(ctx_.get(), nullptr) < 0) failed_ = true;
        if (!failed_) drainPackets();
        // The movie box only after a clean run; the file is closed either way.
        const bool ok = !failed_ && file_->finish(static_cast<uint64_t>(pts_));
        file_.reset();
        failed_ = !ok;
        return ok ? true : fail(BASS_ERROR_CREATE, false);
    }

private:
    bool startFrame() {
        frame_->nb_samples = ctx_->frame_size;
        frame_->format = ctx_->sample_fmt;
        if (!frame_->buf[0]) {
            if (av_channel_layout_copy(&frame_->ch_layout, &ctx_->ch_layout) < 0 ||
                av_frame_get_buffer(frame_.get(), 0) < 0) {
                failed_ = true;
                return false;
            }
        } else if (av_frame_make_writable(frame_.get()) < 0) { // the encoder may hold the last one
            failed_ = true;
            return false;
        }
        return true;
    }

    void sendFrame() {
        frame_->nb_samples = filled_;
        frame_->pts = pts_;
        pts_ += filled_;
        filled_ = 0;
        if (avcodec_send_frame(ctx_.get(), frame_.get()) < 0)
            failed_ = true;
        else
            drainPackets();
    }

    // Writes every packet the encoder has ready.
    void drainPackets() {
        while (!failed_) {
            const int r = avcodec_receive_packet(ctx_.get(), packet_.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            if (r < 0) {
                failed_ = true;
                return;
            }
            const auto size = static_cast<size_t>(packet_->size);
            // The duration FFmpeg gives the last packet covers only what is
            // left of the source; the others are a whole frame.
            const int64_t d = packet_->duration;
            const auto duration =
                static_cast<uint32_t>(d > 0 && d < ctx_->frame_size ? d : ctx_->frame_size);
            if (size == 0 || !file_->addPacket(std::span(packet_->data, size), duration))
                failed_ = true;
            av_packet_unref(packet_.get());
        }
    }

    std::unique_ptr<AVCodecContext, ContextDeleter> ctx_;
    std::unique_ptr<AVFrame, FrameDeleter> frame_;
    std::unique_ptr<AVPacket, PacketDeleter> packet_;
    SampleFormat in_;
    std::unique_ptr<m4a::M4aWriter> file_;
    int filled_ = 0; // samples per channel in the frame being filled
    int64_t pts_ = 0;
    std::atomic<bool> failed_ = false;
    bool finished_ = false;
};

} // namespace
} // namespace bass

using namespace bass;

extern "C" HENCODE BASS_Encode_AAC_StartFile(DWORD handle, const void* options, DWORD flags,
                                             const void* filename) {
    return startAddOn(
        handle, options, flags, filename, [](const AddOnRequest& r) -> std::unique_ptr<Encoder> {
            const std::optional<AacSettings> settings = parse(r.options);
            if (!settings) return refused(BASS_ERROR_ILLPARAM);
            const std::optional<uint64_t> mask = channelMask(r.format.channels);
            if (!aacRate(r.format.rate)) {
                setReason("AAC takes 7350, 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, "
                          "48000, 64000, 88200 or 96000 Hz");
                return refused(BASS_ERROR_FORMAT);
            }
            if (!mask) {
                setReason("AAC is encoded here with 1 to 8 channels");
                return refused(BASS_ERROR_FORMAT);
            }
            if (!r.hasFile) return refused(BASS_ERROR_FORMAT);
            const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
            if (!codec) return refused(BASS_ERROR_CODEC);
            std::unique_ptr<AVCodecContext, ContextDeleter> ctx(avcodec_alloc_context3(codec));
            if (!ctx) return refused(BASS_ERROR_MEM);
            ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
            ctx->sample_rate = static_cast<int>(r.format.rate);
            ctx->time_base = AVRational{1, ctx->sample_rate};
            ctx->profile = FF_PROFILE_AAC_LOW;
            ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER; // the AudioSpecificConfig for esds
            if (av_channel_layout_from_mask(&ctx->ch_layout, *mask) < 0)
                return refused(BASS_ERROR_MEM);
            if (needsPce(r.format.channels) && av_opt_set_int(ctx->priv_data, "aac_pce", 1, 0) < 0)
                return refused(BASS_ERROR_CODEC);
            if (settings->vbr > 0) {
                ctx->flags |= AV_CODEC_FLAG_QSCALE;
                ctx->global_quality = static_cast<int>(
                    kVbrQuality[static_cast<size_t>(settings->vbr - 1)] * FF_QP2LAMBDA);
            } else {
                ctx->bit_rate = settings->bitrate > 0 ? settings->bitrate
                                                      : kDefaultBitsPerChannel * r.format.channels;
            }
            if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return refused(BASS_ERROR_FORMAT);
            if (!ctx->extradata || ctx->extradata_size <= 0 || ctx->frame_size <= 0 ||
                ctx->initial_padding < 0)
                return refused(BASS_ERROR_CODEC);
            m4a::AudioTrack track;
            track.sampleRate = r.format.rate;
            track.channels = static_cast<uint16_t>(r.format.channels);
            track.decoderConfig.assign(ctx->extradata, ctx->extradata + ctx->extradata_size);
            track.delay = static_cast<uint32_t>(ctx->initial_padding);
            track.encoder = encoderName();
            const int fd = openForWriting(r.path);
            if (fd < 0) return refused(BASS_ERROR_CREATE);
            return std::make_unique<AacEncoder>(
                std::move(ctx), r.format, std::make_unique<m4a::M4aWriter>(fd, std::move(track)));
        });
}
