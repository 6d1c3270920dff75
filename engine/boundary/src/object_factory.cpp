/*
 * Ties each OutputClass enumerator to its concrete class and returns the new object as an
 * interface, with the reference owned by the caller. A failed allocation throws, so callers at the
 * boundary have to catch.
 */
#include "object_factory.hpp"

#include "aac_output.hpp"
#include "command_line_output.hpp"
#include "flac_output.hpp"
#include "lame_encode_stream.hpp"
#include "mp3_output.hpp"
#include "opus_output.hpp"
#include "vorbis_output.hpp"
#include "wav_output.hpp"

namespace wavorin {

IWavorinFile* newWavorinFile(OutputClass kind) {
    switch (kind) {
    case OutputClass::MP3:
        return new TWavorinFileMP3;
    case OutputClass::Opus:
        return new TWavorinFileOpus;
    case OutputClass::Flac:
        return new TWavorinFileFlac;
    case OutputClass::Vorbis:
        return new TWavorinFileVorbis;
    case OutputClass::WAV:
        return new TWavorinFileWAV;
    case OutputClass::CommandLine:
        return new TWavorinFileCommandLine;
    case OutputClass::AAC:
        return new TWavorinFileAAC;
    }
    // Reached only by a value outside the enumerators. Without a default label, compilers can warn
    // about an enumerator that has no case.
    return nullptr;
}

ILAMEEncodeStream* newLameEncodeStream() {
    return new TLAMEEncodeStream;
}

} // namespace wavorin
