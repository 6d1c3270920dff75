#include "opus_segments.hpp"

#include "../enc/segment_queue.hpp"
#include "../enc/write_all.hpp"
#include "vorbis_channel_order.hpp"

#include <ogg/ogg.h>
#include <opus/opusenc.h>

#include <algorithm>
#include <random>
#include <vector>

namespace bass::opus {

namespace {

// libopusenc's packets: 20 ms each.
constexpr uint64_t kFrame = 960;
// Packets per segment: 10 s, so that starting an encoder and its pre-roll
// are small beside the segment, and a song spreads over several cores;
// fewer where a short input is cut evenly over the cores (SegmentLength).
constexpr uint64_t kPacketsPerSegment = 500;
// Packets encoded before a segment and dropped: long enough for the energy
// prediction, the pitch filter and the rate control to forget where the
// encoder began.
constexpr uint64_t kPreRollPackets = 25;
// Packets' worth of audio fed past a segment's end: a packet's encoding
// looks ahead of it, and a drained encoder pads what it doesn't see.
constexpr uint64_t kTailPackets = 4;
// Packets per page: one second.
constexpr uint64_t kPacketsPerPage = 50;
constexpr int kMaxPageBody = 255 * 255; // libogg's own flush stops at 4 KiB
// Samples per channel handed to a segment's encoder at a time, so the pages
// it makes (which nothing reads) are dropped as they come.
constexpr size_t kFeedFrames = 48000;

struct Segment {
    bool first = false, last = false;
    uint64_t firstPacket = 0; // the stream's number of its first kept packet
    uint64_t preRoll = 0;     // packets encoded before it and dropped
    uint64_t length = 0;      // its own packets (the last one's may be fewer)
    std::vector<float> input; // interleaved in the Vorbis order, from the pre-roll on
    // Filled by the encoding: the header packets (first segment only) and the
    // kept audio packets, one after the other.
    std::vector<uint8_t> head, tags, packets;
    std::vector<uint32_t> sizes;
};

struct EncoderDeleter {
    void operator()(OggOpusEnc* e) const { ope_encoder_destroy(e); }
};
struct CommentsDeleter {
    void operator()(OggOpusComments* c) const { ope_comments_destroy(c); }
};

// Takes the packets libopusenc makes for one segment: first its two header
// packets, then audio.
struct Collector {
    Segment& segment;
    uint64_t keepUntil; // audio packets past this (counted from the encoder's first) are dropped
    uint64_t packets = 0;

