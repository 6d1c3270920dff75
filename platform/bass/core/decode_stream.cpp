#include "decode_stream.hpp"

#include "channel_type.hpp"
#include "file_tags.hpp"
#include "sample_convert.hpp"
#include "vorbis_durations.hpp"

#include "bytes/byte_reader.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
}

namespace bass {

namespace {

// The sample count that a Musepack SV8 file's stream header states, when the
// file begins with one and starts without silence to skip: its length. The
// demuxer's packet durations don't add up to it, and the decoder gives whole
// frames, so the last one runs on past the end of the audio.
std::optional<int64_t> musepack8Samples(const FileReader& file) {
    uint8_t head[64];
    bytes::ByteReader r({head, file.readHead(head, sizeof head)});
    const auto magic = r.bytes(6);
    if (!magic || std::memcmp(magic->data(), "MPCKSH", 6) != 0) return std::nullopt;
    // Numbers of 7 bits a byte, most significant first, the top bit set on
    // every byte but the last.
    const auto number = [&r]() -> std::optional<uint64_t> {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) {
            const auto b = r.u8();
            if (!b) return std::nullopt;
            v = v << 7 | (*b & 0x7F);
            if (!(*b & 0x80)) return v;
        }
        return std::nullopt;
    };
    if (!number() || !r.skip(4) || !r.u8()) return std::nullopt; // size, checksum, version
    const auto samples = number(), silence = number();
    if (!samples || !silence || *silence != 0 || *samples > uint64_t{INT64_MAX})
        return std::nullopt;
    return static_cast<int64_t>(*samples);
}

// Damaged data: this many failed packets in a row end the stream, so a file of
// garbage can't keep the reader busy forever.
constexpr int kMaxConsecutiveErrors = 1000;
// Samples decoded before a seek target so that decoders with memory (MP3's bit
// reservoir, overlapping transforms) are settled when the target is reached.
constexpr int64_t kSeekPrerollSamples = 8192;
// Lengths beyond this (about 6 years at 48 kHz) come from damaged files; such a
// stream's length is unknown. Also keeps byte lengths far from overflowing.
constexpr int64_t kMaxLengthFrames = int64_t{1} << 43;
// Read-ahead: decoded blocks of about this many bytes, this many at most in
// the queue (a few MiB), so decoding runs ahead of the reader on another core.
constexpr size_t kReadAheadBlock = 1 << 17;
constexpr size_t kReadAheadBlocks = 16;
// Emptied blocks kept for reuse: enough that the decoder rarely allocates.
constexpr size_t kReadAheadSpares = 4;
// A forward seek this close (in seconds) decodes on instead of seeking.
constexpr int64_t kDecodeForwardSeconds = 1;
// The seek index keeps at most this many packets (16 MiB): a file with more
// keeps every second one, then every fourth, and so on, so that a day-long
// MP3 or a file of tiny packets can't make the open's memory grow without end.
constexpr size_t kMaxIndexEntries = size_t{1} << 19;
// What the module loader's content check is shown of a file.
constexpr size_t kModuleProbeBytes = 1 << 16;

template <typename T> float toFloat(T v);
template <> float toFloat(uint8_t v) {
    return (static_cast<int>(v) - 128) * (1.0f / 128.0f);
}
template <> float toFloat(int16_t v) {
    return shortToFloat(v);
}
template <> float toFloat(int32_t v) {
    return static_cast<float>(v) * (1.0f / 2147483648.0f);
}
template <> float toFloat(int64_t v) {
    return static_cast<float>(static_cast<double>(v) * (1.0 / 9223372036854775808.0));
}
template <> float toFloat(float v) {
    return v;
}
template <> float toFloat(double v) {
    return static_cast<float>(v);
}

template <typename T> int16_t toShort(T v);
template <> int16_t toShort(uint8_t v) {
    return static_cast<int16_t>((static_cast<int>(v) - 128) * 256);
}
template <> int16_t toShort(int16_t v) {
    return v;
}
template <> int16_t toShort(int32_t v) {
    int64_t r = (static_cast<int64_t>(v) + 0x8000) >> 16; // round to nearest
    return static_cast<int16_t>(std::min<int64_t>(r, 32767));
}
template <> int16_t toShort(int64_t v) {
    return toShort(static_cast<int32_t>(v >> 32));
}
template <> int16_t toShort(float v) {
    return floatToShort(v);
}
template <> int16_t toShort(double v) {
    return floatToShort(static_cast<float>(v));
}

// Copies `count` frames starting at frame `first` of one source channel into
// every `outChannels`-th sample of `out`.
template <typename In, typename Out>
void convertChannel(const uint8_t* base, size_t stride, int first, int count, Out* out,
                    uint32_t outChannels) {
    const In* in = reinterpret_cast<const In*>(base) + static_cast<size_t>(first) * stride;
    for (int i = 0; i < count; ++i) {
        if constexpr (std::is_same_v<Out, float>)
            out[static_cast<size_t>(i) * outChannels] =
                toFloat(in[static_cast<size_t>(i) * stride]);
        else
            out[static_cast<size_t>(i) * outChannels] =
                toShort(in[static_cast<size_t>(i) * stride]);
    }
}

// Interleaved input with the channel count of the output: one linear pass.
template <typename In, typename Out>
void convertLinear(const uint8_t* base, size_t samples, Out* out) {
    const In* in = reinterpret_cast<const In*>(base);
    for (size_t i = 0; i < samples; ++i) {
        if constexpr (std::is_same_v<Out, float>)
            out[i] = toFloat(in[i]);
        else
            out[i] = toShort(in[i]);
    }
}

template <typename Out>
bool convertInterleaved(const AVFrame* frame, int first, int count, Out* out,
                        uint32_t outChannels) {
    const auto fmt = static_cast<AVSampleFormat>(frame->format);
    if (av_sample_fmt_is_planar(fmt) ||
        frame->ch_layout.nb_channels != static_cast<int>(outChannels))
        return false;
    const size_t samples = static_cast<size_t>(count) * outChannels;
    const uint8_t* base = frame->extended_data[0] +
                          static_cast<size_t>(first) * outChannels * av_get_bytes_per_sample(fmt);
    switch (fmt) {
    case AV_SAMPLE_FMT_S16:
        convertLinear<int16_t>(base, samples, out);
        return true;
    case AV_SAMPLE_FMT_S32:
        convertLinear<int32_t>(base, samples, out);
        return true;
    case AV_SAMPLE_FMT_FLT:
        convertLinear<float>(base, samples, out);
        return true;
    default:
        return false;
    }
}

template <typename Out>
void convertFrame(const AVFrame* frame, int first, int count, Out* out, uint32_t outChannels) {
    if (convertInterleaved(frame, first, count, out, outChannels)) return;
    const auto fmt = static_cast<AVSampleFormat>(frame->format);
    const int inChannels = frame->ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(fmt);
    const int bytes = av_get_bytes_per_sample(fmt);
    for (uint32_t c = 0; c < outChannels; ++c) {
        Out* dst = out + c;
        if (static_cast<int>(c) >= inChannels) {
            for (int i = 0; i < count; ++i)
                dst[static_cast<size_t>(i) * outChannels] = Out{};
            continue;
        }
        const uint8_t* base =
            planar ? frame->extended_data[c] : frame->extended_data[0] + c * bytes;
        const size_t stride = planar ? 1 : static_cast<size_t>(inChannels);
        switch (av_get_packed_sample_fmt(fmt)) {
        case AV_SAMPLE_FMT_U8:
            convertChannel<uint8_t>(base, stride, first, count, dst, outChannels);
            break;
        case AV_SAMPLE_FMT_S16:
            convertChannel<int16_t>(base, stride, first, count, dst, outChannels);
            break;
        case AV_SAMPLE_FMT_S32:
            convertChannel<int32_t>(base, stride, first, count, dst, outChannels);
            break;
        case AV_SAMPLE_FMT_S64:
            convertChannel<int64_t>(base, stride, first, count, dst, outChannels);
            break;
        case AV_SAMPLE_FMT_FLT:
            convertChannel<float>(base, stride, first, count, dst, outChannels);
            break;
        case AV_SAMPLE_FMT_DBL:
            convertChannel<double>(base, stride, first, count, dst, outChannels);
            break;
        default:
            for (int i = 0; i < count; ++i)
                dst[static_cast<size_t>(i) * outChannels] = Out{};
        }
    }
}

} // namespace

