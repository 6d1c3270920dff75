// libbassenc_flac.so: FLAC files through libFLAC, on every core. The input
// is cut into segments of whole blocks that separate libFLAC encoders
// compress at the same time; their frames are renumbered and written in
// order, and STREAMINFO (sizes, total samples, the MD5 signature of the
// input) is written when the file is finished.
#include "bassenc_flac.h"

#include "../enc/add_on_start.hpp"
#include "../enc/command_line.hpp"
#include "../enc/segment_queue.hpp"
#include "../enc/write_all.hpp"
#include "bass_internal.hpp"
#include "flac_frames.hpp"
#include "sample_convert.hpp"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// libFLAC exports this switch but declares it only in its own private
// headers. Each segment's encoder would sign its part of the input, which
// the file can't use; the signature of the whole input is ours. Weak, so a
// libFLAC without it still loads the add-on, and its encoders sign in vain.
extern "C" FLAC__bool FLAC__stream_encoder_set_do_md5(FLAC__StreamEncoder* encoder,
                                                      FLAC__bool value) __attribute__((weak));

namespace bass {

namespace {

constexpr unsigned kDefaultLevel = 5; // the flac tool's default
constexpr unsigned kMaxChannels = 8;  // FLAC's limit
// Blocks per segment: under a second of audio, so that the cores wait
// little at a file's start and end (the window converts one file after the
// other), while starting an encoder stays cheap beside encoding it.
constexpr uint64_t kBlocksPerSegment = 8;

constexpr uint32_t kMaxPadding = (1u << 24) - 1; // a metadata block's largest length

// What an option text asks for, as the flac tool takes it.
struct Options {
    unsigned level = kDefaultLevel;
    // Bytes of a PADDING block after the comments, so that tags written
    // later fit in place; none by default.
    uint32_t padding = 0;
};

// A padding length as "-P" or "--padding=" give it; nothing unless all digits
// and within a block's length.
std::optional<uint32_t> paddingLength(const std::string& text) {
    if (text.empty() || text.size() > 8 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long value = std::stoul(text);
    if (value > kMaxPadding) return std::nullopt;
    return static_cast<uint32_t>(value);
}

// The options; nothing when the text holds an option this encoder doesn't know.
std::optional<Options> parseOptions(const std::string& text) {
    Options o;
    const std::vector<std::string> options = splitCommandLine(text);
    for (size_t i = 0; i < options.size(); ++i) {
        const std::string& option = options[i];
        std::optional<uint32_t> padding;
        if (option == "--best")
            o.level = 8;
        else if (option == "--fast")
            o.level = 0;
        else if (option.size() == 2 && option[0] == '-' && option[1] >= '0' && option[1] <= '8')
            o.level = static_cast<unsigned>(option[1] - '0');
        else if (option.rfind("--compression-level-", 0) == 0 && option.size() == 21 &&
                 option[20] >= '0' && option[20] <= '8')
            o.level = static_cast<unsigned>(option[20] - '0');
        else if (option.rfind("--padding=", 0) == 0 && (padding = paddingLength(option.substr(10))))
            o.padding = *padding;
        else if (option == "-P" && i + 1 < options.size() &&
                 (padding = paddingLength(options[i + 1]))) {
            o.padding = *padding;
            ++i;
        } else
            return std::nullopt;
    }
    return o;
}

unsigned bitsFor(DWORD flags) {
    switch (flags & 0xE) {
    case BASS_ENCODE_FP_8BIT:
        return 8;
    case BASS_ENCODE_FP_24BIT:
    case BASS_ENCODE_FP_32BIT:
        return 24;
    default:
        return 16;
    }
}

struct EncoderDeleter {
    void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};
using LibFlacEncoder = std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter>;

struct Md5Deleter {
    void operator()(AVMD5* m) const { av_free(m); }
};

// How every segment's encoder is set up.
struct Settings {
    unsigned channels = 0, bits = 0, rate = 0, level = 0;
    uint32_t padding = 0; // of the file's opening metadata
};

struct MetadataDeleter {
    void operator()(FLAC__StreamMetadata* m) const { FLAC__metadata_object_delete(m); }
};
using Metadata = std::unique_ptr<FLAC__StreamMetadata, MetadataDeleter>;

// A libFLAC encoder set up for a stream of `s`, writing through `write`;
// the status of its start in `status`. `padding`, which must live as long
// as the encoder, is written after the comment block libFLAC adds.
LibFlacEncoder startLibFlac(const Settings& s, FLAC__StreamEncoderWriteCallback write, void* client,
                            FLAC__StreamEncoderInitStatus& status,
                            FLAC__StreamMetadata* padding = nullptr) {
    LibFlacEncoder encoder(FLAC__stream_encoder_new());
    if (!encoder) {
        status = FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR;
        return nullptr;
    }
    FLAC__stream_encoder_set_channels(encoder.get(), s.channels);
    FLAC__stream_encoder_set_bits_per_sample(encoder.get(), s.bits);
    FLAC__stream_encoder_set_sample_rate(encoder.get(), s.rate);
    FLAC__stream_encoder_set_compression_level(encoder.get(), s.level);
    if (FLAC__stream_encoder_set_do_md5 != nullptr)
        FLAC__stream_encoder_set_do_md5(encoder.get(), false);
    if (padding) FLAC__stream_encoder_set_metadata(encoder.get(), &padding, 1);
    status =
        FLAC__stream_encoder_init_stream(encoder.get(), write, nullptr, nullptr, nullptr, client);
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) return nullptr;
    return encoder;
}

// One run of whole blocks, encoded on its own.
struct Segment {
    uint64_t firstFrame = 0; // the number its first frame gets in the file
    bool first = false;      // the stream's first: its metadata opens the file
    // The input, one channel after the other, each `capacity` samples long
    // with `length` of them filled; kept when the segment is reused, so its
    // pages are touched only once per encoder.
    std::vector<FLAC__int32> samples;
    size_t capacity = 0, length = 0;
    // Filled by the encoding: the opening metadata ("fLaC" and the blocks,
    // first segment only) and the renumbered frames.
    std::vector<uint8_t> metadata, frames;
    uint32_t minFrameSize = UINT32_MAX, maxFrameSize = 0;
};

// Collects what libFLAC writes for one segment.
struct SegmentSink {
    Segment& segment;
    uint64_t frame = 0;
    bool broken = false;

