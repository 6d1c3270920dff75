// The samples each Vorbis packet decodes to, from the packet's own mode and
// the block sizes of the stream's setup header: a quarter of the previous
// block plus a quarter of this one.
//
// FFmpeg 5.1's Ogg demuxer works the same out, but starts its reckoning
// afresh for most packets of a page, so a short block after a long one is
// counted as if the long one had been short (448 samples too few with blocks
// of 256 and 2048). A length summed from its durations ends early, and the
// time stamps of a seek drift; this keeps the count over the whole stream.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/vorbis_parser.h>
}

#include <cstdint>
#include <memory>

namespace bass {

class VorbisDurations {
public:
    // For a Vorbis stream with its headers; an empty one (durations always
    // unknown) for anything else.
    explicit VorbisDurations(const AVCodecParameters& stream);

    // The packet's duration in samples, or -1 when it can't be told (not
    // Vorbis, or a packet the headers don't describe). A chained stream's
    // new headers, which come with its first packet, are taken up first.
    int64_t next(const AVPacket& packet);

private:
    struct Free {
        void operator()(AVVorbisParseContext* c) const { av_vorbis_parse_free(&c); }
    };
    std::unique_ptr<AVVorbisParseContext, Free> parser_;
    bool vorbis_ = false;
};

} // namespace bass
