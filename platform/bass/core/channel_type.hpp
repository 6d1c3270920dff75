// Channel type codes and the original resolution reported for a source.
#pragma once

#include "bass.h"

#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/samplefmt.h>
}

namespace bass {

struct SourceDescription {
    const char* containerName; // the demuxer's name list ("mov,mp4,m4a,...")
    AVCodecID codec;
    AVSampleFormat decodedFormat;
    int bitsPerRawSample;   // from the codec parameters, 0 when unknown
    int bitsPerCodedSample; // likewise
};

DWORD channelTypeOf(const SourceDescription& source);
// Bits of integer PCM and lossless sources; 0 for lossy codecs and float PCM.
DWORD originalResolutionOf(const SourceDescription& source);
bool isDsdCodec(AVCodecID codec);
// The tracker module type from the first bytes of the file.
DWORD moduleTypeOf(const std::string& path);

} // namespace bass