struct DecodeStream::Contexts {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;

    ~Contexts() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        FileReader::closeFormat(&format);
    }
    AVStream* st() const { return format->streams[stream]; }
};

DecodeStream::DecodeStream(std::string path, const DecodeOptions& options)
    : path_(std::move(path)), options_(options) {}

// The decoder's thread and the blocks it has decoded for the reader. While it
// runs, the decode state (contexts, pending_, finished_) belongs to it; the
// reader touches only the queue.
struct DecodeStream::ReadAhead {
    std::thread worker;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<uint8_t>> blocks;
    // Blocks the reader has emptied, for the decoder to fill again: their
    // pages stay mapped, and nothing is copied on the way to the queue.
    std::vector<std::vector<uint8_t>> spare;
    size_t frontPos = 0;
    uint64_t decodedTo = 0; // the frame after the last one decoded (the decoder's own)
    bool stop = false;
    bool done = false;
};

DecodeStream::~DecodeStream() {
    stopReadAhead();
}

void DecodeStream::startReadAhead() {
    ahead_ = std::make_unique<ReadAhead>();
    ahead_->decodedTo = framesOut_ + (pending_.size() - pendingPos_) / format_.frameBytes();
    // What is already decoded goes first.
    if (pendingPos_ < pending_.size())
        ahead_->blocks.emplace_back(pending_.begin() + pendingPos_, pending_.end());
    pending_.clear();
    pendingPos_ = 0;
    ahead_->worker = std::thread([this] { readAheadLoop(); });
}

void DecodeStream::readAheadLoop() {
    ReadAhead& a = *ahead_;
    for (;;) {
        {
            std::unique_lock lock(a.mutex);
            a.changed.wait(lock, [&] { return a.stop || a.blocks.size() < kReadAheadBlocks; });
            if (a.stop) return;
        }
        // Up to the end a caller set: what lies past it would be decoded in vain.
        const int64_t end = endFrame_.load();
        const auto reachedEnd = [&] {
            return end >= 0 &&
                   a.decodedTo + (pending_.size() - pendingPos_) / format_.frameBytes() >=
                       static_cast<uint64_t>(end);
        };
        bool more = !finished_;
        while (more && pending_.size() - pendingPos_ < kReadAheadBlock && !reachedEnd())
            more = decodeMore();
        const bool ended = reachedEnd();
        std::vector<uint8_t> block;
        if (pendingPos_ == 0) {
            block.swap(pending_);
        } else {
            block.assign(pending_.begin() + static_cast<long>(pendingPos_), pending_.end());
            pending_.clear();
        }
        pendingPos_ = 0;
        std::lock_guard lock(a.mutex);
        if (!a.spare.empty()) {
            pending_.swap(a.spare.back());
            a.spare.pop_back();
        }
        a.decodedTo += block.size() / format_.frameBytes();
        if (!block.empty()) a.blocks.push_back(std::move(block));
        if (!more || finished_ || ended) a.done = true;
        a.changed.notify_all();
        if (a.done) return;
    }
}

void DecodeStream::stopReadAhead() {
    if (!ahead_) return;
    {
        std::lock_guard lock(ahead_->mutex);
        ahead_->stop = true;
    }
    ahead_->changed.notify_all();
    ahead_->worker.join();
    // Data decoded but not delivered returns to pending_, in order, so the
    // position stays what the reader has seen.
    std::vector<uint8_t> rest;
    for (size_t i = 0; i < ahead_->blocks.size(); ++i) {
        const auto& b = ahead_->blocks[i];
        rest.insert(rest.end(), b.begin() + static_cast<long>(i == 0 ? ahead_->frontPos : 0),
                    b.end());
    }
    rest.insert(rest.end(), pending_.begin() + static_cast<long>(pendingPos_), pending_.end());
    pending_ = std::move(rest);
    pendingPos_ = 0;
    ahead_.reset();
}

