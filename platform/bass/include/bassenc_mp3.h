/* MP3 encoder add-on (LAME). Options in the lame tool's syntax: -b N, -v,
 * -V N, --abr N, --preset medium|standard|extreme|insane|N, -q N,
 * -m s|j|f|d|m. --resample and unknown options make the start fail. */
#ifndef KLANGOR_BASSENC_MP3_H
#define KLANGOR_BASSENC_MP3_H

#include "bassenc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flags: BASS_UNICODE (options and file name are UTF-16), BASS_ENCODE_AUTOFREE. */
BASSDEF(HENCODE)
BASS_Encode_MP3_StartFile(DWORD handle, const void* options, DWORD flags, const void* filename);

#ifdef __cplusplus
}
#endif

#endif
