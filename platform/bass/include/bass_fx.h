/* Effects add-on: the biquad filter effect. */
#ifndef KLANGOR_BASS_FX_H
#define KLANGOR_BASS_FX_H

#include "bass.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BASS_FX_BFX_BQF 0x10013

/* filter kinds of BASS_BFX_BQF.lFilter */
#define BASS_BFX_BQF_LOWPASS 0
#define BASS_BFX_BQF_HIGHPASS 1

#define BASS_BFX_CHANALL -1

/* Biquad parameters. A bandwidth of 0 selects fQ; a fQ of 0 means 0.7071
 * (Butterworth). fGain and fS belong to the shelf and peaking kinds, which this
 * layer does not offer; they are kept as set. */
typedef struct {
    int lFilter;      /* BASS_BFX_BQF_xxx */
    float fCenter;    /* cut-off frequency in Hz, below the Nyquist frequency */
    float fGain;      /* dB */
    float fBandwidth; /* octaves; 0 = use fQ */
    float fQ;
    float fS;
    int lChannel; /* channel bit mask (bit 0 = first channel), or BASS_BFX_CHANALL */
} BASS_BFX_BQF;

BASSDEF(DWORD) BASS_FX_GetVersion(void);

#ifdef __cplusplus
}
#endif

#endif