uint32_t DecodeStream::readAhead(uint8_t* out, uint32_t bytes) {
    ReadAhead& a = *ahead_;
    uint32_t produced = 0;
    std::unique_lock lock(a.mutex);
    while (produced < bytes) {
        a.changed.wait(lock, [&] { return !a.blocks.empty() || a.done; });
        if (a.blocks.empty()) break; // the decoder has finished
        auto& front = a.blocks.front();
        const size_t n = std::min<size_t>(front.size() - a.frontPos, bytes - produced);
        std::memcpy(out + produced, front.data() + a.frontPos, n);
        a.frontPos += n;
        produced += static_cast<uint32_t>(n);
        if (a.frontPos == front.size()) {
            if (a.spare.size() < kReadAheadSpares) {
                front.clear();
                a.spare.push_back(std::move(front));
            }
            a.blocks.pop_front();
            a.frontPos = 0;
            a.changed.notify_all();
        }
    }
    return produced;
}

std::unique_ptr<DecodeStream> DecodeStream::open(const std::string& path,
                                                 const DecodeOptions& options) {
    std::unique_ptr<DecodeStream> s(new DecodeStream(path, options));
    s->file_ = FileReader::open(path);
    if (!s->file_) return failBySystem(BASS_ERROR_FILEOPEN, nullptr);
    if (s->file_->size() == 0) return fail(BASS_ERROR_FILEFORM, nullptr);
    // The opening thread's cancel check is asked until the open returns; the
    // decoding thread that reads on later never calls into the caller.
    s->file_->setCancel(threadOpenCancel());
    struct StopAsking {
        FileReader& file;
        ~StopAsking() { file.setCancel({}); }
    } stopAsking{*s->file_};
    auto refuse = [&](int error) {
        return fail(s->file_->cancelled() ? BASS_ERROR_CANCELLED : error,
                    std::unique_ptr<DecodeStream>());
    };

    int error = BASS_ERROR_FILEFORM;
    if (!s->openContexts(error)) return refuse(error);

    AVStream* stream = s->ctx_->st();
    AVCodecContext* codec = s->ctx_->codec;
    const SourceDescription source{s->ctx_->format->iformat->name, codec->codec_id,
                                   codec->sample_fmt, stream->codecpar->bits_per_raw_sample,
                                   stream->codecpar->bits_per_coded_sample};
    s->channelType_ = options.module ? moduleTypeOf(path) : channelTypeOf(source);
    s->originalResolution_ = options.module ? 0 : originalResolutionOf(source);
    if (isDsdCodec(codec->codec_id))
        s->dsdRate_ = static_cast<uint32_t>(stream->codecpar->sample_rate) * 8;

    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        s->estimatedFrames_ = av_rescale_q(stream->duration, stream->time_base,
                                           AVRational{1, static_cast<int>(s->format_.rate)});
    else if (s->ctx_->format->duration > 0)
        s->estimatedFrames_ = av_rescale(s->ctx_->format->duration, s->format_.rate, AV_TIME_BASE);

    // PCM with a stated length: a packet's time stamp is its first frame and
    // the frames are what the header states, as far as the file holds them,
    // so neither a seek nor the length needs the file scanned (a track of a
    // WAV image would read all of the image). The length is known once the
    // first packet gives where the samples start.
    const bool statedPcm = s->isStatedPcm();
    bool pcmLength = false;
    // Native FLAC numbers every frame by its first sample, and Monkey's
    // Audio stamps every packet with it: a seek needs no index of the file.
    // Both state their sample count in their headers (STREAMINFO, the APE
    // descriptor). FLAC's is taken as it stands (a cut file ends before
    // it); Monkey's Audio's once its last sample decodes, else it is counted.
    const std::string_view container = s->ctx_->format->iformat->name;
    const bool sampleTimeBase =
        stream->time_base.num == 1 && stream->time_base.den == static_cast<int>(s->format_.rate);
    const bool statedCount =
        (container == "flac" || container == "ape") && sampleTimeBase && stream->duration > 0;
    // Kept by value: a check or a scan opens the file anew, and `stream` with it.
    const int64_t statedFrames = stream->duration;
    const int64_t pcmFrameBytes = stream->codecpar->block_align;
    s->numberedPackets_ = statedPcm || statedCount || (container == "flac" && sampleTimeBase);
    // A file whose container states no length at all (Musepack SV8) is
    // scanned as if asked to: a channel of length 0 would end at once.
    if (options.prescan || s->estimatedFrames_ <= 0) {
        // The stated counts are the length, and the packet scan waits until
        // a seek needs the index. Everything else is scanned now.
        if (statedCount && (container == "flac" || s->statedEndDecodes(statedFrames)))
            s->lengthFrames_ = statedFrames;
        else if (statedPcm)
            pcmLength = true;
        else if (!s->scanPackets())
            return refuse(BASS_ERROR_FILEFORM);
    }
    if (std::strcmp(s->ctx_->format->iformat->name, "mpc8") == 0)
        if (const auto stated = musepack8Samples(*s->file_)) s->lengthFrames_ = *stated;

    // Decode up to the first samples: a file whose packets all fail to decode
    // is not audio we can read, even if a demuxer claimed it.
    while (s->pending_.empty() && !s->finished_) {
        if (!s->decodeMore()) break;
    }
    const bool packetsFailed = s->pending_.empty() && s->consecutiveErrors_ > 0;
    if (packetsFailed || (s->pending_.empty() && s->endError_ != BASS_ERROR_ENDED) ||
        s->file_->cancelled())
        return refuse(BASS_ERROR_FILEFORM);
    if (pcmLength) {
        if (s->firstPacketPos_ >= 0 && s->firstPacketPos_ <= s->file_->size())
            s->lengthFrames_ =
                std::min(statedFrames, (s->file_->size() - s->firstPacketPos_) / pcmFrameBytes);
        else if (!(s->rewind() && s->scanPackets()))
            return refuse(BASS_ERROR_FILEFORM);
    }
    if (s->pending_.empty() && s->estimatedFrames_ > 0) {
        // The container states a length, but the decoder gave nothing for
        // it: audio we can't decode, not an empty stream. The channel opens
        // with the stated length (its facts are right), and reading it fails.
        s->lengthFrames_ = -1;
        s->endError_ = BASS_ERROR_FILEFORM;
    }
    return s;
}

