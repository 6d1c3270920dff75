/* Ogg Vorbis encoder add-on (libvorbis). Options in the oggenc tool's
 * syntax: --bitrate N / -b N (kbit/s), -q N (-1 to 10), --managed, -m N,
 * -M N. Anything else makes the start fail. A bit rate the rate and channel
 * count can't have is brought to the nearest one they can. */
#ifndef KLANGOR_BASSENC_OGG_H
#define KLANGOR_BASSENC_OGG_H

#include "bassenc.h"

#ifdef __cplusplus
extern "C" {
#endif

BASSDEF(HENCODE)
BASS_Encode_OGG_StartFile(DWORD handle, const void* options, DWORD flags, const void* filename);

#ifdef __cplusplus
}
#endif

#endif
