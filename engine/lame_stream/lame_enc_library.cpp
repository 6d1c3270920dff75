#include "lame_enc_library.hpp"

#include "module.hpp"

#include <atomic>
#include <dlfcn.h>
#include <mutex>

namespace wavorin {

namespace {

struct Library {
    std::mutex lock;
    Module module;
    LameEnc table;
    std::atomic<bool> bound{false};

    ~Library() {
        if (module.handle && module.owned) dlclose(module.handle);
    }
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
    Module m;
    void* handle = openModule("liblame_enc.so", m);
    if (!handle) return;
    LameEnc t;
    if (!bindOne(handle, "beInitStream", t.beInitStream) ||
        !bindOne(handle, "beEncodeChunk", t.beEncodeChunk) ||
        !bindOne(handle, "beDeinitStream", t.beDeinitStream) ||
        !bindOne(handle, "beCloseStream", t.beCloseStream) ||
        !bindOne(handle, "beWriteVBRHeader", t.beWriteVBRHeader)) {
        if (m.owned) dlclose(handle);
        return;
    }
    m.handle = handle;
    l.module = m;
    l.table = t;
    l.bound = true;
}

const LameEnc* lameEnc() {
    Library& l = library();
    return l.bound ? &l.table : nullptr;
}

} // namespace wavorin
