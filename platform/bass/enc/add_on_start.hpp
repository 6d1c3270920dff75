// What every encoder add-on's start function does around making its encoder:
// find the channel, turn options and file name into UTF-8, attach the
// encoder, and keep exceptions from crossing the C interface.
#pragma once

#include "bass_internal.hpp"
#include "utf.hpp"

#include <string>

namespace bass {

struct AddOnRequest {
    DWORD channel = 0;
    SampleFormat format;
    std::string options; // UTF-8, empty when none were given
    std::string path;    // UTF-8
    bool hasFile = false;
    DWORD flags = 0;
    // The frames the channel expects to deliver (framesToCome), 0 when it
    // can't tell: for planning, never a limit.
    uint64_t expectedFrames = 0;
};

// For a `make` that refuses: the thread's error code, and no encoder.
inline std::unique_ptr<Encoder> refused(int code) {
    setError(code);
    return nullptr;
}

// For a `make` whose library could not open or write the file: the reason is
// errno (clear errno before the library call, so that a stale value isn't taken).
inline std::unique_ptr<Encoder> refusedBySystem(int code) {
    setSystemReason(errno);
    return refused(code);
}

// `make(const AddOnRequest&)` returns the encoder, or nullptr with the error code set.
template <typename Make>
HENCODE startAddOn(DWORD handle, const void* options, DWORD flags, const void* filename,
                   Make make) {
    clearReason();
    try {
        AddOnRequest request;
        request.channel = handle;
        if (!channelFormat(handle, request.format)) return 0;
        if (options) request.options = toUtf8(nameFromArgument(options, flags));
        request.hasFile = filename != nullptr;
        if (filename) request.path = text::pathFromUtf16(nameFromArgument(filename, flags));
        request.flags = flags;
        request.expectedFrames = framesToCome(handle);
        std::unique_ptr<Encoder> encoder = make(request);
        if (!encoder) return 0;
        const HENCODE h = attachEncoder(handle, std::move(encoder), flags & BASS_ENCODE_AUTOFREE);
        if (h) setError(BASS_OK);
        return h;
    } catch (...) {
        return fail(BASS_ERROR_MEM, HENCODE{0});
    }
}

} // namespace bass
