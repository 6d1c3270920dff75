// libbassenc_aac.so: AAC-LC through FFmpeg's native encoder, written as an
// ADTS stream (each frame with its 7-byte header, no container).
#include "bassenc_aac.h"

#include "../enc/add_on_start.hpp"
#include "../enc/command_line.hpp"
#include "../enc/write_all.hpp"
#include "bass_internal.hpp"
#include "sample_convert.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>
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

// ADTS sampling-frequency index; -1 for a rate AAC can't signal.
int frequencyIndex(uint32_t rate) {
    static constexpr uint32_t rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                         22050, 16000, 12000, 11025, 8000,  7350};
    for (int i = 0; i < static_cast<int>(std::size(rates)); ++i)
        if (rates[i] == rate) return i;
    return -1;
}

// The AAC channel configurations whose speaker order matches the WAVE order
// the channel delivers; 4 and 7 channels have none.
struct ChannelSetup {
    uint64_t mask;     // FFmpeg's speaker mask
    int configuration; // ADTS channel_configuration
};
std::optional<ChannelSetup> channelSetup(uint32_t channels) {
    switch (channels) {
    case 1:
        return ChannelSetup{AV_CH_LAYOUT_MONO, 1};
    case 2:
        return ChannelSetup{AV_CH_LAYOUT_STEREO, 2};
    case 3:
        return ChannelSetup{AV_CH_LAYOUT_SURROUND, 3};
    case 5:
        return ChannelSetup{AV_CH_LAYOUT_5POINT0_BACK, 5};
    case 6:
        return ChannelSetup{AV_CH_LAYOUT_5POINT1_BACK, 6};
    case 8:
        return ChannelSetup{AV_CH_LAYOUT_7POINT1, 7};
    default:
        return std::nullopt;
    }
}

constexpr size_t kAdtsHeaderBytes = 7;
constexpr size_t kMaxAdtsFrameBytes = 8191; // 13-bit frame length

// Header of one ADTS frame: MPEG-4, no CRC, AAC-LC, variable buffer fullness.
std::array<uint8_t, kAdtsHeaderBytes> adtsHeader(int freqIndex, int configuration, size_t length) {
    constexpr int kLowComplexity = 1; // profile field: object type 2 minus 1
    return {0xFF,
            0xF1,
            static_cast<uint8_t>(kLowComplexity << 6 | freqIndex << 2 | (configuration >> 2 & 1)),
            static_cast<uint8_t>((configuration & 3) << 6 | (length >> 11 & 3)),
            static_cast<uint8_t>(length >> 3 & 0xFF),
            static_cast<uint8_t>((length & 7) << 5 | 0x1F),
            0xFC};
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
struct FileCloser {
    int fd = -1;
    ~FileCloser() {
        if (fd >= 0) ::close(fd);
    }
};

class AdtsEncoder final : public Encoder {
public:
    AdtsEncoder(std::unique_ptr<AVCodecContext, ContextDeleter> ctx, const SampleFormat& in,
                int freqIndex, int configuration, int fd)
        : ctx_(std::move(ctx)), frame_(av_frame_alloc()), packet_(av_packet_alloc()), in_(in),
          freqIndex_(freqIndex), configuration_(configuration) {
        file_.fd = fd;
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
        const bool closed = ::close(file_.fd) == 0;
        file_.fd = -1;
        const bool ok = !failed_ && closed;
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
            const size_t length = kAdtsHeaderBytes + static_cast<size_t>(packet_->size);
            if (length > kMaxAdtsFrameBytes) {
                failed_ = true;
            } else {
                const auto header = adtsHeader(freqIndex_, configuration_, length);
                if (!writeAll(file_.fd, header.data(), header.size()) ||
                    !writeAll(file_.fd, packet_->data, static_cast<size_t>(packet_->size)))
                    failed_ = true;
            }
            av_packet_unref(packet_.get());
        }
    }

    std::unique_ptr<AVCodecContext, ContextDeleter> ctx_;
    std::unique_ptr<AVFrame, FrameDeleter> frame_;
    std::unique_ptr<AVPacket, PacketDeleter> packet_;
    SampleFormat in_;
    int freqIndex_, configuration_;
    FileCloser file_;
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
            const int freqIndex = frequencyIndex(r.format.rate);
            const std::optional<ChannelSetup> setup = channelSetup(r.format.channels);
            if (!r.hasFile || freqIndex < 0 || !setup) return refused(BASS_ERROR_FORMAT);
            const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
            if (!codec) return refused(BASS_ERROR_CODEC);
            std::unique_ptr<AVCodecContext, ContextDeleter> ctx(avcodec_alloc_context3(codec));
            if (!ctx) return refused(BASS_ERROR_MEM);
            ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
            ctx->sample_rate = static_cast<int>(r.format.rate);
            ctx->time_base = AVRational{1, ctx->sample_rate};
            ctx->profile = FF_PROFILE_AAC_LOW;
            if (av_channel_layout_from_mask(&ctx->ch_layout, setup->mask) < 0)
                return refused(BASS_ERROR_MEM);
            if (settings->vbr > 0) {
                ctx->flags |= AV_CODEC_FLAG_QSCALE;
                ctx->global_quality = static_cast<int>(
                    kVbrQuality[static_cast<size_t>(settings->vbr - 1)] * FF_QP2LAMBDA);
            } else {
                ctx->bit_rate = settings->bitrate > 0 ? settings->bitrate
                                                      : kDefaultBitsPerChannel * r.format.channels;
            }
            if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return refused(BASS_ERROR_FORMAT);
            const int fd = openForWriting(r.path);
            if (fd < 0) return refused(BASS_ERROR_CREATE);
            return std::make_unique<AdtsEncoder>(std::move(ctx), r.format, freqIndex,
                                                 setup->configuration, fd);
        });
}
