/* Audio layer: decoding channels, their processing chain and channel tags.
 *
 * A C interface with the names, constants, flags and records the engine, the
 * converter and the tag library call. Handles are 32-bit values that are never
 * reused while the process runs. Strings passed with BASS_UNICODE are UTF-16
 * (char16_t); without it they are UTF-8. */
#ifndef KLANGOR_BASS_H
#define KLANGOR_BASS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(BASS_BUILDING_LIBRARY)
#define BASSDEF(t) __attribute__((visibility("default"))) t
#else
#define BASSDEF(t) t
#endif

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef int32_t BOOL;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

typedef DWORD HMUSIC;
typedef DWORD HSAMPLE;
typedef DWORD HCHANNEL;
typedef DWORD HSTREAM;
typedef DWORD HRECORD;
typedef DWORD HSYNC;
typedef DWORD HDSP;
typedef DWORD HFX;
typedef DWORD HPLUGIN;

#define BASSVERSION 0x204

/* error codes returned by BASS_ErrorGetCode (kept per thread) */
#define BASS_OK 0
#define BASS_ERROR_MEM 1
#define BASS_ERROR_FILEOPEN 2
#define BASS_ERROR_DRIVER 3
#define BASS_ERROR_HANDLE 5
#define BASS_ERROR_FORMAT 6
#define BASS_ERROR_POSITION 7
#define BASS_ERROR_INIT 8
#define BASS_ERROR_ALREADY 14
#define BASS_ERROR_NOTAUDIO 17
#define BASS_ERROR_ILLTYPE 19
#define BASS_ERROR_ILLPARAM 20
#define BASS_ERROR_DEVICE 23
#define BASS_ERROR_FREQ 25
#define BASS_ERROR_NOTFILE 27
#define BASS_ERROR_EMPTY 31
#define BASS_ERROR_CREATE 33
#define BASS_ERROR_NOFX 34
#define BASS_ERROR_NOTAVAIL 37
#define BASS_ERROR_DECODE 38
#define BASS_ERROR_FILEFORM 41
#define BASS_ERROR_SPEAKER 42
#define BASS_ERROR_VERSION 43
#define BASS_ERROR_CODEC 44
#define BASS_ERROR_ENDED 45
#define BASS_ERROR_BUSY 46
#define BASS_ERROR_UNKNOWN -1
/* This layer's own: an open given up at the caller's request (BASS_SetOpenCancel). */
#define BASS_ERROR_CANCELLED 1000

/* configuration options */
#define BASS_CONFIG_FLOATDSP 9

/* stream, sample and music flags */
#define BASS_SAMPLE_8BITS 1
#define BASS_SAMPLE_MONO 2
#define BASS_SAMPLE_LOOP 4
#define BASS_SAMPLE_FLOAT 256
#define BASS_STREAM_PRESCAN 0x20000
#define BASS_STREAM_AUTOFREE 0x40000
#define BASS_STREAM_DECODE 0x200000
#define BASS_MUSIC_FLOAT BASS_SAMPLE_FLOAT
#define BASS_MUSIC_PRESCAN BASS_STREAM_PRESCAN
#define BASS_MUSIC_AUTOFREE BASS_STREAM_AUTOFREE
#define BASS_MUSIC_DECODE BASS_STREAM_DECODE
#define BASS_UNICODE 0x80000000u

