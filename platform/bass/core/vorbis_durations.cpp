/*
 * Runs a stream's packets through one FFmpeg parser that remembers the previous block size, so
 * next() must see each packet once, in stream order.
 */
#include "vorbis_durations.hpp"

namespace bass {

VorbisDurations::VorbisDurations(const AVCodecParameters& stream)
    : vorbis_(stream.codec_id == AV_CODEC_ID_VORBIS) {
    if (vorbis_ && stream.extradata && stream.extradata_size > 0)
        parser_.reset(av_vorbis_parse_init(stream.extradata, stream.extradata_size));
}

int64_t VorbisDurations::next(const AVPacket& packet) {
    if (!vorbis_) return -1;
    size_t size = 0;
    // Headers the parser rejects leave it null, so durations stay -1 until usable ones arrive.
    if (const uint8_t* headers = av_packet_get_side_data(&packet, AV_PKT_DATA_NEW_EXTRADATA, &size);
        headers && size > 0 && size <= INT32_MAX)
        parser_.reset(av_vorbis_parse_init(headers, static_cast<int>(size)));
    if (!parser_ || !packet.data || packet.size <= 0) return -1;
    // A 2048 block after a 256 one gives 64 + 512 = 576.
    const int samples = av_vorbis_parse_frame(parser_.get(), packet.data, packet.size);
    return samples > 0 ? samples : -1;
}

} // namespace bass
