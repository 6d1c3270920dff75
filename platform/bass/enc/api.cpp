// libbassenc.so: starts the PCM file writer or the process encoder on a channel.
#include "bassenc.h"
#include "encoders.hpp"
#include "utf.hpp"

using namespace bass;

extern "C" {

DWORD BASS_Encode_GetVersion(void) {
    return 0x02041100;
}

HENCODE BASS_Encode_Start(DWORD handle, const void* cmdline, DWORD flags, ENCODEPROC* proc,
                          void* user) {
    (void)user;
    clearReason();
    try {
        SampleFormat format;
        if (!channelFormat(handle, format)) return 0;
        // Output goes to the file or the program; delivering it to a callback
        // is not offered.
        if (proc) return fail(BASS_ERROR_NOTAVAIL, HENCODE{0});
        if (!cmdline) return fail(BASS_ERROR_ILLPARAM, HENCODE{0});
        const std::string text = text::pathFromUtf16(nameFromArgument(cmdline, flags));
        if (text.empty()) return fail(BASS_ERROR_ILLPARAM, HENCODE{0});
        std::unique_ptr<Encoder> encoder = (flags & BASS_ENCODE_PCM)
                                               ? createWavFileWriter(text, format, flags)
                                               : createProcessEncoder(text, format, flags);
        if (!encoder) return 0;
        const HENCODE h = attachEncoder(handle, std::move(encoder), flags & BASS_ENCODE_AUTOFREE);
        if (h) setError(BASS_OK);
        return h;
    } catch (...) {
        return fail(BASS_ERROR_MEM, HENCODE{0});
    }
}

DWORD BASS_Encode_IsActive(DWORD handle) {
    return encoderIsActive(handle);
}

BOOL BASS_Encode_Stop(DWORD handle) {
    try {
        if (!stopEncoder(handle)) return FALSE;
        setError(BASS_OK);
        return TRUE;
    } catch (...) {
        return fail(BASS_ERROR_UNKNOWN, FALSE);
    }
}

} // extern "C"