/* channel types (BASS_CHANNELINFO.ctype) */
#define BASS_CTYPE_MUSIC_MO3 0x00100
#define BASS_CTYPE_STREAM 0x10000
#define BASS_CTYPE_STREAM_VORBIS 0x10002
#define BASS_CTYPE_STREAM_MP1 0x10003
#define BASS_CTYPE_STREAM_MP2 0x10004
#define BASS_CTYPE_STREAM_MP3 0x10005
#define BASS_CTYPE_STREAM_AIFF 0x10006
#define BASS_CTYPE_STREAM_WMA 0x10300
#define BASS_CTYPE_STREAM_WMA_MP3 0x10301
#define BASS_CTYPE_STREAM_WV 0x10500
#define BASS_CTYPE_STREAM_APE 0x10700
#define BASS_CTYPE_STREAM_FLAC 0x10900
#define BASS_CTYPE_STREAM_FLAC_OGG 0x10901
#define BASS_CTYPE_STREAM_MPC 0x10a00
#define BASS_CTYPE_STREAM_AAC 0x10b00
#define BASS_CTYPE_STREAM_MP4 0x10b01
#define BASS_CTYPE_STREAM_SPX 0x10c00
#define BASS_CTYPE_STREAM_ALAC 0x10e00
#define BASS_CTYPE_STREAM_TTA 0x10f00
#define BASS_CTYPE_STREAM_AC3 0x11000
#define BASS_CTYPE_STREAM_OPUS 0x11200
#define BASS_CTYPE_STREAM_DSD 0x11700
#define BASS_CTYPE_STREAM_ADX 0x1f000
#define BASS_CTYPE_STREAM_AIX 0x1f001
#define BASS_CTYPE_STREAM_WAV 0x40000
#define BASS_CTYPE_STREAM_WAV_PCM 0x50001
#define BASS_CTYPE_STREAM_WAV_FLOAT 0x50003
#define BASS_CTYPE_MUSIC_MOD 0x20000
#define BASS_CTYPE_MUSIC_MTM 0x20001
#define BASS_CTYPE_MUSIC_S3M 0x20002
#define BASS_CTYPE_MUSIC_XM 0x20003
#define BASS_CTYPE_MUSIC_IT 0x20004

/* BASS_ChannelIsActive */
#define BASS_ACTIVE_STOPPED 0
#define BASS_ACTIVE_PLAYING 1
#define BASS_ACTIVE_STALLED 2
#define BASS_ACTIVE_PAUSED 3

/* position modes */
#define BASS_POS_BYTE 0
// A decoding stream's end, in bytes: reading stops there (BASS_ERROR_ENDED),
// and the decoder decodes no further ahead than it.
#define BASS_POS_END 0x10
#define BASS_POS_DECODE 0x10000000

/* BASS_ChannelGetData length flags */
#define BASS_DATA_AVAILABLE 0
#define BASS_DATA_FLOAT 0x40000000

/* channel attributes */
#define BASS_ATTRIB_FREQ 1
#define BASS_ATTRIB_DSD_RATE 0x14001

/* tag types of BASS_ChannelGetTags */
#define BASS_TAG_ID3 0
#define BASS_TAG_ID3V2 1
#define BASS_TAG_OGG 2
#define BASS_TAG_HTTP 3
#define BASS_TAG_ICY 4
#define BASS_TAG_META 5
#define BASS_TAG_APE 6
#define BASS_TAG_MP4 7
#define BASS_TAG_WMA 8
#define BASS_TAG_LYRICS3 10
#define BASS_TAG_MF 13
#define BASS_TAG_RIFF_INFO 0x100 /* LIST/INFO items as "IART=text" strings, raw bytes */
#define BASS_TAG_RIFF_BEXT 0x101 /* the bext chunk's bytes, its history ended by a 0 */
#define BASS_TAG_RIFF_CART 0x102 /* the cart chunk's bytes, its tag text ended by a 0 */
#define BASS_TAG_RIFF_DISP 0x103
#define BASS_TAG_MUSIC_NAME 0x10000
#define BASS_TAG_DSD_ARTIST 0x13000  /* DSDIFF artist text, ended by a 0 */
#define BASS_TAG_DSD_TITLE 0x13001   /* DSDIFF title text, ended by a 0 */
#define BASS_TAG_DSD_COMMENT 0x13100 /* + index: a TAG_DSD_COMMENT */

/* One comment of a DSDIFF file's COMT chunk, its text ended by a 0. */
#pragma pack(push, 1)
typedef struct {
    WORD timeStampYear;
    BYTE timeStampMonth;
    BYTE timeStampDay;
    BYTE timeStampHour;
    BYTE timeStampMinutes;
    WORD cmtType;
    WORD cmtRef;
    DWORD count; /* bytes of text */
    char commentText[1];
} TAG_DSD_COMMENT;
#pragma pack(pop)

