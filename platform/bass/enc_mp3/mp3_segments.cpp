#include "mp3_segments.hpp"

#include "../enc/segment_queue.hpp"
#include "../enc/write_all.hpp"
#include "lame_tag.hpp"
#include "mp3_frames.hpp"
#include "sample_convert.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace bass::mp3 {

namespace {

// Frames' worth of audio fed past a segment's end: LAME looks ahead, and a
// flushed encoder pads what it doesn't see.
constexpr uint64_t kTailFrames = 10;
// Where two segments meet, the stream may change from one encoder's frames
// to the other's up to this many frames before the segments' boundary (the
// later encoder's last pre-roll frames) or after it (the earlier one's first
// tail frames): at a frame where the later encoder's bit reservoir holds no
// more than the stream leaves it, so that all its frames fit.
constexpr uint64_t kSeamBefore = 12, kSeamAfter = 5;
// LAME hands out a frame some frames after its audio (it looks ahead, and a
// frame is complete only once the main data after it has filled its room).
constexpr uint64_t kOutputLag = 3;
static_assert(kSeamBefore < kPreRollFrames && kSeamAfter + kOutputLag <= kTailFrames);
static_assert(kFramesPerSegment / 4 > kSeamBefore + kSeamAfter);

struct Segment {
    bool first = false, last = false;
    uint64_t preRoll = 0;           // frames encoded before the segment
    uint64_t length = 0;            // its own frames (the last one's may be fewer)
    uint64_t firstFrame = 0;        // the stream's number of frames[0]
    std::vector<float> left, right; // the input from the pre-roll on
    // Filled by the encoding: its frames from the seam window before it (or
    // the stream's start) to the end of the window after it (or the end).
    std::vector<Frame> frames;
    // The encoder, left running (flushed only in the last segment), with
    // all it has handed out, so that the stream can go on with it past the
    // next seam.
    Lame lame;
    std::vector<uint8_t> output;
    std::vector<uint8_t> infoFrame; // first segment: LAME's info frame, as reserved
};

// Encodes more of the input with `lame`, flushing it at the stream's end,
// onto `output`. False on LAME's failure.
bool encodeMore(lame_global_flags* lame, const float* left, const float* right, size_t n, bool end,
                std::vector<uint8_t>& output) {
    const size_t at = output.size();
    output.resize(at + n * 5 / 4 + 7200);
    int bytes = 0;
    if (n > 0) {
        bytes =
            lame_encode_buffer_ieee_float(lame, left, right, static_cast<int>(n),
                                          output.data() + at, static_cast<int>(output.size() - at));
        if (bytes < 0) return false;
    }
    int flushed = 0;
    if (end) {
        output.resize(at + static_cast<size_t>(bytes) + 7200);
        flushed = lame_encode_flush(lame, output.data() + at + bytes, 7200);
        if (flushed < 0) return false;
    }
    output.resize(at + static_cast<size_t>(bytes + flushed));
    return true;
}

// The frames of an encoder's output so far, `skip` bytes in (its info
// frame); a frame LAME has only begun to hand out is left for later.
std::optional<std::vector<Frame>> framesOf(const std::vector<uint8_t>& output, size_t skip) {
    std::vector<Frame> frames;
    Unpacker unpacker;
    size_t used = 0;
    if (!unpacker.Take(std::span(output).subspan(skip), frames, used)) return std::nullopt;
    return frames;
}

// Encodes a segment and keeps the frames the stream may take from it.
bool encodeSegment(const LameRecipe& recipe, Segment& s) {
    s.lame = MakeLame(recipe, s.first);
    s.output.clear();
    if (!s.lame ||
        !encodeMore(s.lame.get(), s.left.data(), s.right.data(), s.left.size(), s.last, s.output))
        return false;
    size_t skip = 0;
    if (s.first) {
        // LAME opens with the frame it reserves for its info frame, unless a
        // frame is too small to hold one; it says how large the frame is.
        unsigned char none[1];
        skip = lame_get_lametag_frame(s.lame.get(), none, 0);
        const std::optional<FrameHeader> h = ParseHeader(s.output);
        if (skip > 0 && (!h || h->frameBytes != skip || skip > s.output.size())) return false;
        s.infoFrame.assign(s.output.begin(), s.output.begin() + static_cast<std::ptrdiff_t>(skip));
    }
    std::optional<std::vector<Frame>> frames = framesOf(s.output, skip);
    const size_t begin = s.first ? 0 : static_cast<size_t>(s.preRoll - kSeamBefore);
    const size_t end = s.last ? (frames ? frames->size() : 0)
                              : static_cast<size_t>(s.preRoll + s.length + kSeamAfter);
    if (!frames || begin > end || end > frames->size()) return false;
    s.frames.assign(std::make_move_iterator(frames->begin() + static_cast<std::ptrdiff_t>(begin)),
                    std::make_move_iterator(frames->begin() + static_cast<std::ptrdiff_t>(end)));
    return true;
}

class SegmentedEncoder final : public Encoder {
public:
    SegmentedEncoder(int fd, LameRecipe recipe, uint32_t frameSamples, SegmentPlan plan)
        : fd_(fd), recipe_(std::move(recipe)), frameSamples_(frameSamples), preRoll_(plan.preRoll),
          segmentFrames_(plan.frames),
          segments_([this](Segment& s) { return encodeSegment(recipe_, s); },
                    [this](Segment& s) { return writeSegment(s); }) {}

