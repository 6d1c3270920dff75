/*
 * Loads the audio libraries at run time and keeps their function pointers in one process-wide
 * State. Constructing an object binds what it needs under the guard, tries to initialise BASS and
 * raises the object count; destroying it lowers the count and may free BASS. The accessors hand
 * out tables from that State, null until the library is bound, so callers test the pointer before
 * use. A failed bind is tried again by the next object that needs the library.
 */
#include "audio_layer.hpp"
#include "module.hpp"

#include <atomic>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <utility>

namespace wavorin {

namespace {

template <typename Table> using Binder = bool (*)(void* handle, Table& table);

// Expands inside a function that has handle and table in scope, and leaves that function at the
// first missing symbol.
#define WAVORIN_BIND(name)                                                                         \
    table.name = reinterpret_cast<decltype(table.name)>(dlsym(handle, #name));                     \
    if (!table.name) return false;

bool bindBass(void* handle, Bass& table) {
    WAVORIN_BASS_FUNCTIONS(WAVORIN_BIND)
    table.BASS_SetOpenCancel =
        reinterpret_cast<decltype(table.BASS_SetOpenCancel)>(dlsym(handle, "BASS_SetOpenCancel"));
    // These two lookups are not checked: a null pointer here is allowed and the library still
    // binds.
    table.BASS_ErrorGetReason =
        reinterpret_cast<decltype(table.BASS_ErrorGetReason)>(dlsym(handle, "BASS_ErrorGetReason"));
    return true;
}
bool bindFx(void* handle, BassFx& table) {
    WAVORIN_BASS_FX_FUNCTIONS(WAVORIN_BIND)
    return true;
}
bool bindMix(void* handle, BassMix& table) {
    WAVORIN_BASSMIX_FUNCTIONS(WAVORIN_BIND)
    return true;
}
bool bindEnc(void* handle, BassEnc& table) {
    WAVORIN_BASSENC_FUNCTIONS(WAVORIN_BIND)
    return true;
}

// One library: bound at most once per process, all or nothing.
template <typename Table> struct Library {
    const char* fileName;
    Binder<Table> binder;
    platform::SharedLibrary module;
    Table table{};
    std::atomic<bool> bound{false};

    bool bind() {
        if (bound) return true;
        platform::SharedLibrary candidateModule = openModule(fileName);
        if (!candidateModule) return false;
        Table candidate{};
        // A library lacking a function is let go again; a later object tries anew.
        if (!binder(candidateModule.get(), candidate)) return false;
        // The flag is set last, since the accessors read it without the guard: whoever sees it
        // true finds a complete table and a loaded module.
        table = candidate;
        module = std::move(candidateModule);
        bound = true;
        return true;
    }
};

struct AddOnLibrary {
    const char* fileName;
    const char* function;
    platform::SharedLibrary module;
    std::atomic<AddOnStartFile> start{nullptr};

    bool bind() {
        if (start) return true;
        platform::SharedLibrary candidateModule = openModule(fileName);
        auto f = reinterpret_cast<AddOnStartFile>(candidateModule.symbol(function));
        if (!f) return false;
        module = std::move(candidateModule);
        start = f;
        return true;
    }
};

// The guard and the libraries live until the library unloads.
struct State {
    std::mutex guard;
    std::atomic<int64_t> objects{0};
    // True while the BASS initialisation in force is one made here, not one the host program had
    // already made.
    bool ownInit = false;
    Library<Bass> bass{"libbass.so", bindBass, {}, {}, {}};
    Library<BassFx> fx{"libbass_fx.so", bindFx, {}, {}, {}};
    Library<BassMix> mix{"libbassmix.so", bindMix, {}, {}, {}};
    Library<BassEnc> enc{"libbassenc.so", bindEnc, {}, {}, {}};
    // Indexed by the AddOn value, so the order must match the enum: Mp3 is 0, Aac is 4.
    AddOnLibrary addOns[5] = {{"libbassenc_mp3.so", "BASS_Encode_MP3_StartFile", {}, {}},
                              {"libbassenc_opus.so", "BASS_Encode_OPUS_StartFile", {}, {}},
                              {"libbassenc_flac.so", "BASS_Encode_FLAC_StartFile", {}, {}},
                              {"libbassenc_ogg.so", "BASS_Encode_OGG_StartFile", {}, {}},
                              {"libbassenc_aac.so", "BASS_Encode_AAC_StartFile", {}, {}}};
};

State& state() {
    static State s;
    return s;
}

// The count changes by compare-and-exchange only, as the guard's contract says.
int64_t addToCount(std::atomic<int64_t>& count, int64_t delta) {
    int64_t old = count.load();
    // A failed exchange reloads old with the current count, so the loop needs no body.
    while (!count.compare_exchange_weak(old, old + delta)) {
    }
    return old + delta;
}

} // namespace

// Must not take the guard: objectConstructed and objectDestroyed call this while holding it, and
// the mutex is not recursive.
const Bass* bass() {
    return state().bass.bound ? &state().bass.table : nullptr;
}
const BassFx* bassFx() {
    return state().fx.bound ? &state().fx.table : nullptr;
}
const BassMix* bassMix() {
    return state().mix.bound ? &state().mix.table : nullptr;
}
const BassEnc* bassEnc() {
    return state().enc.bound ? &state().enc.table : nullptr;
}
AddOnStartFile addOnStart(AddOn addOn) {
    return state().addOns[static_cast<int>(addOn)].start;
}

bool objectConstructed(const AddOn* addOn, bool needsEncoderLibrary) {
    State& s = state();
    std::lock_guard lock(s.guard);
    // The results are ignored because just libbass.so decides whether the object counts; another
    // library that fails to bind leaves its accessor returning null.
    s.bass.bind();
    s.fx.bind();
    s.mix.bind();
    if (needsEncoderLibrary) s.enc.bind();
    if (addOn) s.addOns[static_cast<int>(*addOn)].bind();
    if (const Bass* b = bass()) {
        b->BASS_SetConfig(BASS_CONFIG_FLOATDSP, 1);
        // Device 0 is BASS's "no sound" device. The call fails when that device is already
        // initialised, and ownInit then keeps its value, so a second object doesn't clear what the
        // first one set.
        if (b->BASS_Init(0, 44100, 0, nullptr, nullptr)) s.ownInit = true;
        addToCount(s.objects, 1);
        return true;
    }
    return false;
}

void objectDestroyed(bool counted, bool freeBass) {
    if (!counted || !freeBass) return; // without FreeBASS the object's count is never given back
    State& s = state();
    std::lock_guard lock(s.guard);
    // The count drops whoever initialised BASS. An object that never gives its count back keeps it
    // above zero, so BASS then stays initialised.
    if (addToCount(s.objects, -1) == 0 && s.ownInit) {
        if (const Bass* b = bass()) {
            // BASS_Free acts on the calling thread's current device, which may be another one, so
            // device 0 is selected first.
            b->BASS_SetDevice(0);
            b->BASS_Free();
        }
        // Cleared so that the next object's BASS_Init decides ownership afresh.
        s.ownInit = false;
    }
}

} // namespace wavorin
