/* FLAC encoder add-on. Options in the flac tool's syntax: --best, --fast,
 * -0 .. -8, --compression-level-N, and -P N or --padding=N (a PADDING block of
 * N bytes after the comments, none by default); anything else makes the start
 * fail. */
#ifndef KLANGOR_BASSENC_FLAC_H
#define KLANGOR_BASSENC_FLAC_H

#include "bassenc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flags: BASS_UNICODE (options and file name are UTF-16), BASS_ENCODE_AUTOFREE,
 * and BASS_ENCODE_FP_8BIT/16BIT/24BIT for the FLAC's resolution (float
 * channels are written as 16-bit without one; 32-bit requests give 24-bit). */
BASSDEF(HENCODE)
BASS_Encode_FLAC_StartFile(DWORD handle, const void* options, DWORD flags, const void* filename);

#ifdef __cplusplus
}
#endif

#endif
