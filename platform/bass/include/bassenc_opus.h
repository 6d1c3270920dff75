/* Opus encoder add-on (libopusenc, Ogg Opus files). Options in the opusenc
 * tool's syntax: --bitrate N (kbit/s), --vbr, --cvbr, --hard-cbr, --comp N.
 * Anything else makes the start fail. */
#ifndef KLANGOR_BASSENC_OPUS_H
#define KLANGOR_BASSENC_OPUS_H

#include "bassenc.h"

#ifdef __cplusplus
extern "C" {
#endif

BASSDEF(HENCODE)
BASS_Encode_OPUS_StartFile(DWORD handle, const void* options, DWORD flags, const void* filename);

#ifdef __cplusplus
}
#endif

#endif