    static void take(void* user, const unsigned char* data, opus_int32 size, opus_uint32) {
        auto& c = *static_cast<Collector*>(user);
        Segment& s = c.segment;
        const uint64_t n = c.packets++;
        if (n < 2) {
            if (s.first) (n == 0 ? s.head : s.tags).assign(data, data + size);
            return;
        }
        const uint64_t audio = n - 2;
        if (audio < s.preRoll || audio >= c.keepUntil) return;
        s.packets.insert(s.packets.end(), data, data + size);
        s.sizes.push_back(static_cast<uint32_t>(size));
    }
};

bool encodeSegment(const Settings& settings, unsigned channels, Segment& s) {
    const std::unique_ptr<OggOpusComments, CommentsDeleter> comments(ope_comments_create());
    if (!comments) return false;
    int error = 0;
    // Mapping family 1 (Vorbis order) carries 3 to 8 channels.
    const std::unique_ptr<OggOpusEnc, EncoderDeleter> enc(ope_encoder_create_pull(
        comments.get(), kRate, static_cast<int>(channels), channels > 2 ? 1 : 0, &error));
    if (!enc) return false;
    Configure(enc.get(), settings, channels);
    Collector collector{s, s.last ? UINT64_MAX : s.preRoll + s.length};
    if (ope_encoder_ctl(enc.get(), OPE_SET_PACKET_CALLBACK(&Collector::take, &collector)) != OPE_OK)
        return false;
    const auto dropPages = [&](int flush) {
        unsigned char* page = nullptr;
        opus_int32 size = 0;
        while (ope_encoder_get_page(enc.get(), &page, &size, flush) == 1) {
        }
    };
    const size_t frames = s.input.size() / channels;
    // libopusenc asserts when drained before any write: an empty segment
    // gets a write of no samples first.
    if (frames == 0 && ope_encoder_write_float(enc.get(), s.input.data(), 0) != OPE_OK)
        return false;
    for (size_t at = 0; at < frames; at += kFeedFrames) {
        const size_t n = std::min(kFeedFrames, frames - at);
        if (ope_encoder_write_float(enc.get(), s.input.data() + at * channels,
                                    static_cast<int>(n)) != OPE_OK)
            return false;
        dropPages(0);
    }
    if (ope_encoder_drain(enc.get()) != OPE_OK) return false;
    dropPages(1);
    // A segment that isn't the last ran past its end, so all its packets are there.
    return s.last || s.sizes.size() == s.length;
}

class SegmentedEncoder final : public Encoder {
public:
    SegmentedEncoder(int fd, const SampleFormat& in, const Settings& settings,
                     uint64_t expectedFrames)
        : fd_(fd), in_(in), settings_(settings),
          segmentPackets_(SegmentLength((expectedFrames + kFrame - 1) / kFrame, kPacketsPerSegment,
                                        kPacketsPerSegment / 4)),
          segments_([this](Segment& s) { return encodeSegment(settings_, in_.channels, s); },
                    [this](Segment& s) { return writeSegment(s); }) {
        std::random_device random;
        ogg_stream_init(&stream_, static_cast<int>(random() & 0x7FFFFFFF));
    }

    ~SegmentedEncoder() override {
        ogg_stream_clear(&stream_);
        if (fd_ >= 0) ::close(fd_);
    }

    void write(const void* data, uint32_t bytes) override {
        if (segments_.Failed() || finished_) return;
        const size_t channels = in_.channels;
        const size_t frames = bytes / in_.frameBytes();
        vorbisOrderedFloats(data, static_cast<uint32_t>(frames), in_.channels, in_.isFloat,
                            ordered_);
        size_t done = 0;
        while (done < frames) {
            if (!current_) current_ = startSegment(0, 0, true);
            std::vector<float>& input = current_->input;
            const size_t room = segmentFrames(*current_) - input.size() / channels;
            const size_t n = std::min(room, frames - done);
            input.insert(input.end(),
                         ordered_.begin() + static_cast<std::ptrdiff_t>(done * channels),
                         ordered_.begin() + static_cast<std::ptrdiff_t>((done + n) * channels));
            done += n;
            totalFrames_ += n;
            if (input.size() / channels == segmentFrames(*current_)) cut();
        }
    }

    bool isActive() const override { return !segments_.Failed() && !failed_; }

    bool finish() override {
        finished_ = true;
        if (!current_) current_ = startSegment(0, 0, true); // a stream without samples
        current_->last = true;
        segments_.Submit(std::move(current_));
        const bool ok = segments_.Flush() && !failed_ && closeOutput(std::exchange(fd_, -1));
        failed_ = !ok;
        return ok ? true : fail(BASS_ERROR_CREATE, false);
    }

private:
    // The input a segment that isn't the last takes, in samples per channel.
    static size_t segmentFrames(const Segment& s) {
        return static_cast<size_t>((s.preRoll + s.length + kTailPackets) * kFrame);
    }

    std::shared_ptr<Segment> startSegment(uint64_t firstPacket, uint64_t preRoll, bool first) {
        std::shared_ptr<Segment> s = segments_.Reuse();
        if (!s) s = std::make_shared<Segment>();
        s->first = first;
        s->last = false;
        s->firstPacket = firstPacket;
        s->preRoll = preRoll;
        s->length = segmentPackets_;
        s->input.clear();
        s->head.clear();
        s->tags.clear();
        s->packets.clear();
        s->sizes.clear();
        return s;
    }

