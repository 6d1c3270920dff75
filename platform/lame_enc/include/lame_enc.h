/* liblame_enc.so: MP3 encoding of 16-bit PCM in memory, chunk by chunk, over
 * libmp3lame. A caller fills a configuration record, opens a stream, feeds it
 * chunks of at most the sample count the open returned, drains it, and
 * closes it. Every function uses the C calling convention and returns one of
 * the BE_ERR_ codes. */
#ifndef KLANGOR_LAME_ENC_H
#define KLANGOR_LAME_ENC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BE_ERR_SUCCESSFUL 0u
#define BE_ERR_INVALID_FORMAT 1u            /* not a LAME configuration record */
#define BE_ERR_INVALID_FORMAT_PARAMETERS 2u /* a value LAME refuses */
#define BE_ERR_NO_MORE_HANDLES 3u           /* out of memory */
#define BE_ERR_INVALID_HANDLE 4u            /* not an open stream */
#define BE_ERR_BUFFER_TOO_SMALL 5u          /* more samples than a chunk holds, or no room */

#define BE_CONFIG_LAME 256u /* dwConfig of the record below */

#define BE_MP3_MODE_STEREO 0
#define BE_MP3_MODE_JSTEREO 1
#define BE_MP3_MODE_DUALCHANNEL 2
#define BE_MP3_MODE_MONO 3

#define BE_VBR_METHOD_NONE (-1)
#define BE_VBR_METHOD_DEFAULT 0
#define BE_VBR_METHOD_OLD 1
#define BE_VBR_METHOD_NEW 2
#define BE_VBR_METHOD_MTRH 3
#define BE_VBR_METHOD_ABR 4

#define BE_NO_PRESET (-1)

typedef uintptr_t HBE_STREAM; /* pointer-sized stream handle */

/* The configuration record, version 1: packed to single bytes, 331 bytes in
 * all. Flags (the b- fields) are 0 for false and non-zero for true. */
#pragma pack(push, 1)
typedef struct {
    uint32_t dwConfig;        /* BE_CONFIG_LAME */
    uint32_t dwStructVersion; /* 1 */
    uint32_t dwStructSize;    /* sizeof(BE_CONFIG) */
    uint32_t dwSampleRate;    /* input rate, Hz */
    uint32_t dwReSampleRate;  /* output rate, Hz; 0 = LAME's choice for the bit rate */
    int32_t nMode;            /* BE_MP3_MODE_ */
    uint32_t dwBitrate;       /* kbit/s: the bit rate, or the least one with VBR */
    uint32_t dwMaxBitrate;    /* kbit/s: the largest one with VBR when above dwBitrate */
    int32_t nPreset;          /* BE_NO_PRESET; presets are not supported */
    uint32_t dwMpegVersion;   /* 1 = MPEG-1, 0 = MPEG-2; the rate decides in the end */
    uint32_t dwPsyModel;      /* unused */
    uint32_t dwEmphasis;      /* 0 none, 1 50/15 us, 3 CCITT J.17 */
    int32_t bPrivate;         /* the frame header's flag bits */
    int32_t bCRC;
    int32_t bCopyright;
    int32_t bOriginal;
    int32_t bWriteVBRHeader; /* start with a frame that beWriteVBRHeader fills in */
    int32_t bEnableVBR;
    int32_t nVBRQuality;   /* 0 (best) .. 9 */
    uint32_t dwVbrAbr_bps; /* mean bit rate of BE_VBR_METHOD_ABR, bit/s */
    int32_t nVbrMethod;    /* BE_VBR_METHOD_ */
    int32_t bNoRes;        /* no bit reservoir */
    int32_t bStrictIso;
    uint16_t nQuality; /* LAME's algorithm quality, 0 (best) .. 9; larger: LAME's default */
    uint8_t btReserved[237];
} BE_CONFIG;
#pragma pack(pop)

/* Opens a stream. On success *dwSamples is the number of 16-bit samples (over
 * all channels) one beEncodeChunk takes at most, and *dwBufferSize the output
 * buffer every call needs. */
uint32_t beInitStream(const BE_CONFIG* config, uint32_t* dwSamples, uint32_t* dwBufferSize,
                      HBE_STREAM* stream);
/* Encodes nSamples interleaved 16-bit samples (an incomplete last frame of
 * channels is ignored); *dwOutput gets the number of MP3 bytes written to output. */
uint32_t beEncodeChunk(HBE_STREAM stream, uint32_t nSamples, const int16_t* samples,
                       uint8_t* output, uint32_t* dwOutput);
/* Flushes the encoder: the last frames go to output. */
uint32_t beDeinitStream(HBE_STREAM stream, uint8_t* output, uint32_t* dwOutput);
/* Releases the stream; the handle is no longer valid. */
uint32_t beCloseStream(HBE_STREAM stream);
/* Writes the VBR header frame of the most recently flushed stream that asked
 * for one (bWriteVBRHeader) over the placeholder frame at the start of the
 * MP3 file `fileName` (UTF-8 path; an ID3v2 tag in front is skipped). */
uint32_t beWriteVBRHeader(const char* fileName);

#ifdef __cplusplus
}

static_assert(sizeof(BE_CONFIG) == 331);
static_assert(offsetof(BE_CONFIG, dwStructVersion) == 4);
static_assert(offsetof(BE_CONFIG, dwSampleRate) == 12);
static_assert(offsetof(BE_CONFIG, nMode) == 20);
static_assert(offsetof(BE_CONFIG, dwBitrate) == 24);
static_assert(offsetof(BE_CONFIG, nPreset) == 32);
static_assert(offsetof(BE_CONFIG, dwMpegVersion) == 36);
static_assert(offsetof(BE_CONFIG, bPrivate) == 48);
static_assert(offsetof(BE_CONFIG, bWriteVBRHeader) == 64);
static_assert(offsetof(BE_CONFIG, bEnableVBR) == 68);
static_assert(offsetof(BE_CONFIG, nVBRQuality) == 72);
static_assert(offsetof(BE_CONFIG, nVbrMethod) == 80);
static_assert(offsetof(BE_CONFIG, bStrictIso) == 88);
static_assert(offsetof(BE_CONFIG, nQuality) == 92);
static_assert(sizeof(HBE_STREAM) == sizeof(void*));
#endif

#endif
