/* Mixer add-on: a decoding channel that converts one source channel's rate,
 * channel count and sample format. */
#ifndef KLANGOR_BASSMIX_H
#define KLANGOR_BASSMIX_H

#include "bass.h"

#ifdef __cplusplus
extern "C" {
#endif

/* BASS_Mixer_StreamCreate flags */
#define BASS_MIXER_END 0x10000     /* end when the source has ended */
#define BASS_MIXER_NONSTOP 0x20000 /* produce silence while there is no source */

/* BASS_Mixer_StreamAddChannel flags */
#define BASS_MIXER_CHAN_DOWNMIX 0x400000 /* matrix-mix to the mixer's channel count */
#define BASS_MIXER_DOWNMIX BASS_MIXER_CHAN_DOWNMIX

BASSDEF(DWORD) BASS_Mixer_GetVersion(void);
BASSDEF(HSTREAM) BASS_Mixer_StreamCreate(DWORD freq, DWORD chans, DWORD flags);
BASSDEF(BOOL) BASS_Mixer_StreamAddChannel(HSTREAM handle, DWORD channel, DWORD flags);

#ifdef __cplusplus
}
#endif

#endif