    ~SegmentedEncoder() override {
        if (fd_ >= 0) ::close(fd_);
    }

    void write(const void* data, uint32_t bytes) override {
        if (segments_.Failed() || finished_) return;
        const SampleFormat& in = recipe_.format;
        const size_t frames = bytes / in.frameBytes();
        size_t done = 0;
        while (done < frames) {
            if (!current_) current_ = startSegment(0, 0, true);
            const size_t n =
                std::min(segmentSamples(*current_) - current_->left.size(), frames - done);
            append(data, done, n);
            done += n;
            totalSamples_ += n;
            if (current_->left.size() == segmentSamples(*current_)) cut();
        }
    }

    bool isActive() const override { return !segments_.Failed() && !failed_; }

    bool finish() override {
        finished_ = true;
        if (!current_) current_ = startSegment(0, 0, true); // a stream without samples
        current_->last = true;
        segments_.Submit(std::move(current_));
        bool ok = segments_.Flush() && !failed_ && emit(packer_.TakeAll()) && writeInfoFrame();
        if (!closeOutput(std::exchange(fd_, -1))) ok = false;
        failed_ = !ok;
        return ok ? true : fail(BASS_ERROR_CREATE, false);
    }

private:
    // The input a segment that isn't the last takes, per channel.
    size_t segmentSamples(const Segment& s) const {
        return static_cast<size_t>((s.preRoll + segmentFrames_ + kTailFrames) * frameSamples_);
    }

    std::shared_ptr<Segment> startSegment(uint64_t preRoll, uint64_t firstFrame, bool first) {
        std::shared_ptr<Segment> s = segments_.Reuse();
        if (!s) s = std::make_shared<Segment>();
        s->first = first;
        s->last = false;
        s->preRoll = preRoll;
        s->length = segmentFrames_;
        s->firstFrame = firstFrame;
        s->left.clear();
        s->right.clear();
        s->frames.clear();
        s->lame.reset();
        s->output.clear();
        s->infoFrame.clear();
        return s;
    }

    // LAME takes separate channels; floats are full scale at 1.0.
    void append(const void* data, size_t from, size_t n) {
        const SampleFormat& in = recipe_.format;
        const auto* f = static_cast<const float*>(data);
        const auto* v = static_cast<const int16_t*>(data);
        for (size_t i = from; i < from + n; ++i) {
            const size_t at = i * in.channels;
            const float l = in.isFloat ? f[at] : shortToFloat(v[at]);
            const float r = in.channels < 2 ? l : in.isFloat ? f[at + 1] : shortToFloat(v[at + 1]);
            current_->left.push_back(l);
            current_->right.push_back(r);
        }
    }

    // Submits the full current segment; the next begins with the end of its
    // input: the next one's pre-roll and the audio both run past the seam.
    void cut() {
        const std::shared_ptr<Segment> full = std::move(current_);
        seam_ += segmentFrames_;
        current_ = startSegment(preRoll_, seam_ - kSeamBefore, false);
        const auto from = static_cast<std::ptrdiff_t>((full->preRoll + segmentFrames_ - preRoll_) *
                                                      frameSamples_);
        current_->left.assign(full->left.begin() + from, full->left.end());
        current_->right.assign(full->right.begin() + from, full->right.end());
        segments_.Submit(full);
    }