bool DecodeStream::openContexts(int& error) {
    auto ctx = std::make_unique<Contexts>();
    error = BASS_ERROR_FILEFORM;

    const AVInputFormat* input = nullptr;
    AVDictionary* options = nullptr;
    if (options_.module) {
        input = av_find_input_format("libopenmpt");
        if (!input || !isModuleFile()) return false;
        av_dict_set_int(&options, "sample_rate", options_.moduleRate ? options_.moduleRate : 44100,
                        0);
    }
    ctx->format = file_->newFormat();
    if (!ctx->format) {
        av_dict_free(&options);
        error = BASS_ERROR_MEM;
        return false;
    }
    // A failed open frees the format context but not our reader's I/O
    // context; the path names the file for the demuxers that go by extension.
    AVIOContext* io = ctx->format->pb;
    int r = avformat_open_input(&ctx->format, path_.c_str(), input, &options);
    av_dict_free(&options);
    if (r < 0) {
        FileReader::freeIo(&io);
        return false;
    }
    // Tracker modules are opened by the module loader only.
    if (!options_.module && std::strcmp(ctx->format->iformat->name, "libopenmpt") == 0)
        return false;
    if (avformat_find_stream_info(ctx->format, nullptr) < 0) return false;

    const AVCodec* decoder = nullptr;
    ctx->stream = av_find_best_stream(ctx->format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (ctx->stream < 0 || !decoder) return false;
    for (unsigned i = 0; i < ctx->format->nb_streams; ++i)
        if (static_cast<int>(i) != ctx->stream) ctx->format->streams[i]->discard = AVDISCARD_ALL;

    ctx->codec = openDecoder(*ctx->st(), decoder, error);
    if (!ctx->codec) return false;
    ctx->packet = av_packet_alloc();
    ctx->frame = av_frame_alloc();
    if (!ctx->packet || !ctx->frame) {
        error = BASS_ERROR_MEM;
        return false;
    }

    SampleFormat fmt;
    fmt.rate = static_cast<uint32_t>(ctx->codec->sample_rate);
    fmt.channels = static_cast<uint32_t>(ctx->codec->ch_layout.nb_channels);
    fmt.isFloat = options_.toFloat;
    fmt.layoutMask = ctx->codec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE
                         ? ctx->codec->ch_layout.u.mask
                         : defaultLayoutMask(fmt.channels);
    if (format_.rate != 0 && (fmt.rate != format_.rate || fmt.channels != format_.channels)) {
        return false; // reopening must give the format the channel was created with
    }
    format_ = fmt;
    ctx_ = std::move(ctx);
    return true;
}

AVCodecContext* DecodeStream::openDecoder(const AVStream& st, const AVCodec* decoder,
                                          int& error) const {
    AVCodecContext* codec = avcodec_alloc_context3(decoder);
    if (!codec || avcodec_parameters_to_context(codec, st.codecpar) < 0) {
        avcodec_free_context(&codec);
        error = BASS_ERROR_MEM;
        return nullptr;
    }
    if (codec->sample_rate <= 0 || codec->ch_layout.nb_channels <= 0) {
        avcodec_free_context(&codec);
        return nullptr;
    }
    // Packets carry our own time stamps in samples (see decodeMore), so the
    // decoder's trimming of encoder delay and padding stays in samples too.
    codec->pkt_timebase = AVRational{1, codec->sample_rate};
    // Frame threads keep FLAC and similar decoders as fast as ffmpeg's own
    // tool, unless the reader uses every core itself.
    codec->thread_count = serialDecoding_ ? 1 : 0;
    codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(codec, decoder, nullptr) < 0) {
        avcodec_free_context(&codec);
        error = BASS_ERROR_CODEC;
        return nullptr;
    }
    return codec;
}

void DecodeStream::preferSerialDecoding() {
    if (serialDecoding_) return;
    serialDecoding_ = true;
    stopReadAhead(); // the decode state is ours again
    if (!ctx_ || !ctx_->codec || !(ctx_->codec->active_thread_type & FF_THREAD_FRAME)) return;
    // A decoder is started again only where every frame decodes on its own
    // (the lossless codecs that run frame threads); elsewhere it keeps its
    // threads, as a new one would lose the state the next frame needs.
    switch (ctx_->codec->codec_id) {
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_WAVPACK:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_TTA:
        break;
    default:
        return;
    }
    if (draining_ || finished_) return;
    // What the threads hold is delivered first (a damaged frame among them
    // is skipped, as decodeMore skips it); the new decoder takes the next
    // packet.
    if (avcodec_send_packet(ctx_->codec, nullptr) < 0) return;
    for (int errors = 0;;) {
        const int r = avcodec_receive_frame(ctx_->codec, ctx_->frame);
        if (r == 0) {
            takeFrame(ctx_->frame);
            av_frame_unref(ctx_->frame);
        } else if (r == AVERROR_EOF || r == AVERROR(EAGAIN) || ++errors >= kMaxConsecutiveErrors) {
            break;
        }
    }
    int error = 0;
    AVCodecContext* serial = openDecoder(*ctx_->st(), ctx_->codec->codec, error);
    if (!serial) {
        // The old decoder has been drained: without a new one the stream
        // ends with what it delivered.
        draining_ = true;
        return;
    }
    avcodec_free_context(&ctx_->codec);
    ctx_->codec = serial;
}