typedef struct {
    DWORD freq;    /* sample rate in Hz */
    DWORD chans;   /* channel count */
    DWORD flags;   /* BASS_SAMPLE_xxx / BASS_STREAM_xxx flags of the channel */
    DWORD ctype;   /* BASS_CTYPE_xxx */
    DWORD origres; /* bits per sample of integer PCM and lossless sources, else 0 */
    HPLUGIN plugin;
    HSAMPLE sample;
    const void* filename; /* char16_t* with BASS_UNICODE, else UTF-8 */
} BASS_CHANNELINFO;

/* a DSP callback edits the channel's samples in place */
typedef void DSPPROC(HDSP handle, DWORD channel, void* buffer, DWORD length, void* user);

BASSDEF(BOOL) BASS_SetConfig(DWORD option, DWORD value);
BASSDEF(DWORD) BASS_GetConfig(DWORD option);
BASSDEF(DWORD) BASS_GetVersion(void);
BASSDEF(int) BASS_ErrorGetCode(void);
BASSDEF(BOOL) BASS_Init(int device, DWORD freq, DWORD flags, void* win, const void* clsid);
BASSDEF(BOOL) BASS_SetDevice(DWORD device);
BASSDEF(DWORD) BASS_GetDevice(void);
BASSDEF(BOOL) BASS_Free(void);

BASSDEF(HPLUGIN) BASS_PluginLoad(const void* file, DWORD flags);
BASSDEF(BOOL) BASS_PluginFree(HPLUGIN handle);

BASSDEF(HSTREAM)
BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags);
BASSDEF(HMUSIC)
BASS_MusicLoad(BOOL mem, const void* file, QWORD offset, DWORD length, DWORD flags, DWORD freq);
BASSDEF(BOOL) BASS_StreamFree(HSTREAM handle);
BASSDEF(BOOL) BASS_MusicFree(HMUSIC handle);

BASSDEF(BOOL) BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info);
BASSDEF(QWORD) BASS_ChannelGetLength(DWORD handle, DWORD mode);
BASSDEF(QWORD) BASS_ChannelGetPosition(DWORD handle, DWORD mode);
BASSDEF(BOOL) BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode);
BASSDEF(QWORD) BASS_ChannelSeconds2Bytes(DWORD handle, double pos);
BASSDEF(double) BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos);
BASSDEF(DWORD) BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length);
BASSDEF(DWORD) BASS_ChannelIsActive(DWORD handle);
BASSDEF(BOOL) BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float* value);
BASSDEF(const char*) BASS_ChannelGetTags(DWORD handle, DWORD tags);

BASSDEF(HDSP) BASS_ChannelSetDSP(DWORD handle, DSPPROC* proc, void* user, int priority);
BASSDEF(BOOL) BASS_ChannelRemoveDSP(DWORD handle, HDSP dsp);
BASSDEF(HFX) BASS_ChannelSetFX(DWORD handle, DWORD type, int priority);
BASSDEF(BOOL) BASS_ChannelRemoveFX(DWORD handle, HFX fx);
BASSDEF(BOOL) BASS_FXSetParameters(HFX handle, const void* params);
BASSDEF(BOOL) BASS_FXGetParameters(HFX handle, void* params);

/* This layer's own addition: opening a file reads it (probing, pre-scan), which
   takes a while on a long file. With a check set, every BASS_StreamCreateFile
   and BASS_MusicLoad that the calling thread makes asks `proc` about every
   50 ms whether to go on; a non-zero answer ends the open with 0 and
   BASS_ERROR_CANCELLED. The check is asked on the calling thread only, never
   after the open has returned. NULL removes it. */
typedef BOOL OPENCANCELPROC(void* user);
BASSDEF(BOOL) BASS_SetOpenCancel(OPENCANCELPROC* proc, void* user);

/* Also ours: why the calling thread's last file open, file write or encoder
   start failed, in words ("Permission denied", "No space left on device", the
   rates an encoder takes), or "" when the layer knows no more than the error
   code. Every BASS_StreamCreateFile, BASS_MusicLoad and encoder start clears
   it; the text stays valid until the thread's next call into the layer. */
BASSDEF(const char*) BASS_ErrorGetReason(void);

#ifdef __cplusplus
}
#endif

#endif
