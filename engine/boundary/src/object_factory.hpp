// Making the engine's objects by class: used by the flat functions, the
// getters and the class factories.
#pragma once

#include "Wavorin.h"

namespace wavorin {

enum class OutputClass { MP3, Opus, Flac, Vorbis, WAV, CommandLine, AAC };

// A new object with one reference, as its IWavorinFile.
IWavorinFile* newWavorinFile(OutputClass kind);
ILAMEEncodeStream* newLameEncodeStream();

} // namespace wavorin