bool DecodeStream::isModuleFile() {
    // The module demuxer reads the whole file into memory before it looks at
    // it, so a large file that is no module is turned away by its first bytes.
    const AVInputFormat* input = av_find_input_format("libopenmpt");
    if (!input || !input->read_probe) return true;
    std::vector<uint8_t> head(kModuleProbeBytes + AVPROBE_PADDING_SIZE, 0);
    const size_t got = file_->readHead(head.data(), kModuleProbeBytes);
    AVProbeData probe{path_.c_str(), head.data(), static_cast<int>(got), nullptr};
    return input->read_probe(&probe) > 0;
}

int DecodeStream::readPacket(AVPacket* packet) {
    const int r = av_read_frame(ctx_->format, packet);
    if (r >= 0 && packet->stream_index == ctx_->stream) {
        file_->packetDelivered();
        if (firstPacketPos_ < 0) firstPacketPos_ = packet->pos;
    }
    return r;
}

bool DecodeStream::statedEndDecodes(int64_t frames) {
    bool ends = frames > 0 && seekByNumbers(static_cast<uint64_t>(frames) - 1);
    if (ends) {
        uint64_t after = 0; // the samples from the last one on
        do {
            after += (pending_.size() - pendingPos_) / format_.frameBytes();
            pending_.clear();
            pendingPos_ = 0;
        } while (after <= 1 && !finished_ && decodeMore());
        ends = after == 1 && finished_ && endError_ == BASS_ERROR_ENDED;
    }
    return rewind() && ends;
}

bool DecodeStream::isStatedPcm() const {
    const AVStream& st = *ctx_->st();
    const AVCodecParameters& p = *st.codecpar;
    const std::string_view container = ctx_->format->iformat->name;
    const int bits = av_get_exact_bits_per_sample(p.codec_id);
    return (container == "wav" || container == "w64" || container == "aiff" ||
            container == "caf") &&
           p.codec_id >= AV_CODEC_ID_PCM_S16LE && p.codec_id < AV_CODEC_ID_ADPCM_IMA_QT &&
           bits > 0 && bits % 8 == 0 && p.block_align > 0 &&
           p.block_align == p.ch_layout.nb_channels * bits / 8 && st.time_base.num == 1 &&
           st.time_base.den == static_cast<int>(format_.rate) && st.duration > 0;
}

bool DecodeStream::scanPackets() {
    // Demux every packet once: the sum of their durations less the trimming the
    // decoder applies is the exact length, and the packets' positions become
    // the seek index. Nothing is decoded, unless the container's time base is
    // too coarse to count samples (ASF and Matroska count milliseconds) or its
    // packets come without usable durations (Monkey's Audio, ALAC in CAF).
    AVPacket* pkt = ctx_->packet;
    const AVRational tb = ctx_->st()->time_base;
    const AVRational samples{1, static_cast<int>(format_.rate)};
    const bool exactTimeBase =
        tb.num > 0 && tb.den > 0 && tb.den % (static_cast<int64_t>(tb.num) * format_.rate) == 0;
    if (!exactTimeBase) return countDecodedFrames();

    const int64_t nominalFrame = std::max(ctx_->st()->codecpar->frame_size, 0);
    VorbisDurations vorbis(*ctx_->st()->codecpar);
    int64_t raw = 0, output = 0, skipCarry = 0, previousDuration = 0;
    bool seenOutput = false, usable = true, unique = true, overflow = false;
    int64_t lastPos = -1;
    startSkip_ = 0;
    index_.clear();
    uint64_t packetNumber = 0, indexStride = 1; // every indexStride-th packet is indexed
    int errors = 0;
    for (;;) {
        int r = readPacket(pkt);
        if (r == AVERROR_EOF) break;
        if (r < 0) {
            if (r == AVERROR_INVALIDDATA && ++errors < kMaxConsecutiveErrors) continue;
            break; // damaged or unreadable tail: the length ends here
        }
        errors = 0;
        if (pkt->stream_index != ctx_->stream) {
            av_packet_unref(pkt);
            continue;
        }
        if (pkt->duration <= 0 || pkt->duration > INT32_MAX) {
            // Durations that aren't there add up to a length of 0, which
            // would end the channel before its first sample. Beyond 31 bits a
            // duration is a negative one that wrapped: the Ogg demuxer works
            // out the last packet's as the end granule less its start, in an
            // unsigned field, and a stream shorter than a page can end before
            // that start.
            av_packet_unref(pkt);
            index_.clear();
            startSkip_ = 0;
            return rewind() && countDecodedFrames();
        }
        // Vorbis counts its own (see VorbisDurations); in the Ogg time base,
        // which is the sample rate, and ahead of any trimming.
        const int64_t own = vorbis.next(*pkt);
        const int64_t dur = own > 0 ? own : av_rescale_q(pkt->duration, tb, samples);
        if (dur == 0 && seenOutput) usable = false; // offsets would stall
        // Several packets may share a position (Ogg reports their page's).
        if (pkt->pos < 0 || pkt->pos < lastPos) usable = false;
        if (pkt->pos == lastPos) unique = false;
        lastPos = pkt->pos;
        if (packetNumber++ % indexStride == 0) {
            index_.push_back(IndexEntry{pkt->pos, pkt->dts, raw, pkt->size});
            if (index_.size() > kMaxIndexEntries) {
                // Every second entry goes: a seek lands a few packets earlier
                // and decodes on to its target.
                for (size_t i = 0; 2 * i < index_.size(); ++i)
                    index_[i] = index_[2 * i];
                index_.resize((index_.size() + 1) / 2);
                indexStride *= 2;
            }
        }

        size_t size = 0;
        const uint8_t* side = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
        int64_t padding = 0;
        if (side && size >= 10) {
            skipCarry = AV_RL32(side);
            padding = AV_RL32(side + 4);
        }
        int64_t effective = dur;
        const int64_t skipped = std::min(skipCarry, effective);
        effective -= skipped;
        skipCarry -= skipped;
        if (pkt->flags & AV_PKT_FLAG_DISCARD) effective = 0; // an MP4 edit list drops it whole
        if (pkt->pts != AV_NOPTS_VALUE && pkt->pts < 0) {
            // Samples before time 0 are decoder warm-up: Vorbis's first
            // packet, Opus's pre-skip, AAC's priming.
            const int64_t end = av_rescale_q(pkt->pts + pkt->duration, tb, samples);
            effective = std::min(effective, std::max<int64_t>(end, 0));
        }
        if (padding > 0) {
            // The decoder drops the padding from a whole frame; some demuxers
            // (Ogg) have shortened the packet's duration to match already.
            const int64_t frame = own > 0            ? own
                                  : nominalFrame > 0 ? nominalFrame
                                                     : std::max(previousDuration, dur);
            effective = std::min(effective, std::max<int64_t>(frame - padding, 0));
        }
        // Durations come from the file: sums that overflow mean a length we
        // can't know.
        if ((!seenOutput && __builtin_add_overflow(startSkip_, dur - effective, &startSkip_)) ||
            __builtin_add_overflow(output, effective, &output) ||
            __builtin_add_overflow(raw, dur, &raw)) {
            av_packet_unref(pkt);
            overflow = true;
            break;
        }
        if (effective > 0) seenOutput = true;
        previousDuration = dur;
        av_packet_unref(pkt);
    }
    if (overflow || output > kMaxLengthFrames) {
        output = -1;
        usable = false;
    }
    lengthFrames_ = output;
    indexUsable_ = usable && !index_.empty();
    uniquePositions_ = unique;
    if (!indexUsable_) std::vector<IndexEntry>().swap(index_);
    scanned_ = true;
    return rewindAfterScan();
}