    bool writeSegment(Segment& s) {
        if (s.first && !s.infoFrame.empty()) {
            // Room for the info frame, written when the file is complete.
            infoFrame_ = std::move(s.infoFrame);
            const std::vector<uint8_t> room(infoFrame_.size(), 0);
            if (!writeAll(fd_, room.data(), room.size())) return false;
        }
        // The segment's frames that the stream takes now end where the
        // window of the next seam begins; the rest wait for the next segment.
        const uint64_t nextWindow = s.first ? segmentFrames_ - kSeamBefore : segmentFrames_;
        const uint64_t own = s.last ? s.frames.size() : nextWindow;
        if (s.first ? join(0, s.frames, 0, own) : joinAtSeam(s, own)) {
            // The stream goes on with this segment's encoder.
            if (s.first) infoSource_ = std::move(s.lame);
            running_.lame = s.first ? infoSource_.get() : (owned_ = std::move(s.lame)).get();
            running_.output = std::move(s.output);
            running_.skip = s.first ? infoFrame_.size() : 0;
            running_.firstFrame = s.first ? 0 : s.firstFrame + kSeamBefore - s.preRoll;
            running_.fed = running_.firstFrame * frameSamples_ + s.left.size();
            running_.unpacker = Unpacker();
            running_.frames.clear();
            if (!s.last)
                held_.assign(
                    std::make_move_iterator(s.frames.begin() + static_cast<std::ptrdiff_t>(own)),
                    std::make_move_iterator(s.frames.end()));
        } else if (!goOn(s)) {
            return false;
        }
        return emit(packer_.TakeComplete());
    }

    // No frame of the seam's window lets the later encoder's frames fit
    // behind the stream: the encoder of the frames before the seam encodes
    // this segment too, as one encoder over both, and the seam is gone.
    bool goOn(const Segment& s) {
        const uint64_t start = (s.firstFrame + kSeamBefore - s.preRoll) * frameSamples_;
        if (!running_.lame || running_.fed < start || running_.fed - start > s.left.size())
            return false;
        const size_t fresh = static_cast<size_t>(running_.fed - start);
        if (!encodeMore(running_.lame, s.left.data() + fresh, s.right.data() + fresh,
                        s.left.size() - fresh, s.last, running_.output))
            return false;
        running_.fed += s.left.size() - fresh;
        // The frames it has handed out since it was last taken apart.
        size_t used = 0;
        if (!running_.unpacker.Take(std::span(running_.output).subspan(running_.skip),
                                    running_.frames, used))
            return false;
        running_.output.erase(running_.output.begin(),
                              running_.output.begin() +
                                  static_cast<std::ptrdiff_t>(running_.skip + used));
        running_.skip = 0;
        std::vector<Frame>& frames = running_.frames;
        // Its frames from the end of the held ones (the window's end) to the
        // next window's start, or to the end.
        const uint64_t seam = s.firstFrame + kSeamBefore;
        if (seam + kSeamAfter < running_.firstFrame) return false;
        const uint64_t from = seam + kSeamAfter - running_.firstFrame;
        const uint64_t to =
            s.last ? frames.size() : seam + segmentFrames_ - kSeamBefore - running_.firstFrame;
        if (!join(held_.size(), frames, from, to)) return false;
        if (s.last) return true;
        const uint64_t next = to + kSeamBefore + kSeamAfter;
        if (next > frames.size()) return false;
        held_.assign(std::make_move_iterator(frames.begin() + static_cast<std::ptrdiff_t>(to)),
                     std::make_move_iterator(frames.begin() + static_cast<std::ptrdiff_t>(next)));
        // Those after the held ones start the next segment's share.
        frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(next));
        running_.firstFrame += next;
        return true;
    }

    // Tries the seam at each frame of the window: the segments' boundary
    // first, then one frame later, one earlier, and so on.
    bool joinAtSeam(const Segment& s, uint64_t own) {
        for (uint64_t step = 0; step <= 2 * std::max(kSeamBefore, kSeamAfter); ++step) {
            const int64_t offset =
                step % 2 ? static_cast<int64_t>(step / 2 + 1) : -static_cast<int64_t>(step / 2);
            if (offset > static_cast<int64_t>(kSeamAfter) ||
                -offset > static_cast<int64_t>(kSeamBefore))
                continue;
            // Held frames up to the seam, the segment's from there on; both
            // begin at the window's first frame.
            const auto seam = static_cast<uint64_t>(static_cast<int64_t>(kSeamBefore) + offset);
            if (join(seam, s.frames, seam, own, true)) return true;
        }
        return false;
    }