    static FLAC__StreamEncoderWriteStatus write(const FLAC__StreamEncoder*,
                                                const FLAC__byte buffer[], size_t bytes,
                                                uint32_t samples, uint32_t, void* client) {
        auto& sink = *static_cast<SegmentSink*>(client);
        Segment& s = sink.segment;
        if (samples == 0) {
            // Metadata: kept from the first segment only.
            if (s.first) s.metadata.insert(s.metadata.end(), buffer, buffer + bytes);
            return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
        }
        const size_t before = s.frames.size();
        if (!flac::AppendRenumbered({buffer, bytes}, s.firstFrame + sink.frame, s.frames)) {
            sink.broken = true;
            return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        }
        ++sink.frame;
        // A higher number may take more bytes: the size is the frame's now.
        const auto size = static_cast<uint32_t>(s.frames.size() - before);
        s.minFrameSize = std::min(s.minFrameSize, size);
        s.maxFrameSize = std::max(s.maxFrameSize, size);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
};

bool encodeSegment(const Settings& settings, Segment& s) {
    SegmentSink sink{s};
    FLAC__StreamEncoderInitStatus status{};
    // Only the first segment's metadata is written.
    Metadata padding;
    if (s.first && settings.padding > 0) {
        padding.reset(FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING));
        if (!padding) return false;
        padding->length = settings.padding;
    }
    const LibFlacEncoder encoder =
        startLibFlac(settings, &SegmentSink::write, &sink, status, padding.get());
    if (!encoder) return false;
    std::array<const FLAC__int32*, kMaxChannels> channels{};
    for (unsigned c = 0; c < settings.channels; ++c)
        channels[c] = s.samples.data() + c * s.capacity;
    const auto frames = static_cast<unsigned>(s.length);
    bool ok = frames == 0 || FLAC__stream_encoder_process(encoder.get(), channels.data(), frames);
    ok = FLAC__stream_encoder_finish(encoder.get()) && ok;
    return ok && !sink.broken;
}

class FlacEncoder final : public Encoder {
public:
    FlacEncoder(int fd, const SampleFormat& in, const Settings& settings, unsigned blockSize)
        : fd_(fd), in_(in), settings_(settings),
          segmentFrames_(size_t{blockSize} * kBlocksPerSegment), blockSize_(blockSize),
          md5_(av_md5_alloc()),
          segments_([this](Segment& s) { return encodeSegment(settings_, s); },
                    [this](Segment& s) { return writeSegment(s); }) {
        if (md5_) av_md5_init(md5_.get());
    }

    ~FlacEncoder() override {
        if (fd_ >= 0) ::close(fd_);
    }

    void write(const void* data, uint32_t bytes) override {
        if (segments_.Failed() || finished_) return;
        const size_t frames = bytes / in_.frameBytes();
        size_t done = 0;
        while (done < frames) {
            if (!current_) startSegment();
            const size_t n = std::min(segmentFrames_ - current_->length, frames - done);
            append(data, done, n);
            done += n;
            if (current_->length == segmentFrames_) submit();
        }
    }