bool DecodeStream::rewindAfterScan() {
    if (rewind()) return true;
    // The scan read the file to its end; without a fresh start nothing more
    // can be delivered.
    const int error = currentError();
    finished_ = true;
    pending_.clear();
    pendingPos_ = 0;
    endError_ = error;
    return fail(error, false);
}

bool DecodeStream::countDecodedFrames() {
    // Exact but slower: decode everything once and count.
    int64_t frames = 0;
    while (!finished_) {
        if (!decodeMore()) break;
        frames += static_cast<int64_t>((pending_.size() - pendingPos_) / format_.frameBytes());
        pending_.clear();
        pendingPos_ = 0;
    }
    lengthFrames_ = frames;
    indexUsable_ = false;
    scanned_ = true;
    return rewindAfterScan();
}

bool DecodeStream::rewind() {
    // The file is opened anew; when that fails (it was removed, say) the
    // stream stays where it was.
    int error = BASS_ERROR_FILEFORM;
    if (!openContexts(error)) return fail(error, false);
    pending_.clear();
    pendingPos_ = 0;
    framesOut_ = 0;
    draining_ = finished_ = false;
    endError_ = BASS_ERROR_ENDED;
    consecutiveErrors_ = 0;
    seekMode_ = false;
    nextRawOffset_ = 0;
    return true;
}

bool DecodeStream::decodeMore() {
    // Produces at least one decoded frame into pending_, or ends the stream.
    AVCodecContext* codec = ctx_->codec;
    AVFrame* frame = ctx_->frame;
    AVPacket* pkt = ctx_->packet;
    const size_t before = pending_.size() - pendingPos_ + direct_.written;
    for (;;) {
        int r = avcodec_receive_frame(codec, frame);
        if (r == 0) {
            consecutiveErrors_ = 0;
            takeFrame(frame);
            av_frame_unref(frame);
            if (seekTooLate_) return false;
            if (pending_.size() - pendingPos_ + direct_.written > before) return true;
            continue;
        }
        if (r == AVERROR_EOF) {
            finished_ = true;
            return false;
        }
        if (r != AVERROR(EAGAIN)) {
            // A damaged frame: skip it.
            if (++consecutiveErrors_ >= kMaxConsecutiveErrors) {
                finished_ = true;
                return false;
            }
            continue;
        }
        if (draining_) {
            finished_ = true;
            return false;
        }
        r = readPacket(pkt);
        if (r < 0) {
            if (r == AVERROR_INVALIDDATA && ++consecutiveErrors_ < kMaxConsecutiveErrors) continue;
            if (r != AVERROR_EOF && r != AVERROR_INVALIDDATA) {
                // The file can't be read any more: deliver what the decoder
                // holds, then end with an error rather than a clean end.
                endError_ = BASS_ERROR_UNKNOWN;
            }
            draining_ = true;
            avcodec_send_packet(codec, nullptr);
            continue;
        }
        if (pkt->stream_index != ctx_->stream) {
            av_packet_unref(pkt);
            continue;
        }
        if (seekMode_ && !seekLanded_ && seekByNumbers_) {
            // The packet says which sample it starts with.
            if (pkt->dts == AV_NOPTS_VALUE || pkt->dts < 0) {
                av_packet_unref(pkt);
                seekTooLate_ = true;
                return false;
            }
            seekLanded_ = true;
            nextRawOffset_ = pkt->dts;
            if (nextRawOffset_ - startSkip_ > static_cast<int64_t>(seekTarget_)) {
                av_packet_unref(pkt);
                seekTooLate_ = true;
                return false;
            }
        } else if (seekMode_ && !seekLanded_) {
            // Find where the seek landed by the packet's byte position, which
            // names it in the index whatever time stamp the demuxer guessed.
            // Where packets share their page's position (Ogg) the seek went to
            // the start of a page: its first packet, or the second when the
            // first continues from the page before; their sizes tell which.
            auto it =
                std::lower_bound(index_.begin(), index_.end(), pkt->pos,
                                 [](const IndexEntry& e, int64_t pos) { return e.pos < pos; });
            if (!uniquePositions_ && it != index_.end() && it->pos == pkt->pos &&
                it->size != pkt->size && it + 1 != index_.end() && (it + 1)->pos == pkt->pos &&
                (it + 1)->size == pkt->size)
                ++it;
            if (it == index_.end() || it->pos != pkt->pos || it->size != pkt->size) {
                av_packet_unref(pkt);
                if (++consecutiveErrors_ >= kMaxConsecutiveErrors) {
                    seekTooLate_ = true;
                    return false;
                }
                continue;
            }
            seekLanded_ = true;
            seekCursor_ = static_cast<size_t>(it - index_.begin());
            nextRawOffset_ = it->rawOffset;
            if (nextRawOffset_ - startSkip_ > static_cast<int64_t>(seekTarget_)) {
                av_packet_unref(pkt);
                seekTooLate_ = true;
                return false;
            }
        } else if (seekMode_ && seekCursor_ + 1 < index_.size() &&
                   index_[seekCursor_ + 1].pos == pkt->pos &&
                   index_[seekCursor_ + 1].size == pkt->size) {
            // On the way to the target, each packet the index holds is put
            // where the scan counted it: the demuxer's durations may not add
            // up (see VorbisDurations), and the target must be found exactly.
            nextRawOffset_ = index_[++seekCursor_].rawOffset;
        }
        const int64_t dur = pkt->duration > 0
                                ? av_rescale_q(pkt->duration, ctx_->st()->time_base,
                                               AVRational{1, static_cast<int>(format_.rate)})
                                : 0;
        pkt->pts = pkt->dts = nextRawOffset_;
        pkt->duration = dur;
        nextRawOffset_ += dur;
        r = avcodec_send_packet(codec, pkt);
        av_packet_unref(pkt);
        if (r < 0 && r != AVERROR(EAGAIN)) {
            if (++consecutiveErrors_ >= kMaxConsecutiveErrors) {
                finished_ = true;
                return false;
            }
        }
    }
}

