/*
 * Acquires the audio layer, the encoder library and the add-on answer in turn; a failed step only
 * leaves its flag false, and the destructor frees just what succeeded.
 */
#include "session/audio_session.hpp"

#include "binding/encoder_library.hpp"
#include "driver/aac_encoders.hpp"

#include "bass.h"

namespace klangor {

AudioSession::AudioSession(bool initialiseLayer) {
    if (initialiseLayer) layerInitialised_ = BASS_Init(0, 44100, 0, nullptr, nullptr) != FALSE;
    engineBound_ = LoadEncoderLibrary();
    aacAddOn_ = ProbeAacAddOn();
}

AudioSession::~AudioSession() {
    if (engineBound_) FreeEncoderLibrary();
    if (layerInitialised_) BASS_Free();
}

} // namespace klangor
