/* AAC encoder add-on (FFmpeg's native AAC-LC encoder, M4A files: MP4 with
 * an edit list and iTunSMPB giving the encoder's delay and the length, so
 * players can drop the priming and the last frame's padding).
 * Options: --vbr 0 (constant bit rate, the default) with --bitrate N in
 * bit/s (default 128000 for stereo, 64000 per channel otherwise), or
 * --vbr 1 .. 5 for variable bit rate in five quality steps (1 smallest,
 * 5 best; --bitrate is then ignored). Anything else makes the start fail. */
#ifndef KLANGOR_BASSENC_AAC_H
#define KLANGOR_BASSENC_AAC_H

#include "bassenc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flags: BASS_UNICODE (options and file name are UTF-16), BASS_ENCODE_AUTOFREE. */
BASSDEF(HENCODE)
BASS_Encode_AAC_StartFile(DWORD handle, const void* options, DWORD flags, const void* filename);

#ifdef __cplusplus
}
#endif

#endif