    // Submits the full current segment; the next begins with the end of its
    // input, the next one's pre-roll and the audio both run past the seam.
    void cut() {
        const std::shared_ptr<Segment> full = std::move(current_);
        const uint64_t firstPacket = full->firstPacket + full->length;
        current_ = startSegment(firstPacket, kPreRollPackets, false);
        const size_t from = static_cast<size_t>(
            (firstPacket - kPreRollPackets - (full->firstPacket - full->preRoll)) * kFrame *
            in_.channels);
        current_->input.assign(full->input.begin() + static_cast<std::ptrdiff_t>(from),
                               full->input.end());
        segments_.Submit(full);
    }

    // Writes a segment's packets into the stream, in order, each with the
    // granule position of its end; the stream's last ends at the input's end
    // (past the pre-skip), which trims the padding of the last packet.
    bool writeSegment(const Segment& s) {
        if (s.first && !writeHeaders(s)) return false;
        size_t offset = 0;
        for (size_t i = 0; i < s.sizes.size(); ++i) {
            const uint64_t number = s.firstPacket + i;
            const bool end = s.last && i + 1 == s.sizes.size();
            ogg_packet packet{};
            packet.packet = const_cast<unsigned char*>(s.packets.data() + offset);
            packet.bytes = static_cast<long>(s.sizes[i]);
            packet.e_o_s = end ? 1 : 0;
            packet.granulepos =
                static_cast<ogg_int64_t>(end ? preSkip_ + totalFrames_ : (number + 1) * kFrame);
            packet.packetno = static_cast<ogg_int64_t>(number + 2);
            offset += s.sizes[i];
            // Pages of one second, as the opusenc tool makes them.
            if (ogg_stream_packetin(&stream_, &packet) != 0 ||
                ((number + 1) % kPacketsPerPage == 0 && !writePages()))
                return false;
        }
        return !s.last || writePages();
    }

    // OpusHead alone on the first page, OpusTags ending the second.
    bool writeHeaders(const Segment& s) {
        // "OpusHead", version, channels, then the pre-skip (16 bits, little-endian).
        if (s.head.size() < 19 || !std::equal(s.head.begin(), s.head.begin() + 8, "OpusHead"))
            return false;
        preSkip_ = uint64_t{s.head[10]} | uint64_t{s.head[11]} << 8;
        ogg_packet head{};
        head.packet = const_cast<unsigned char*>(s.head.data());
        head.bytes = static_cast<long>(s.head.size());
        head.b_o_s = 1;
        ogg_packet tags{};
        tags.packet = const_cast<unsigned char*>(s.tags.data());
        tags.bytes = static_cast<long>(s.tags.size());
        tags.packetno = 1;
        return ogg_stream_packetin(&stream_, &head) == 0 && writePages() &&
               ogg_stream_packetin(&stream_, &tags) == 0 && writePages();
    }

    // Writes every packet not yet on a page; libogg starts a new page where
    // one would hold more than 255 lacing values.
    bool writePages() {
        ogg_page page;
        while (ogg_stream_flush_fill(&stream_, &page, kMaxPageBody))
            if (!writeAll(fd_, page.header, static_cast<size_t>(page.header_len)) ||
                !writeAll(fd_, page.body, static_cast<size_t>(page.body_len)))
                return false;
        return true;
    }

    int fd_;
    SampleFormat in_;
    Settings settings_;
    uint64_t segmentPackets_;
    ogg_stream_state stream_{};
    std::vector<float> ordered_; // the channel's samples as floats in the Vorbis order
    std::shared_ptr<Segment> current_;
    uint64_t totalFrames_ = 0, preSkip_ = 0;
    bool failed_ = false;
    bool finished_ = false;
    // Last, so it is gone, with everything it runs, before what they use.
    SegmentQueue<Segment> segments_;
};

} // namespace

std::unique_ptr<Encoder> MakeSegmentedEncoder(int fd, const SampleFormat& format,
                                              const Settings& settings, uint64_t expectedFrames) {
    return std::make_unique<SegmentedEncoder>(fd, format, settings, expectedFrames);
}

} // namespace bass::opus