void DecodeStream::takeFrame(AVFrame* frame) {
    int first = 0;
    const int count = frame->nb_samples;
    if (seekMode_) {
        // A decoder that gives a packet as several frames (Monkey's Audio)
        // stamps only the first: the others follow on from it.
        const int64_t pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : seekFollowOn_;
        if (pts == AV_NOPTS_VALUE) {
            seekTooLate_ = true; // can't place it: the caller falls back to decoding from the start
            return;
        }
        seekFollowOn_ = pts + count;
        const int64_t at = pts - startSkip_;
        const auto target = static_cast<int64_t>(seekTarget_);
        if (at > target) {
            seekTooLate_ = true;
            return;
        }
        if (at + count <= target) return; // still before the target
        first = static_cast<int>(target - at);
        seekMode_ = false; // from here on the output is simply counted
    }
    appendConverted(frame, first, count - first);
}

void DecodeStream::appendConverted(const AVFrame* frame, int first, int count) {
    if (count <= 0) return;
    const size_t size = static_cast<size_t>(count) * format_.frameBytes();
    if (pendingPos_ == pending_.size()) {
        pending_.clear();
        pendingPos_ = 0;
    }
    uint8_t* target;
    if (direct_.out && pending_.empty() && size <= direct_.room - direct_.written) {
        // Straight into the caller's buffer: no copy through pending_.
        target = direct_.out + direct_.written;
        direct_.written += size;
    } else {
        const size_t offset = pending_.size();
        pending_.resize(offset + size);
        target = pending_.data() + offset;
    }
    if (format_.isFloat)
        convertFrame(frame, first, count, reinterpret_cast<float*>(target), format_.channels);
    else
        convertFrame(frame, first, count, reinterpret_cast<int16_t*>(target), format_.channels);
}

int64_t DecodeStream::read(void* dst, uint32_t bytes) {
    auto* out = static_cast<uint8_t*>(dst);
    uint32_t produced = 0;
    // The scanned length is the stream's length: decoders that leave the
    // container's end trimming undone (AAC in MP4) stop there. A caller's end
    // comes first.
    int64_t last = lengthFrames_;
    if (const int64_t end = endFrame_.load(); end >= 0 && (last < 0 || end < last)) last = end;
    if (last >= 0) {
        const auto left =
            static_cast<uint64_t>(std::max<int64_t>(last - static_cast<int64_t>(framesOut_), 0));
        if (left == 0) return fail(BASS_ERROR_ENDED, int64_t{-1});
        bytes = static_cast<uint32_t>(std::min<uint64_t>(bytes, left * format_.frameBytes()));
    }
    if (!ahead_ && ctx_ && !finished_) startReadAhead();
    if (ahead_) {
        produced = readAhead(out, bytes);
        if (produced == 0) {
            stopReadAhead(); // the decoder has ended: its state is ours again
            return fail(endError_, int64_t{-1});
        }
        framesOut_ += produced / format_.frameBytes();
        return produced;
    }
    while (produced < bytes) {
        const size_t available = pending_.size() - pendingPos_;
        if (available > 0) {
            const size_t n = std::min<size_t>(available, bytes - produced);
            std::memcpy(out + produced, pending_.data() + pendingPos_, n);
            pendingPos_ += n;
            produced += static_cast<uint32_t>(n);
            continue;
        }
        if (finished_ || !ctx_) break;
        direct_ = DirectTarget{out + produced, bytes - produced, 0};
        const bool more = decodeMore();
        produced += static_cast<uint32_t>(direct_.written);
        direct_ = DirectTarget{};
        if (!more && pending_.size() == pendingPos_) break;
    }
    if (produced == 0 && (finished_ || !ctx_)) return fail(endError_, int64_t{-1});
    framesOut_ += produced / format_.frameBytes();
    return produced;
}

bool DecodeStream::discardFrames(uint64_t frames) {
    uint64_t left = frames * format_.frameBytes();
    while (left > 0) {
        const size_t available = pending_.size() - pendingPos_;
        if (available > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(available, left));
            pendingPos_ += n;
            left -= n;
            framesOut_ += n / format_.frameBytes();
            continue;
        }
        if (finished_ || !decodeMore()) {
            if (pending_.size() == pendingPos_) return fail(BASS_ERROR_POSITION, false);
        }
    }
    return true;
}

bool DecodeStream::setEnd(uint64_t bytePos) {
    // A read-ahead that stopped at the old end would not go on to a later one.
    stopReadAhead();
    endFrame_ = static_cast<int64_t>(bytePos / format_.frameBytes());
    return true;
}

