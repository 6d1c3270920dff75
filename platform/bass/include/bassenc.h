/* Encoder add-on: the PCM WAV file writer and the command-line process encoder. */
#ifndef KLANGOR_BASSENC_H
#define KLANGOR_BASSENC_H

#include "bass.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef DWORD HENCODE;

/* BASS_Encode_Start flags */
#define BASS_ENCODE_NOHEAD 1   /* no WAV header: bare samples */
#define BASS_ENCODE_FP_8BIT 2  /* convert to 8-bit unsigned samples */
#define BASS_ENCODE_FP_16BIT 4 /* ... 16-bit */
#define BASS_ENCODE_FP_24BIT 6 /* ... 24-bit */
#define BASS_ENCODE_FP_32BIT 8 /* ... 32-bit integer */
#define BASS_ENCODE_BIGEND 16  /* big-endian samples (only with NOHEAD) */
#define BASS_ENCODE_PCM 64     /* write a WAV file instead of starting a program */
#define BASS_ENCODE_RF64 128   /* header that can grow past 4 GiB */
#define BASS_ENCODE_WFEXT                                                                          \
    0x400 /* WAVE_FORMAT_EXTENSIBLE where a plain header can't describe the format */
#define BASS_ENCODE_DITHER 0x8000    /* TPDF dither when converting to 8 or 16 bits */
#define BASS_ENCODE_AUTOFREE 0x40000 /* finish and free the encoder with its channel */

typedef void ENCODEPROC(HENCODE handle, DWORD channel, const void* buffer, DWORD length,
                        void* user);

BASSDEF(DWORD) BASS_Encode_GetVersion(void);
BASSDEF(HENCODE)
BASS_Encode_Start(DWORD handle, const void* cmdline, DWORD flags, ENCODEPROC* proc, void* user);
BASSDEF(DWORD) BASS_Encode_IsActive(DWORD handle);
BASSDEF(BOOL) BASS_Encode_Stop(DWORD handle);

#ifdef __cplusplus
}
#endif

#endif