    // Adds held_[0, heldCount) and frames[from, to) if all of them fit;
    // else nothing. At a `seam`, where frames[from] comes from another
    // encoder than the frame before it, one of them must also find as much
    // of the reservoir as its own encoder gave it: then the frames that
    // encoder goes on with (those held for the next seam, and any after
    // them) fit as well.
    bool join(uint64_t heldCount, const std::vector<Frame>& frames, uint64_t from, uint64_t to,
              bool seam = false) {
        if (heldCount > held_.size() || from > to || to > frames.size()) return false;
        Packer trial = packer_;
        for (uint64_t i = 0; i < heldCount; ++i)
            if (!trial.Add(held_[i])) return false;
        bool caughtUp = !seam;
        for (uint64_t i = from; i < to; ++i) {
            if (!trial.Add(frames[i])) return false;
            caughtUp = caughtUp || trial.LastAsFar();
        }
        if (!caughtUp) return false;
        packer_ = std::move(trial);
        for (uint64_t i = 0; i < heldCount; ++i)
            record(held_[i]);
        for (uint64_t i = from; i < to; ++i)
            record(frames[i]);
        held_.clear();
        return true;
    }

    void record(const Frame& f) {
        frameBytes_.push_back(static_cast<uint32_t>(f.header.frameBytes));
        frameBitrate_.push_back(static_cast<uint16_t>(f.header.bitrate));
    }

    bool emit(const std::vector<uint8_t>& bytes) {
        musicCrc_ = LameCrc(bytes, musicCrc_);
        return writeAll(fd_, bytes.data(), bytes.size());
    }

    bool writeInfoFrame() {
        if (infoFrame_.empty()) return true;
        const size_t size =
            lame_get_lametag_frame(infoSource_.get(), infoFrame_.data(), infoFrame_.size());
        if (size != infoFrame_.size()) return false;
        if (!CompleteInfoFrame(
                infoFrame_, {frameBytes_, frameBitrate_, totalSamples_, frameSamples_, musicCrc_}))
            return false;
        return writeAllAt(fd_, infoFrame_.data(), infoFrame_.size(), 0);
    }

    int fd_;
    LameRecipe recipe_;
    uint32_t frameSamples_;
    uint64_t preRoll_;
    uint64_t segmentFrames_;
    std::shared_ptr<Segment> current_;
    uint64_t totalSamples_ = 0;
    uint64_t seam_ = 0; // the stream's number of the current segment's first frame
    Packer packer_;
    // The last segment's frames from the next seam's window on, for the
    // next segment to join.
    std::vector<Frame> held_;
    // Every audio frame's size and bit rate, for the info frame.
    std::vector<uint32_t> frameBytes_;
    std::vector<uint16_t> frameBitrate_;
    uint16_t musicCrc_ = 0;
    std::vector<uint8_t> infoFrame_;
    Lame infoSource_; // the first segment's encoder, whose info frame the file gets
    // The encoder of the frames before the next seam, for the stream to go on with.
    struct Running {
        lame_global_flags* lame = nullptr; // infoSource_ or owned_
        // What it has handed out and isn't yet taken apart (at first, all).
        std::vector<uint8_t> output;
        size_t skip = 0;           // its info frame's bytes at the start of output
        Unpacker unpacker;         // the reservoir of what was taken apart
        std::vector<Frame> frames; // taken apart, and not yet in the stream
        uint64_t firstFrame = 0;   // the stream's number of frames[0] (or of its first frame)
        uint64_t fed = 0;          // the stream's samples it has been given
    } running_;
    Lame owned_;
    bool failed_ = false;
    bool finished_ = false;
    // Last, so it is gone, with everything it runs, before what they use.
    SegmentQueue<Segment> segments_;
};

} // namespace

std::unique_ptr<Encoder> MakeSegmentedEncoder(int fd, const LameRecipe& recipe,
                                              uint32_t frameSamples, uint64_t expectedSamples,
                                              uint32_t cbrKbps) {
    return std::make_unique<SegmentedEncoder>(
        fd, recipe, frameSamples,
        PlanSegments(expectedSamples / frameSamples, cbrKbps, WorkerPool::Cores()));
}

} // namespace bass::mp3
