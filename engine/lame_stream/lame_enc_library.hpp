// Run-time binding of liblame_enc.so, the chunked MP3 stream library: loaded
// once per process by the first stream object, released when the engine
// unloads.
#pragma once

#include "lame_enc.h"

namespace wavorin {

struct LameEnc {
    decltype(&::beInitStream) beInitStream = nullptr;
    decltype(&::beEncodeChunk) beEncodeChunk = nullptr;
    decltype(&::beDeinitStream) beDeinitStream = nullptr;
    decltype(&::beCloseStream) beCloseStream = nullptr;
    decltype(&::beWriteVBRHeader) beWriteVBRHeader = nullptr;
};

// Loads the library when it isn't yet; a library that lacks one of the five
// functions counts as not loaded.
void bindLameEnc();
// The bound functions, or nullptr when the library is not loaded.
const LameEnc* lameEnc();

} // namespace wavorin
