/*
 * Binds the five functions of the MP3 stream library for the whole process. bindLameEnc() fills
 * the shared table under a lock, while lameEnc() hands it out without one, guided by the atomic
 * flag. A bind that fails leaves the flag false, so the next call tries again.
 */
#include "lame_enc_library.hpp"

#include "module.hpp"

#include <atomic>
#include <dlfcn.h>
#include <mutex>
#include <utility>

namespace wavorin {

namespace {

struct Library {
    std::mutex lock;
    platform::SharedLibrary module;
    LameEnc table;
    std::atomic<bool> bound{false};
};

Library& library() {
    static Library l;
    return l;
}

template <typename F> bool bindOne(void* handle, const char* name, F& f) {
    f = reinterpret_cast<F>(dlsym(handle, name));
    return f != nullptr;
}

} // namespace

void bindLameEnc() {
    Library& l = library();
    std::lock_guard guard(l.lock);
    if (l.bound) return;
    platform::SharedLibrary m = openModule("liblame_enc.so");
    void* handle = m.get();
    if (!handle) return;
    LameEnc t;
    if (!bindOne(handle, "beInitStream", t.beInitStream) ||
        !bindOne(handle, "beEncodeChunk", t.beEncodeChunk) ||
        !bindOne(handle, "beDeinitStream", t.beDeinitStream) ||
        !bindOne(handle, "beCloseStream", t.beCloseStream) ||
        !bindOne(handle, "beWriteVBRHeader", t.beWriteVBRHeader))
        return; // a library lacking any of them is let go again
    l.module = std::move(m);
    l.table = t;
    // Set last: lameEnc() takes no lock, so whoever sees true must find the table complete and the
    // module held.
    l.bound = true;
}

const LameEnc* lameEnc() {
    Library& l = library();
    return l.bound ? &l.table : nullptr;
}

} // namespace wavorin