    bool isActive() const override { return !segments_.Failed() && !failed_; }

    bool finish() override {
        finished_ = true;
        // The last run, or, for a stream without samples, one that only
        // gives the opening metadata.
        if (current_ || !anySubmitted_) {
            if (!current_) startSegment();
            submit();
        }
        const bool ok = segments_.Flush() && !failed_ && writeStreamInfo() &&
                        closeOutput(std::exchange(fd_, -1));
        failed_ = !ok;
        return ok ? true : fail(BASS_ERROR_CREATE, false);
    }

private:
    void startSegment() {
        current_ = segments_.Reuse();
        if (!current_) {
            current_ = std::make_shared<Segment>();
            current_->capacity = segmentFrames_;
            current_->samples.resize(segmentFrames_ * settings_.channels);
        } else {
            Segment& s = *current_;
            s.length = 0;
            s.metadata.clear();
            s.frames.clear();
            s.minFrameSize = UINT32_MAX;
            s.maxFrameSize = 0;
        }
        current_->first = !anySubmitted_;
        current_->firstFrame = nextFrame_;
    }

    // Converts `n` frames from `data` (starting at frame `from`) into the
    // segment's channels, and into the signature as FLAC signs them: each
    // sample in little-endian bytes, as many as its bits need, interleaved.
    void append(const void* data, size_t from, size_t n) {
        Segment& s = *current_;
        const unsigned channels = settings_.channels, bits = settings_.bits;
        const size_t samples = n * channels;
        FLAC__int32* const out = s.samples.data() + s.length;
        s.length += n;
        // 16-bit samples are signed as the shorts they are on this machine.
        const bool signShorts = md5_ && bits == 16 && std::endian::native == std::endian::little;
        if (in_.isFloat) {
            const float* f = static_cast<const float*>(data) + from * channels;
            if (signShorts) md5Shorts_.resize(samples);
            spread(f, n, channels, out, s.capacity, signShorts ? md5Shorts_.data() : nullptr,
                   FloatToInt24(static_cast<int>(bits)));
            if (signShorts) {
                av_md5_update(md5_.get(), reinterpret_cast<const uint8_t*>(md5Shorts_.data()),
                              samples * 2);
                return;
            }
        } else {
            const int16_t* v = static_cast<const int16_t*>(data) + from * channels;
            spread(v, n, channels, out, s.capacity, nullptr, [bits](int16_t x) {
                return bits >= 16 ? FLAC__int32{x} << (bits - 16) : x >> 8;
            });
            if (signShorts) {
                av_md5_update(md5_.get(), reinterpret_cast<const uint8_t*>(v), samples * 2);
                return;
            }
        }
        if (!md5_) return;
        const size_t width = (bits + 7) / 8;
        md5Bytes_.resize(samples * width);
        for (size_t i = 0; i < n; ++i)
            for (unsigned c = 0; c < channels; ++c) {
                const auto v = static_cast<uint32_t>(out[c * s.capacity + i]);
                uint8_t* to = md5Bytes_.data() + (i * channels + c) * width;
                for (size_t b = 0; b < width; ++b)
                    to[b] = static_cast<uint8_t>(v >> (8 * b));
            }
        av_md5_update(md5_.get(), md5Bytes_.data(), md5Bytes_.size());
    }

    // Spreads `n` interleaved frames of `in` over the channels of `out`, each
    // `stride` samples long, through `toInt`; with `shorts`, keeps them there
    // interleaved too. Stereo has a loop of its own that the compiler keeps
    // in registers.
    template <typename T, typename ToInt>
    static void spread(const T* in, size_t n, unsigned channels, FLAC__int32* out, size_t stride,
                       int16_t* shorts, ToInt toInt) {
        if (channels == 2) {
            FLAC__int32* left = out;
            FLAC__int32* right = out + stride;
            for (size_t i = 0; i < n; ++i) {
                const FLAC__int32 l = toInt(in[2 * i]), r = toInt(in[2 * i + 1]);
                left[i] = l;
                right[i] = r;
                if (shorts) {
                    shorts[2 * i] = static_cast<int16_t>(l);
                    shorts[2 * i + 1] = static_cast<int16_t>(r);
                }
            }
            return;
        }
        for (size_t i = 0; i < n; ++i)
            for (unsigned c = 0; c < channels; ++c) {
                const FLAC__int32 v = toInt(in[i * channels + c]);
                out[c * stride + i] = v;
                if (shorts) shorts[i * channels + c] = static_cast<int16_t>(v);
            }
    }