int64_t DecodeStream::end() const {
    const int64_t frame = endFrame_.load();
    return frame < 0 ? -1 : frame * format_.frameBytes();
}

bool DecodeStream::seek(uint64_t bytePos) {
    stopReadAhead();
    const uint64_t frame = bytePos / format_.frameBytes();
    if (lengthFrames_ >= 0 && frame > static_cast<uint64_t>(lengthFrames_))
        return fail(BASS_ERROR_POSITION, false);
    if (frame == framesOut_ && ctx_) return true;
    if (frame == 0) return rewind();
    return seekToFrame(frame);
}

bool DecodeStream::landAfterSeek(uint64_t frame) {
    avcodec_flush_buffers(ctx_->codec);
    pending_.clear();
    pendingPos_ = 0;
    draining_ = finished_ = false;
    endError_ = BASS_ERROR_ENDED;
    consecutiveErrors_ = 0;
    seekMode_ = true;
    seekLanded_ = seekTooLate_ = false;
    seekFollowOn_ = AV_NOPTS_VALUE;
    seekTarget_ = frame;
    framesOut_ = frame;
    while (pending_.size() == pendingPos_ && !finished_ && !seekTooLate_)
        decodeMore();
    // Landed, and samples from the target on (or the target is the end):
    // else the next attempt, or decoding from the start.
    const bool delivered = pending_.size() > pendingPos_ ||
                           (lengthFrames_ >= 0 && frame >= static_cast<uint64_t>(lengthFrames_));
    if (seekTooLate_ || !seekLanded_ || !delivered) return false;
    seekMode_ = false;
    return true;
}

bool DecodeStream::seekByNumbers(uint64_t frame) {
    if (finished_ && !rewind()) return false;
    // The demuxer lands on a frame at or before the target (FLAC's seek
    // table, else its search of the frame headers), a little earlier again
    // where it landed past it.
    int64_t aim = static_cast<int64_t>(frame);
    for (int attempt = 0; attempt < 3; ++attempt, aim -= int64_t{format_.rate} << attempt) {
        file_->setBudgetActive(false);
        const int r = av_seek_frame(ctx_->format, ctx_->stream, std::max<int64_t>(aim, 0),
                                    AVSEEK_FLAG_BACKWARD);
        file_->setBudgetActive(true);
        if (r < 0) break;
        seekByNumbers_ = true;
        if (landAfterSeek(frame)) {
            seekByNumbers_ = false;
            return true;
        }
        if (aim <= 0) break;
    }
    seekMode_ = seekByNumbers_ = false;
    seekTooLate_ = false;
    return false;
}

bool DecodeStream::seekToFrame(uint64_t frame) {
    if (frame > framesOut_ && frame - framesOut_ <= kDecodeForwardSeconds * format_.rate && ctx_ &&
        !finished_)
        return discardFrames(frame - framesOut_);
    if (numberedPackets_ && !scanned_ &&
        (lengthFrames_ < 0 || frame <= static_cast<uint64_t>(lengthFrames_)) &&
        seekByNumbers(frame))
        return true;
    // The index is built on the first seek that needs it, from the start of the file.
    if (!scanned_ && !(rewind() && scanPackets())) return false;
    if (lengthFrames_ >= 0 && frame > static_cast<uint64_t>(lengthFrames_))
        return fail(BASS_ERROR_POSITION, false);
    // A demuxer and decoder that have run to the end don't always deliver
    // again after a seek into the last page (FFmpeg's Ogg Opus): they start
    // afresh first, as a new stream would.
    if (finished_ && !rewind()) return false;
    if (indexUsable_) {
        const int64_t preroll = kSeekPrerollSamples +
                                av_rescale(std::max<int64_t>(ctx_->st()->codecpar->seek_preroll, 0),
                                           format_.rate, ctx_->codec->sample_rate);
        int64_t aim = static_cast<int64_t>(frame) + startSkip_ - preroll;
        for (int attempt = 0; attempt < 4 && aim > 0; ++attempt, aim -= preroll << (attempt + 1)) {
            auto it =
                std::upper_bound(index_.begin(), index_.end(), aim,
                                 [](int64_t v, const IndexEntry& e) { return v < e.rawOffset; });
            if (it == index_.begin()) break;
            --it;
            // Packets sharing a page are reached by seeking to the page's bytes;
            // the demuxer's time stamps there are guesses.
            file_->setBudgetActive(false);
            const int r =
                uniquePositions_
                    ? av_seek_frame(ctx_->format, ctx_->stream, it->dts, AVSEEK_FLAG_BACKWARD)
                    : av_seek_frame(ctx_->format, ctx_->stream, it->pos, AVSEEK_FLAG_BYTE);
            file_->setBudgetActive(true);
            if (r < 0) break;
            if (landAfterSeek(frame)) return true;
        }
        seekMode_ = false;
        seekTooLate_ = false;
    }
    // No usable index, or the demuxer could not land before the target:
    // decode from the start and drop everything before it.
    if (!rewind()) return false;
    return discardFrames(frame);
}

int64_t DecodeStream::length() const {
    const int64_t frames = lengthFrames_ >= 0 ? lengthFrames_ : estimatedFrames_;
    if (frames < 0 || frames > kMaxLengthFrames) return -1;
    return frames * static_cast<int64_t>(format_.frameBytes());
}

bool DecodeStream::attribute(DWORD attrib, float& value) const {
    if (attrib == BASS_ATTRIB_DSD_RATE && dsdRate_ != 0) {
        value = static_cast<float>(dsdRate_);
        return true;
    }
    return false;
}

const char* DecodeStream::tags(DWORD type) {
    stopReadAhead(); // reads the demuxer's metadata
    if (!tagsLoaded_) {
        tagsLoaded_ = true; // also when reading fails: a bad tag is not read again
        tagBlocks_ = readTagBlocks(path_, ctx_ ? ctx_->format : nullptr);
    }
    const auto block = tagBlocks_.find(type);
    return block == tagBlocks_.end() ? nullptr : block->second.data();
}

} // namespace bass
