#include "aac_segments.hpp"

#include "../enc/segment_queue.hpp"
#include "sample_convert.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <span>
#include <vector>

namespace bass::aac {

namespace {

// Frames' worth of audio fed past a segment's end: the encoder looks a
// frame ahead to choose its windows.
constexpr uint64_t kTailFrames = 4;

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

struct Segment {
    bool last = false;
    uint64_t preRoll = 0;     // frames encoded before the segment and dropped
    uint64_t length = 0;      // its own frames (the last one's may be fewer)
    std::vector<float> input; // interleaved, from the pre-roll on
    // Filled by the encoding: the kept packets, back to back.
    std::vector<uint8_t> packets;
    std::vector<uint32_t> sizes, durations;
};

// Encodes one segment, keeping the packets of its own frames: all from the
// pre-roll on for the last segment, else `length` of them.
bool encodeSegment(const Recipe& recipe, Segment& s) {
    const Context ctx = OpenEncoder(recipe);
    const std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    const std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    if (!ctx || !frame || !packet) return false;
    const uint64_t keepUntil = s.last ? UINT64_MAX : s.preRoll + s.length;
    uint64_t received = 0;
    const auto receive = [&] {
        for (;;) {
            const int r = avcodec_receive_packet(ctx.get(), packet.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0 || packet->size <= 0) return false;
            const uint64_t n = received++;
            if (n >= s.preRoll && n < keepUntil) {
                s.packets.insert(s.packets.end(), packet->data, packet->data + packet->size);
                s.sizes.push_back(static_cast<uint32_t>(packet->size));
                // The duration FFmpeg gives the last packet covers only what
                // is left of the source; the others are a whole frame.
                const int64_t d = packet->duration;
                s.durations.push_back(static_cast<uint32_t>(d > 0 && d < kFrame ? d : kFrame));
            }
            av_packet_unref(packet.get());
        }
    };
    const unsigned channels = recipe.format.channels;
    const size_t frames = s.input.size() / channels;
    for (size_t at = 0; at < frames; at += kFrame) {
        const int n = static_cast<int>(std::min<size_t>(kFrame, frames - at));
        frame->nb_samples = n;
        frame->format = ctx->sample_fmt;
        if (av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout) < 0 ||
            av_frame_get_buffer(frame.get(), 0) < 0)
            return false;
        for (unsigned c = 0; c < channels; ++c) {
            auto* plane = reinterpret_cast<float*>(frame->data[c]);
            for (int i = 0; i < n; ++i)
                plane[i] = s.input[(at + static_cast<size_t>(i)) * channels + c];
        }
        frame->pts = static_cast<int64_t>(at);
        const bool sent = avcodec_send_frame(ctx.get(), frame.get()) >= 0;
        av_frame_unref(frame.get()); // the encoder keeps its own reference
        if (!sent || !receive()) return false;
    }
    if (avcodec_send_frame(ctx.get(), nullptr) < 0 || !receive()) return false;
    // A segment that isn't the last ran past its end, so all its packets are there.
    return s.last || s.sizes.size() == s.length;
}

class SegmentedEncoder final : public Encoder {
public:
    SegmentedEncoder(Recipe recipe, std::unique_ptr<m4a::M4aWriter> file, uint64_t expectedFrames)
        : recipe_(std::move(recipe)), file_(std::move(file)),
          segmentFrames_(SegmentLength((expectedFrames + kFrame - 1) / kFrame, kFramesPerSegment,
                                       2 * kPreRollFrames)),
          segments_([this](Segment& s) { return encodeSegment(recipe_, s); },
                    [this](Segment& s) { return writeSegment(s); }) {}

    void write(const void* data, uint32_t bytes) override {
        if (segments_.Failed() || finished_) return;
        const SampleFormat& in = recipe_.format;
        const size_t channels = in.channels;
        const size_t frames = bytes / in.frameBytes();
        const auto* f = static_cast<const float*>(data);
        const auto* v = static_cast<const int16_t*>(data);
        size_t done = 0;
        while (done < frames) {
            if (!current_) current_ = startSegment(0);
            std::vector<float>& input = current_->input;
            const size_t n =
                std::min(segmentSamples(*current_) - input.size() / channels, frames - done);
            if (in.isFloat) {
                input.insert(input.end(), f + done * channels, f + (done + n) * channels);
            } else {
                for (size_t i = done * channels; i < (done + n) * channels; ++i)
                    input.push_back(shortToFloat(v[i]));
            }
            done += n;
            totalFrames_ += n;
            if (input.size() / channels == segmentSamples(*current_)) cut();
        }
    }

    bool isActive() const override { return !segments_.Failed() && !failed_; }

    bool finish() override {
        finished_ = true;
        if (!current_) current_ = startSegment(0); // a stream without samples
        current_->last = true;
        segments_.Submit(std::move(current_));
        // The movie box only after a clean run; the file is closed either way.
        const bool ok = segments_.Flush() && !failed_ && file_->finish(totalFrames_);
        file_.reset();
        failed_ = !ok;
        return ok ? true : fail(BASS_ERROR_CREATE, false);
    }

private:
    // The input a segment that isn't the last takes, in samples per channel.
    static size_t segmentSamples(const Segment& s) {
        return static_cast<size_t>((s.preRoll + s.length + kTailFrames) * kFrame);
    }

    std::shared_ptr<Segment> startSegment(uint64_t preRoll) {
        std::shared_ptr<Segment> s = segments_.Reuse();
        if (!s) s = std::make_shared<Segment>();
        s->last = false;
        s->preRoll = preRoll;
        s->length = segmentFrames_;
        s->input.clear();
        s->packets.clear();
        s->sizes.clear();
        s->durations.clear();
        return s;
    }

    // Submits the full current segment; the next begins with the end of its
    // input: the next one's pre-roll and the audio both run past the seam.
    // (Segments are at least twice the pre-roll, so the second one's starts
    // within the input.)
    void cut() {
        const std::shared_ptr<Segment> full = std::move(current_);
        current_ = startSegment(kPreRollFrames);
        const auto from = static_cast<std::ptrdiff_t>(
            (full->preRoll + full->length - kPreRollFrames) * kFrame * recipe_.format.channels);
        current_->input.assign(full->input.begin() + from, full->input.end());
        segments_.Submit(full);
    }

    bool writeSegment(const Segment& s) {
        size_t offset = 0;
        for (size_t i = 0; i < s.sizes.size(); ++i) {
            if (!file_->addPacket(std::span(s.packets.data() + offset, s.sizes[i]), s.durations[i]))
                return false;
            offset += s.sizes[i];
        }
        return true;
    }

    Recipe recipe_;
    std::unique_ptr<m4a::M4aWriter> file_;
    uint64_t segmentFrames_;
    std::shared_ptr<Segment> current_;
    uint64_t totalFrames_ = 0;
    bool failed_ = false;
    bool finished_ = false;
    // Last, so it is gone, with everything it runs, before what they use.
    SegmentQueue<Segment> segments_;
};

} // namespace

std::unique_ptr<Encoder> MakeSegmentedEncoder(const Recipe& recipe,
                                              std::unique_ptr<m4a::M4aWriter> file,
                                              uint64_t expectedFrames) {
    return std::make_unique<SegmentedEncoder>(recipe, std::move(file), expectedFrames);
}

} // namespace bass::aac
