// libbassenc_aac.so: AAC-LC through FFmpeg's native encoder, in an M4A file
// (m4a_writer.hpp): on every core at a variable bit rate (aac_segments.hpp),
// through one encoder at a constant one. The packets go to the file as they
// come; at the end the movie box gets an edit list and iTunSMPB, both giving
// the encoder's delay and the source's length, so players that read them
// drop the priming samples ahead and the padding of the last frame.
#include "bassenc_aac.h"

#include "../enc/add_on_start.hpp"
#include "../enc/write_all.hpp"
#include "aac_segments.hpp"
#include "aac_setup.hpp"
#include "bass_internal.hpp"
#include "m4a_writer.hpp"
#include "sample_convert.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <atomic>
#include <optional>
#include <span>

namespace bass {

namespace {

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

class AacEncoder final : public Encoder {
public:
    AacEncoder(aac::Context ctx, const SampleFormat& in, std::unique_ptr<m4a::M4aWriter> file)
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

    aac::Context ctx_;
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
            const std::optional<aac::Settings> settings = aac::Parse(r.options);
            if (!settings) return refused(BASS_ERROR_ILLPARAM);
            const std::optional<uint64_t> mask = aac::ChannelMask(r.format.channels);
            if (!aac::AacRate(r.format.rate)) {
                setReason("AAC takes 7350, 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, "
                          "48000, 64000, 88200 or 96000 Hz");
                return refused(BASS_ERROR_FORMAT);
            }
            if (!mask) {
                setReason("AAC is encoded here with 1 to 8 channels");
                return refused(BASS_ERROR_FORMAT);
            }
            if (!r.hasFile) return refused(BASS_ERROR_FORMAT);
            const aac::Recipe recipe{avcodec_find_encoder(AV_CODEC_ID_AAC), *settings, r.format,
                                     *mask};
            if (!recipe.codec) return refused(BASS_ERROR_CODEC);
            // One encoder opened here checks the settings and gives what the
            // file's header needs; the segments' open the same way.
            aac::Context ctx = aac::OpenEncoder(recipe);
            if (!ctx) return refused(BASS_ERROR_FORMAT);
            m4a::AudioTrack track;
            track.sampleRate = r.format.rate;
            track.channels = static_cast<uint16_t>(r.format.channels);
            track.decoderConfig.assign(ctx->extradata, ctx->extradata + ctx->extradata_size);
            track.delay = static_cast<uint32_t>(ctx->initial_padding);
            track.encoder = aac::EncoderName();
            const int fd = openForWriting(r.path);
            if (fd < 0) return refused(BASS_ERROR_CREATE);
            auto file = std::make_unique<m4a::M4aWriter>(fd, std::move(track));
            if (settings->vbr > 0)
                return aac::MakeSegmentedEncoder(recipe, std::move(file), r.expectedFrames);
            return std::make_unique<AacEncoder>(std::move(ctx), r.format, std::move(file));
        });
}