    void submit() {
        std::shared_ptr<Segment> s = std::move(current_);
        anySubmitted_ = true;
        nextFrame_ += (s->length + blockSize_ - 1) / blockSize_;
        totalSamples_ += s->length;
        segments_.Submit(std::move(s));
    }

    // Writes an encoded segment: the opening metadata with the first, then
    // its frames.
    bool writeSegment(const Segment& s) {
        if (s.first &&
            (!parseOpening(s.metadata) || !writeAll(fd_, s.metadata.data(), s.metadata.size())))
            return false;
        if (!s.frames.empty()) {
            minFrameSize_ = std::min(minFrameSize_, s.minFrameSize);
            maxFrameSize_ = std::max(maxFrameSize_, s.maxFrameSize);
        }
        return writeAll(fd_, s.frames.data(), s.frames.size());
    }

    // The opening "fLaC" and STREAMINFO block, which libFLAC wrote first.
    bool parseOpening(const std::vector<uint8_t>& m) {
        return m.size() >= 8 + 34 && m[0] == 'f' && m[1] == 'L' && m[2] == 'a' && m[3] == 'C' &&
               (m[4] & 0x7F) == 0 && flac::ParseStreamInfo({m.data() + 8, 34}, streamInfo_);
    }

    bool writeStreamInfo() {
        flac::StreamInfo info = streamInfo_;
        info.minFrameSize = minFrameSize_ == UINT32_MAX ? 0 : minFrameSize_;
        info.maxFrameSize = maxFrameSize_;
        info.totalSamples = totalSamples_;
        if (md5_) av_md5_final(md5_.get(), info.md5.data());
        const std::array<uint8_t, 34> body = flac::EncodeStreamInfo(info);
        return writeAllAt(fd_, body.data(), body.size(), 8); // after "fLaC" and the block header
    }

    int fd_;
    SampleFormat in_;
    Settings settings_;
    size_t segmentFrames_;
    unsigned blockSize_;
    std::unique_ptr<AVMD5, Md5Deleter> md5_;
    std::vector<uint8_t> md5Bytes_;  // the bytes signed, when not shorts
    std::vector<int16_t> md5Shorts_; // 16-bit samples from floats, signed
    std::shared_ptr<Segment> current_;
    uint64_t nextFrame_ = 0, totalSamples_ = 0;
    bool anySubmitted_ = false;
    flac::StreamInfo streamInfo_;
    uint32_t minFrameSize_ = UINT32_MAX, maxFrameSize_ = 0;
    bool failed_ = false; // a signature or STREAMINFO that could not be written
    bool finished_ = false;
    // Last, so it is gone, with everything it runs, before what they use.
    SegmentQueue<Segment> segments_;
};

FLAC__StreamEncoderWriteStatus discard(const FLAC__StreamEncoder*, const FLAC__byte[], size_t,
                                       uint32_t, uint32_t, void*) {
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

} // namespace
} // namespace bass

using namespace bass;

extern "C" HENCODE BASS_Encode_FLAC_StartFile(DWORD handle, const void* options, DWORD flags,
                                              const void* filename) {
    return startAddOn(
        handle, options, flags, filename, [](const AddOnRequest& r) -> std::unique_ptr<Encoder> {
            const std::optional<Options> asked = parseOptions(r.options);
            if (!asked) return refused(BASS_ERROR_ILLPARAM);
            if (!r.hasFile || r.format.channels > kMaxChannels) return refused(BASS_ERROR_FORMAT);
            const Settings settings{r.format.channels, bitsFor(r.flags), r.format.rate,
                                    asked->level, asked->padding};
            // One encoder started here checks the format and gives the block
            // size; the segments' own start the same way.
            FLAC__StreamEncoderInitStatus status{};
            const LibFlacEncoder probe = startLibFlac(settings, &discard, nullptr, status);
            if (status == FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_SAMPLE_RATE ||
                status == FLAC__STREAM_ENCODER_INIT_STATUS_NOT_STREAMABLE) {
                // The streamable subset, which every player decodes.
                setReason("FLAC takes rates up to 655350 Hz, above 65535 Hz in steps of 10 Hz");
                return refused(BASS_ERROR_FORMAT);
            }
            if (!probe) return refused(BASS_ERROR_FORMAT);
            const unsigned blockSize = FLAC__stream_encoder_get_blocksize(probe.get());
            const int fd = openForWriting(r.path);
            if (fd < 0) return refused(BASS_ERROR_CREATE);
            // The segments keep every core busy: a decoder's own threads
            // would only compete with them.
            withProducer(r.channel, [](Producer& p) { p.preferSerialDecoding(); });
            return std::make_unique<FlacEncoder>(fd, r.format, settings, blockSize);
        });
}
