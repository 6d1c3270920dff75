// Run-time binding of the audio layer's libraries and the process-wide BASS
// initialisation guard.
#pragma once

#include "bass.h"
#include "bass_fx.h"
#include "bassenc.h"
#include "bassmix.h"

#include <cstdint>

namespace wavorin {

// The add-on encoders' start function: channel, option text, flags, output file.
using AddOnStartFile = HENCODE (*)(DWORD handle, const void* options, DWORD flags,
                                   const void* file);

// Every function of the layer the engine calls, bound by name.
#define WAVORIN_BASS_FUNCTIONS(X)                                                                  \
    X(BASS_SetConfig)                                                                              \
    X(BASS_ErrorGetCode)                                                                           \
    X(BASS_Init)                                                                                   \
    X(BASS_SetDevice)                                                                              \
    X(BASS_Free)                                                                                   \
    X(BASS_PluginLoad)                                                                             \
    X(BASS_StreamCreateFile)                                                                       \
    X(BASS_MusicLoad)                                                                              \
    X(BASS_StreamFree)                                                                             \
    X(BASS_ChannelGetInfo)                                                                         \
    X(BASS_ChannelGetLength)                                                                       \
    X(BASS_ChannelGetPosition)                                                                     \
    X(BASS_ChannelSetPosition)                                                                     \
    X(BASS_ChannelSeconds2Bytes)                                                                   \
    X(BASS_ChannelBytes2Seconds)                                                                   \
    X(BASS_ChannelGetData)                                                                         \
    X(BASS_ChannelIsActive)                                                                        \
    X(BASS_ChannelSetDSP)                                                                          \
    X(BASS_ChannelRemoveDSP)                                                                       \
    X(BASS_ChannelSetFX)                                                                           \
    X(BASS_FXGetParameters)                                                                        \
    X(BASS_FXSetParameters)
#define WAVORIN_BASS_FX_FUNCTIONS(X) X(BASS_FX_GetVersion)
#define WAVORIN_BASSMIX_FUNCTIONS(X) X(BASS_Mixer_StreamCreate) X(BASS_Mixer_StreamAddChannel)
#define WAVORIN_BASSENC_FUNCTIONS(X) X(BASS_Encode_Start) X(BASS_Encode_IsActive)

#define WAVORIN_DECLARE_POINTER(name) decltype(&::name) name = nullptr;

struct Bass {
    WAVORIN_BASS_FUNCTIONS(WAVORIN_DECLARE_POINTER)
    // Our layer's own additions, bound when there: without them opens can't
    // be given up and failures have no reason in words; everything else
    // works the same.
    decltype(&::BASS_SetOpenCancel) BASS_SetOpenCancel = nullptr;
    decltype(&::BASS_ErrorGetReason) BASS_ErrorGetReason = nullptr;
};
struct BassFx {
    WAVORIN_BASS_FX_FUNCTIONS(WAVORIN_DECLARE_POINTER)
};
struct BassMix {
    WAVORIN_BASSMIX_FUNCTIONS(WAVORIN_DECLARE_POINTER)
};
struct BassEnc {
    WAVORIN_BASSENC_FUNCTIONS(WAVORIN_DECLARE_POINTER)
};

// The encoder add-ons, each a library with one start function.
enum class AddOn { Mp3, Opus, Flac, Ogg, Aac };

// The bound functions; a null table means the library is not bound.
const Bass* bass();
const BassFx* bassFx();
const BassMix* bassMix();
const BassEnc* bassEnc();
AddOnStartFile addOnStart(AddOn addOn);

// Object construction and destruction (the initialisation guard): binding,
// BASS_Init and the object count. Construction returns whether the object was
// counted (libbass.so bound); destruction gives the count back only for a
// counted object whose FreeBASS was set, and frees BASS with the last one when
// this library's own BASS_Init succeeded.
bool objectConstructed(const AddOn* addOn, bool needsEncoderLibrary);
void objectDestroyed(bool counted, bool freeBass);

} // namespace wavorin
