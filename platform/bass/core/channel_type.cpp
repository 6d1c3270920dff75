/*
 * Turns what FFmpeg reports about an opened source into a BASS channel type and an original bit
 * depth, and tells tracker modules apart by their signatures. Types that hang on the container are
 * settled before a codec table gives the rest, so the order of the tests decides the result. No
 * state is kept between calls, and only the module check reads the file itself. DecodeStream::open
 * uses moduleTypeOf for modules and channelTypeOf with originalResolutionOf for other sources.
 */
#include "channel_type.hpp"

#include <array>
#include <cstring>
#include <fstream>

extern "C" {
#include <libavcodec/codec_desc.h>
}

namespace bass {

namespace {

// Matches whole list entries, case-sensitively: in "mov,mp4,m4a", "mp4" is found at the second
// entry, while "mp" fails on length. A null or empty list matches nothing.
bool containerIs(const char* names, const char* wanted) {
    // Demuxer names are comma-separated lists such as "mov,mp4,m4a,3gp,3g2,mj2".
    const size_t len = std::strlen(wanted);
    for (const char* p = names; p && *p;) {
        const char* comma = std::strchr(p, ',');
        const size_t n = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
        if (n == len && std::strncmp(p, wanted, len) == 0) return true;
        p = comma ? comma + 1 : nullptr;
    }
    return false;
}

bool isWaveContainer(const char* names) {
    return containerIs(names, "wav") || containerIs(names, "w64");
}

bool isFloatFormat(AVSampleFormat f) {
    // Planar formats fold into their packed twins, so FLTP counts as FLT.
    f = av_get_packed_sample_fmt(f);
    return f == AV_SAMPLE_FMT_FLT || f == AV_SAMPLE_FMT_DBL;
}

struct CodecType {
    AVCodecID codec;
    DWORD type;
};

// Codecs whose channel type does not depend on the container.
constexpr std::array kCodecTypes{
    CodecType{AV_CODEC_ID_VORBIS, BASS_CTYPE_STREAM_VORBIS},
    CodecType{AV_CODEC_ID_MP1, BASS_CTYPE_STREAM_MP1},
    CodecType{AV_CODEC_ID_MP2, BASS_CTYPE_STREAM_MP2},
    CodecType{AV_CODEC_ID_MP3, BASS_CTYPE_STREAM_MP3},
    CodecType{AV_CODEC_ID_WMAV1, BASS_CTYPE_STREAM_WMA},
    CodecType{AV_CODEC_ID_WMAV2, BASS_CTYPE_STREAM_WMA},
    CodecType{AV_CODEC_ID_WMAPRO, BASS_CTYPE_STREAM_WMA},
    CodecType{AV_CODEC_ID_WMALOSSLESS, BASS_CTYPE_STREAM_WMA},
    CodecType{AV_CODEC_ID_WMAVOICE, BASS_CTYPE_STREAM_WMA},
    CodecType{AV_CODEC_ID_WAVPACK, BASS_CTYPE_STREAM_WV},
    CodecType{AV_CODEC_ID_APE, BASS_CTYPE_STREAM_APE},
    CodecType{AV_CODEC_ID_FLAC, BASS_CTYPE_STREAM_FLAC},
    CodecType{AV_CODEC_ID_MUSEPACK7, BASS_CTYPE_STREAM_MPC},
    CodecType{AV_CODEC_ID_MUSEPACK8, BASS_CTYPE_STREAM_MPC},
    CodecType{AV_CODEC_ID_AAC, BASS_CTYPE_STREAM_AAC},
    CodecType{AV_CODEC_ID_SPEEX, BASS_CTYPE_STREAM_SPX},
    CodecType{AV_CODEC_ID_ALAC, BASS_CTYPE_STREAM_ALAC},
    CodecType{AV_CODEC_ID_TTA, BASS_CTYPE_STREAM_TTA},
    CodecType{AV_CODEC_ID_AC3, BASS_CTYPE_STREAM_AC3},
    CodecType{AV_CODEC_ID_EAC3, BASS_CTYPE_STREAM_AC3},
    CodecType{AV_CODEC_ID_OPUS, BASS_CTYPE_STREAM_OPUS},
    CodecType{AV_CODEC_ID_DSD_LSBF, BASS_CTYPE_STREAM_DSD},
    CodecType{AV_CODEC_ID_DSD_MSBF, BASS_CTYPE_STREAM_DSD},
    CodecType{AV_CODEC_ID_DSD_LSBF_PLANAR, BASS_CTYPE_STREAM_DSD},
    CodecType{AV_CODEC_ID_DSD_MSBF_PLANAR, BASS_CTYPE_STREAM_DSD},
    CodecType{AV_CODEC_ID_ADPCM_ADX, BASS_CTYPE_STREAM_ADX},
};

} // namespace

// DecodeStream::open also relies on this to derive the DSD bit rate, as FFmpeg's sample rate for
// these codecs counts bytes of 8 one-bit samples.
bool isDsdCodec(AVCodecID codec) {
    return codec == AV_CODEC_ID_DSD_LSBF || codec == AV_CODEC_ID_DSD_MSBF ||
           codec == AV_CODEC_ID_DSD_LSBF_PLANAR || codec == AV_CODEC_ID_DSD_MSBF_PLANAR;
}

DWORD channelTypeOf(const SourceDescription& s) {
    const char* names = s.containerName ? s.containerName : "";
    const AVCodecDescriptor* desc = avcodec_descriptor_get(s.codec);
    // An unknown codec has no descriptor and counts as not PCM.
    const bool pcm = desc && std::strncmp(desc->name, "pcm_", 4) == 0;

    // Tested ahead of the codec table, or MP3 inside a WAVE file would be reported as a plain MP3
    // stream.
    if (isWaveContainer(names)) {
        if (pcm)
            return isFloatFormat(s.decodedFormat) ? BASS_CTYPE_STREAM_WAV_FLOAT
                                                  : BASS_CTYPE_STREAM_WAV_PCM;
        // Compressed audio in a WAVE file: the generic WAVE type.
        return BASS_CTYPE_STREAM_WAV;
    }
    if (containerIs(names, "aiff")) return BASS_CTYPE_STREAM_AIFF;
    if (containerIs(names, "asf") &&
        (s.codec == AV_CODEC_ID_MP3 || s.codec == AV_CODEC_ID_MP2 || s.codec == AV_CODEC_ID_MP1))
        return BASS_CTYPE_STREAM_WMA_MP3;
    // FLAC, AAC and ADX also have table rows, so these container-specific types must be tried
    // first: AAC in "mov,mp4,m4a,..." gives MP4, raw AAC falls through to AAC.
    if (s.codec == AV_CODEC_ID_FLAC && containerIs(names, "ogg")) return BASS_CTYPE_STREAM_FLAC_OGG;
    if (s.codec == AV_CODEC_ID_AAC && containerIs(names, "mp4")) return BASS_CTYPE_STREAM_MP4;
    if (s.codec == AV_CODEC_ID_ADPCM_ADX && containerIs(names, "aix")) return BASS_CTYPE_STREAM_AIX;
    for (const auto& entry : kCodecTypes)
        if (entry.codec == s.codec) return entry.type;
    return BASS_CTYPE_STREAM; // decodable, but of no type the converter names
}

DWORD originalResolutionOf(const SourceDescription& s) {
    // Must precede the float test: FFmpeg decodes DSD to float, which would give 0.
    if (isDsdCodec(s.codec)) return 1;
    const AVCodecDescriptor* desc = avcodec_descriptor_get(s.codec);
    if (!desc || !(desc->props & AV_CODEC_PROP_LOSSLESS)) return 0;
    if (isFloatFormat(s.decodedFormat)) return 0;
    // Preferred over the decoded width: 24-bit FLAC decodes to 32-bit samples but reports 24 here.
    if (s.bitsPerRawSample > 0) return static_cast<DWORD>(s.bitsPerRawSample);
    if (std::strncmp(desc->name, "pcm_", 4) == 0 && s.bitsPerCodedSample > 0)
        return static_cast<DWORD>(s.bitsPerCodedSample);
    // Last resort, the decoded sample's width: S16 gives 2 * 8 = 16.
    return static_cast<DWORD>(av_get_bytes_per_sample(s.decodedFormat) * 8);
}

DWORD moduleTypeOf(const std::string& path) {
    // 64 bytes cover the furthest signature, which ends at 44 + 4 = 48.
    std::array<char, 64> head{};
    std::ifstream in(path, std::ios::binary);
    in.read(head.data(), head.size());
    const auto got = static_cast<size_t>(in.gcount());
    auto at = [&](size_t offset, const char* magic) {
        const size_t n = std::strlen(magic);
        // Keeps short files from matching: with 46 bytes read, "SCRM" at 44 needs 48 and is
        // refused. A file that can't be opened reads 0 bytes and matches nothing.
        return offset + n <= got && std::memcmp(head.data() + offset, magic, n) == 0;
    };
    DWORD mo3 = at(0, "MO3") ? BASS_CTYPE_MUSIC_MO3 : 0;
    if (at(0, "Extended Module: ")) return BASS_CTYPE_MUSIC_XM | mo3;
    if (at(0, "IMPM")) return BASS_CTYPE_MUSIC_IT | mo3;
    if (at(44, "SCRM")) return BASS_CTYPE_MUSIC_S3M | mo3;
    if (at(0, "MTM")) return BASS_CTYPE_MUSIC_MTM | mo3;
    // MOD is the fallback for whatever no signature above claimed, not a positive match.
    return BASS_CTYPE_MUSIC_MOD | mo3;
}

} // namespace bass
