// The exported functions of libbass.so. Every entry point catches what the C++
// side may throw, so nothing but result codes crosses the C boundary.
#include "channel.hpp"
#include "decode_stream.hpp"
#include "utf.hpp"

#include <cmath>
#include <cstddef>
#include <map>
#include <mutex>
#include <sys/stat.h>

// The records keep the layout callers were compiled against.
static_assert(offsetof(BASS_CHANNELINFO, freq) == 0 && offsetof(BASS_CHANNELINFO, chans) == 4 &&
              offsetof(BASS_CHANNELINFO, flags) == 8 && offsetof(BASS_CHANNELINFO, ctype) == 12 &&
              offsetof(BASS_CHANNELINFO, origres) == 16 &&
              offsetof(BASS_CHANNELINFO, plugin) == 20 &&
              offsetof(BASS_CHANNELINFO, sample) == 24 &&
              offsetof(BASS_CHANNELINFO, filename) == 32);

namespace bass {

namespace {

// One instance serves the whole process, guarded by its mutex. That mutex is not recursive, so
// code holding it must not call isInitialised or floatDspEnabled. It is also taken while a
// channel's lock is held, by BASS_ChannelSetFX and by Channel::runChain through floatDspEnabled,
// so no channel lock may be requested under it, or two threads could deadlock.
struct Global {
    std::mutex mutex;
    bool initialised = false;
    // Seeded with the float-DSP option so that BASS_GetConfig finds it before anyone has set it.
    std::map<DWORD, DWORD> config{{BASS_CONFIG_FLOATDSP, 0}};
    std::map<DWORD, EffectFactory> effects;
};

// Built on first use, so registerEffect also works when it is called during static initialisation.
Global& global() {
    static Global g;
    return g;
}

bool isInitialised() {
    auto& g = global();
    std::lock_guard lock(g.mutex);
    return g.initialised;
}

// R is deduced from onError alone, which is why callers pass typed values such as HSTREAM{0}; the
// result of body is converted to it. Locks taken inside body are released by unwinding before the
// error code is set.
template <typename F, typename R> R guarded(R onError, F&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return fail(BASS_ERROR_MEM, onError);
    } catch (...) {
        return fail(BASS_ERROR_UNKNOWN, onError);
    }
}

// The common end of BASS_StreamCreateFile and BASS_MusicLoad, which differ only in the options
// they pass. Both call it inside guarded. Returns 0 when nothing was opened, otherwise the new
// channel's handle.
DWORD openStream(const void* file, DWORD flags, const DecodeOptions& options) {
    clearReason();
    if (!isInitialised()) return fail(BASS_ERROR_INIT, DWORD{0});
    if (!file) return fail(BASS_ERROR_FILEOPEN, DWORD{0});
    std::u16string name = nameFromArgument(file, flags);
    auto stream = DecodeStream::open(text::pathFromUtf16(name), options);
    if (!stream) return 0;
    // Copied out before the stream is moved into the registry, because the local pointer is empty
    // afterwards.
    const SampleFormat format = stream->format();
    // Only these four flags are kept for BASS_ChannelGetInfo to report; other bits from the caller
    // are dropped.
    const DWORD channelFlags =
        (flags & (BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_UNICODE));
    DWORD h =
        Registry::instance().addChannel(std::move(stream), format, channelFlags, std::move(name));
    setError(BASS_OK);
    return h;
}

// The shared pointer keeps the channel alive for the rest of the call even if another thread frees
// the handle meanwhile. Callers declare it before their lock guard, so the mutex is unlocked
// before the last reference can destroy it.
std::shared_ptr<Channel> channelOrFail(DWORD handle) {
    auto ch = Registry::instance().channel(handle);
    if (!ch) setError(BASS_ERROR_HANDLE);
    return ch;
}

} // namespace

bool floatDspEnabled() {
    auto& g = global();
    std::lock_guard lock(g.mutex);
    return g.config[BASS_CONFIG_FLOATDSP] != 0;
}

// Registers a channel for a producer built elsewhere, without requiring BASS_Init. Zero channels
// are refused because frame sizes are used as divisors, and a zero rate because
// BASS_ChannelBytes2Seconds divides by it.
DWORD createChannel(std::unique_ptr<Producer> producer, const SampleFormat& format, DWORD flags,
                    std::u16string fileName) {
    if (!producer || format.channels == 0 || format.rate == 0)
        return fail(BASS_ERROR_ILLPARAM, DWORD{0});
    return Registry::instance().addChannel(std::move(producer), format, flags, std::move(fileName));
}

// On an unknown handle the caller's format is left untouched.
bool channelFormat(DWORD handle, SampleFormat& format) {
    auto ch = channelOrFail(handle);
    if (!ch) return false;
    std::lock_guard guard(ch->mutex());
    format = ch->format();
    return true;
}

// The callback runs under the channel's lock, so it cannot overlap a read on another thread. It
// should not keep the reference, which is only protected during the call.
bool withProducer(DWORD handle, const std::function<void(Producer&)>& use) {
    auto ch = channelOrFail(handle);
    if (!ch) return false;
    std::lock_guard guard(ch->mutex());
    use(ch->producer());
    return true;
}

// Length and end are byte positions, negative when not known, and the smaller known one sets the
// limit. With 4-byte frames, a length of 1000, an end at 800 and a position of 400, the result is
// (800 - 400) / 4 = 100 frames.
uint64_t framesToCome(DWORD handle) {
    auto ch = channelOrFail(handle);
    if (!ch) return 0;
    std::lock_guard guard(ch->mutex());
    const uint32_t frameBytes = ch->format().frameBytes();
    int64_t length = ch->producer().length();
    if (const int64_t end = ch->producer().end(); end >= 0 && (length < 0 || end < length))
        length = end;
    if (length < 0) return ch->producer().framesToCome();
    const auto bytes = static_cast<uint64_t>(length);
    // The position is compared first because the subtraction is unsigned: a position past the
    // limit would wrap to a huge count instead of giving 0.
    return frameBytes == 0 || ch->position() > bytes ? 0 : (bytes - ch->position()) / frameBytes;
}

// Registering a type again replaces its factory; effects already attached to channels are not
// affected.
void registerEffect(DWORD type, EffectFactory factory) {
    auto& g = global();
    std::lock_guard lock(g.mutex);
    g.effects[type] = factory;
}

// Takes ownership of the encoder, which from now on receives each block that Channel::getData
// delivers. Earlier output is not replayed to it.
DWORD attachEncoder(DWORD channel, std::unique_ptr<Encoder> encoder, bool autoFree) {
    auto ch = channelOrFail(channel);
    if (!ch) return 0;
    std::lock_guard guard(ch->mutex());
    auto& reg = Registry::instance();
    DWORD h = reg.newHandle();
    // The slot is filled before the handle enters the table, so a handle that Registry::owner can
    // resolve already has its encoder.
    ch->addEncoder(h, std::move(encoder), autoFree);
    reg.addItem(h, channel);
    return h;
}

// Accepts a channel handle, meaning whether at least one of its encoders is active, or the handle
// of a single encoder. The two cannot be confused because both kinds are drawn from one counter.
DWORD encoderIsActive(DWORD handle) {
    auto& reg = Registry::instance();
    if (auto ch = reg.channel(handle)) {
        std::lock_guard guard(ch->mutex());
        return ch->anyEncoderActive() ? BASS_ACTIVE_PLAYING : BASS_ACTIVE_STOPPED;
    }
    auto owner = reg.owner(handle);
    if (!owner || !owner->hasEncoder(handle))
        return fail(BASS_ERROR_HANDLE, DWORD{BASS_ACTIVE_STOPPED});
    return owner->encoderActive(handle) ? BASS_ACTIVE_PLAYING : BASS_ACTIVE_STOPPED;
}

// With a channel handle every encoder on it is finished; with an encoder handle just that one.
// False means an unknown handle or an encoder that failed to finish.
bool stopEncoder(DWORD handle) {
    auto& reg = Registry::instance();
    if (auto ch = reg.channel(handle)) {
        std::lock_guard guard(ch->mutex());
        // Collected first, because stopAllEncoders empties the list these handles are read from.
        auto items = ch->subHandles();
        bool ok = ch->stopAllEncoders();
        for (DWORD item : items)
            if (!ch->findEffect(item)) reg.removeItem(item);
        return ok;
    }
    auto owner = reg.owner(handle);
    if (!owner) return fail(BASS_ERROR_HANDLE, false);
    std::lock_guard guard(owner->mutex());
    if (!owner->hasEncoder(handle)) return fail(BASS_ERROR_HANDLE, false);
    // The handle is given up whether or not finishing succeeds, matching Channel::stopEncoder,
    // which drops the slot in both cases.
    reg.removeItem(handle);
    return owner->stopEncoder(handle);
}

} // namespace bass

using namespace bass;

extern "C" {

// Stores the value for whatever option is given, without checking it. A change to
// BASS_CONFIG_FLOATDSP takes effect with the next block a channel processes.
BOOL BASS_SetConfig(DWORD option, DWORD value) {
    auto& g = global();
    std::lock_guard lock(g.mutex);
    g.config[option] = value;
    setError(BASS_OK);
    return TRUE;
}

// The failure value -1 could also be a stored setting, so a caller has to consult the error code
// to tell them apart.
DWORD BASS_GetConfig(DWORD option) {
    auto& g = global();
    std::lock_guard lock(g.mutex);
    auto it = g.config.find(option);
    if (it == g.config.end()) return fail(BASS_ERROR_ILLPARAM, static_cast<DWORD>(-1));
    setError(BASS_OK);
    return it->second;
}

DWORD BASS_GetVersion(void) {
    return 0x02041100;
}

int BASS_ErrorGetCode(void) {
    return currentError();
}

BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win, const void* clsid) {
    (void)freq, (void)flags, (void)win, (void)clsid;
    // There is no sound output here: only the no-sound device 0 exists.
    if (device != 0) return fail(BASS_ERROR_DEVICE, FALSE);
    // The flag is tested and set under one lock, so of two threads initialising at once exactly
    // one succeeds. It is read directly because isInitialised would lock the same mutex again.
    auto& g = global();
    std::lock_guard lock(g.mutex);
    if (g.initialised) return fail(BASS_ERROR_ALREADY, FALSE);
    g.initialised = true;
    setError(BASS_OK);
    return TRUE;
}

BOOL BASS_SetDevice(DWORD device) {
    if (device != 0) return fail(BASS_ERROR_DEVICE, FALSE);
    if (!isInitialised()) return fail(BASS_ERROR_INIT, FALSE);
    setError(BASS_OK);
    return TRUE;
}

DWORD BASS_GetDevice(void) {
    if (!isInitialised()) return fail(BASS_ERROR_INIT, static_cast<DWORD>(-1));
    setError(BASS_OK);
    return 0;
}

// Afterwards openStream refuses files until BASS_Init is called again. Configuration values and
// registered effects are kept.
BOOL BASS_Free(void) {
    auto& g = global();
    std::lock_guard lock(g.mutex);
    if (!g.initialised) return fail(BASS_ERROR_INIT, FALSE);
    g.initialised = false;
    setError(BASS_OK);
    return TRUE;
}

HPLUGIN BASS_PluginLoad(const void* file, DWORD flags) {
    // FFmpeg's formats are built in; there are no plug-ins to load.
    return guarded(HPLUGIN{0}, [&] {
        struct stat st {};
        const std::string path = text::pathFromUtf16(nameFromArgument(file, flags));
        // Loading fails either way; the code tells a file that exists but is not usable as a
        // plug-in from a path that cannot be found.
        return fail(stat(path.c_str(), &st) == 0 ? BASS_ERROR_FILEFORM : BASS_ERROR_FILEOPEN,
                    HPLUGIN{0});
    });
}

BOOL BASS_PluginFree(HPLUGIN handle) {
    if (handle != 0) return fail(BASS_ERROR_HANDLE, FALSE);
    setError(BASS_OK);
    return TRUE;
}

HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags) {
    return guarded(HSTREAM{0}, [&]() -> HSTREAM {
        // Only whole files on disk are supported, so memory sources and partial ranges are turned
        // down before the name is touched.
        if (mem || offset != 0 || length != 0) return fail(BASS_ERROR_NOTAVAIL, HSTREAM{0});
        DecodeOptions options;
        options.toFloat = flags & BASS_SAMPLE_FLOAT;
        options.prescan = flags & BASS_STREAM_PRESCAN;
        return openStream(file, flags, options);
    });
}

BOOL BASS_SetOpenCancel(OPENCANCELPROC* proc, void* user) {
    threadOpenCancel() = OpenCancel{proc, user};
    setError(BASS_OK);
    return TRUE;
}

HMUSIC BASS_MusicLoad(BOOL mem, const void* file, QWORD offset, DWORD length, DWORD flags,
                      DWORD freq) {
    return guarded(HMUSIC{0}, [&]() -> HMUSIC {
        if (mem || offset != 0 || length != 0) return fail(BASS_ERROR_NOTAVAIL, HMUSIC{0});
        DecodeOptions options;
        options.toFloat = flags & BASS_MUSIC_FLOAT;
        options.prescan = flags & BASS_MUSIC_PRESCAN;
        options.module = true;
        // A freq of 0 selects the default: 0 gives 44100, while 48000 is passed on as it is.
        options.moduleRate = freq ? freq : 44100;
        return openStream(file, flags, options);
    });
}

BOOL BASS_StreamFree(HSTREAM handle) {
    return guarded(BOOL{FALSE}, [&]() -> BOOL {
        // Taking the channel out of the table comes first, so later calls no longer find it and
        // only one of two competing frees gets it. The lock below then waits for a read still
        // running on another thread.
        auto ch = Registry::instance().takeChannel(handle);
        if (!ch) return fail(BASS_ERROR_HANDLE, FALSE);
        // Freeing completes the channel's encoders; a file that could not be
        // completed makes the free report failure.
        std::lock_guard guard(ch->mutex());
        if (!ch->stopAllEncoders()) return FALSE;
        setError(BASS_OK);
        return TRUE;
    });
}

BOOL BASS_MusicFree(HMUSIC handle) {
    return BASS_StreamFree(handle);
}

BOOL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info) {
    auto ch = channelOrFail(handle);
    if (!ch) return FALSE;
    std::lock_guard guard(ch->mutex());
    if (!info) return fail(BASS_ERROR_ILLPARAM, FALSE);
    ch->fillInfo(*info);
    setError(BASS_OK);
    return TRUE;
}

// The low byte of mode selects the unit, and only bytes are supported. A negative length from the
// producer means it is not known and becomes BASS_ERROR_NOTAVAIL.
QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode) {
    auto ch = channelOrFail(handle);
    if (!ch) return static_cast<QWORD>(-1);
    std::lock_guard guard(ch->mutex());
    if ((mode & 0xFF) != BASS_POS_BYTE) return fail(BASS_ERROR_NOTAVAIL, static_cast<QWORD>(-1));
    int64_t len = ch->producer().length();
    if (len < 0) return fail(BASS_ERROR_NOTAVAIL, static_cast<QWORD>(-1));
    setError(BASS_OK);
    return static_cast<QWORD>(len);
}

// Counted in bytes of the channel's own sample format, even when the caller reads a 16-bit channel
// as floats.
QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode) {
    auto ch = channelOrFail(handle);
    if (!ch) return static_cast<QWORD>(-1);
    std::lock_guard guard(ch->mutex());
    if ((mode & 0xFF) != BASS_POS_BYTE) return fail(BASS_ERROR_NOTAVAIL, static_cast<QWORD>(-1));
    setError(BASS_OK);
    return ch->position();
}

BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode) {
    return guarded(BOOL{FALSE}, [&]() -> BOOL {
        auto ch = channelOrFail(handle);
        if (!ch) return FALSE;
        std::lock_guard guard(ch->mutex());
        // BASS_POS_END moves the point where the channel stops and leaves the read position alone.
        if ((mode & 0xFF) == BASS_POS_END) {
            if (!ch->setEnd(pos)) return FALSE;
            setError(BASS_OK);
            return TRUE;
        }
        if ((mode & 0xFF) != BASS_POS_BYTE) return fail(BASS_ERROR_NOTAVAIL, FALSE);
        if (!ch->setPosition(pos)) return FALSE;
        setError(BASS_OK);
        return TRUE;
    });
}

QWORD BASS_ChannelSeconds2Bytes(DWORD handle, double pos) {
    auto ch = channelOrFail(handle);
    if (!ch) return static_cast<QWORD>(-1);
    std::lock_guard guard(ch->mutex());
    const SampleFormat& f = ch->format();
    // Whole frames, rounded down; positions beyond any stream are refused.
    const double frameCount = std::floor(pos * f.rate + 1e-9);
    // The negated comparisons also refuse NaN, which would pass a plain pos < 0 test. The upper
    // bound keeps the conversion to an integer well defined.
    if (!(pos >= 0) || !(frameCount < 0x1p52))
        return fail(BASS_ERROR_ILLPARAM, static_cast<QWORD>(-1));
    const auto frames = static_cast<QWORD>(frameCount);
    setError(BASS_OK);
    // For 16-bit stereo at 44100 Hz, 0.5 seconds is 22050 frames, or 88200 bytes.
    return frames * f.frameBytes();
}

double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos) {
    auto ch = channelOrFail(handle);
    if (!ch) return -1.0;
    std::lock_guard guard(ch->mutex());
    const SampleFormat& f = ch->format();
    // The length and position calls return this value on failure, so passing their result straight
    // in yields an error rather than an enormous time.
    if (pos == static_cast<QWORD>(-1)) return fail(BASS_ERROR_ILLPARAM, -1.0);
    setError(BASS_OK);
    // The integer division drops a partial frame: with 4-byte frames at 44100 Hz, 88203 bytes
    // count as 22050 frames, or 0.5 seconds.
    return static_cast<double>(pos / f.frameBytes()) / f.rate;
}

// The upper bits of length carry flags; Channel::getData separates them from the byte count. A
// result of 0 is not an error.
DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length) {
    return guarded(static_cast<DWORD>(-1), [&]() -> DWORD {
        auto ch = channelOrFail(handle);
        if (!ch) return static_cast<DWORD>(-1);
        std::lock_guard guard(ch->mutex());
        int64_t n = ch->getData(buffer, length);
        if (n < 0) return static_cast<DWORD>(-1);
        setError(BASS_OK);
        return static_cast<DWORD>(n);
    });
}

DWORD BASS_ChannelIsActive(DWORD handle) {
    auto ch = channelOrFail(handle);
    if (!ch) return BASS_ACTIVE_STOPPED;
    std::lock_guard guard(ch->mutex());
    setError(BASS_OK);
    return ch->isActive();
}

BOOL BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float* value) {
    auto ch = channelOrFail(handle);
    if (!ch) return FALSE;
    std::lock_guard guard(ch->mutex());
    if (!value) return fail(BASS_ERROR_ILLPARAM, FALSE);
    // The rate is answered from the channel's format; other attributes are left to the producer,
    // and one it does not provide gives BASS_ERROR_ILLTYPE.
    if (attrib == BASS_ATTRIB_FREQ) {
        *value = static_cast<float>(ch->format().rate);
    } else if (!ch->producer().attribute(attrib, *value)) {
        return fail(BASS_ERROR_ILLTYPE, FALSE);
    }
    setError(BASS_OK);
    return TRUE;
}

const char* BASS_ChannelGetTags(DWORD handle, DWORD tags) {
    return guarded(static_cast<const char*>(nullptr), [&]() -> const char* {
        auto ch = channelOrFail(handle);
        if (!ch) return nullptr;
        std::lock_guard guard(ch->mutex());
        // The pointer is passed on without a copy, so how long it stays valid depends on the
        // producer.
        const char* block = ch->producer().tags(tags);
        if (!block) return fail(BASS_ERROR_NOTAVAIL, static_cast<const char*>(nullptr));
        setError(BASS_OK);
        return block;
    });
}

// The callback runs inside BASS_ChannelGetData, on the reading thread and with the channel's lock
// held. Whether a 16-bit channel hands it shorts or floats depends on the float-DSP option.
HDSP BASS_ChannelSetDSP(DWORD handle, DSPPROC* proc, void* user, int priority) {
    return guarded(HDSP{0}, [&]() -> HDSP {
        auto ch = channelOrFail(handle);
        if (!ch) return 0;
        std::lock_guard guard(ch->mutex());
        if (!proc) return fail(BASS_ERROR_ILLPARAM, HDSP{0});
        auto& reg = Registry::instance();
        HDSP h = reg.newHandle();
        ch->addDsp(h, proc, user, priority);
        reg.addItem(h, handle);
        setError(BASS_OK);
        return h;
    });
}

// Searches only the given channel's chain, so a handle that belongs to another channel is refused.
// The chain holds callbacks and effects alike, which lets BASS_ChannelRemoveFX share this code.
BOOL BASS_ChannelRemoveDSP(DWORD handle, HDSP dsp) {
    auto ch = channelOrFail(handle);
    if (!ch) return FALSE;
    std::lock_guard guard(ch->mutex());
    if (!ch->removeChainItem(dsp)) return fail(BASS_ERROR_HANDLE, FALSE);
    Registry::instance().removeItem(dsp);
    setError(BASS_OK);
    return TRUE;
}

HFX BASS_ChannelSetFX(DWORD handle, DWORD type, int priority) {
    return guarded(HFX{0}, [&]() -> HFX {
        auto ch = channelOrFail(handle);
        if (!ch) return 0;
        std::lock_guard guard(ch->mutex());
        EffectFactory factory = nullptr;
        {
            // The global lock is held just for the lookup and released before the factory runs, so
            // a factory may itself use functions that take it.
            auto& g = global();
            std::lock_guard lock(g.mutex);
            auto it = g.effects.find(type);
            if (it != g.effects.end()) factory = it->second;
        }
        if (!factory) return fail(BASS_ERROR_ILLTYPE, HFX{0});
        // Built for this channel's format before a handle is drawn, so a refused effect leaves
        // nothing to undo.
        auto effect = factory(ch->format());
        if (!effect) return fail(BASS_ERROR_ILLTYPE, HFX{0});
        auto& reg = Registry::instance();
        HFX h = reg.newHandle();
        ch->addEffect(h, std::move(effect), priority);
        reg.addItem(h, handle);
        setError(BASS_OK);
        return h;
    });
}

BOOL BASS_ChannelRemoveFX(DWORD handle, HFX fx) {
    return BASS_ChannelRemoveDSP(handle, fx);
}

// Only the effect's handle is given, so the table supplies the channel whose lock protects it.
// Handles of DSP callbacks and encoders also resolve to a channel, but findEffect rejects them.
BOOL BASS_FXSetParameters(HFX handle, const void* params) {
    auto ch = Registry::instance().owner(handle);
    if (!ch) return fail(BASS_ERROR_HANDLE, FALSE);
    std::lock_guard guard(ch->mutex());
    Effect* effect = ch->findEffect(handle);
    if (!effect) return fail(BASS_ERROR_HANDLE, FALSE);
    if (!params) return fail(BASS_ERROR_ILLPARAM, FALSE);
    // The buffer arrives without a size or type, so the caller must pass the record that matches
    // the effect behind the handle.
    if (!effect->setParameters(params)) return fail(BASS_ERROR_ILLPARAM, FALSE);
    setError(BASS_OK);
    return TRUE;
}

// Mirrors BASS_FXSetParameters: holding the channel's lock keeps the values from being read while
// another thread is changing them.
BOOL BASS_FXGetParameters(HFX handle, void* params) {
    auto ch = Registry::instance().owner(handle);
    if (!ch) return fail(BASS_ERROR_HANDLE, FALSE);
    std::lock_guard guard(ch->mutex());
    Effect* effect = ch->findEffect(handle);
    if (!effect) return fail(BASS_ERROR_HANDLE, FALSE);
    if (!params) return fail(BASS_ERROR_ILLPARAM, FALSE);
    if (!effect->getParameters(params)) return fail(BASS_ERROR_ILLPARAM, FALSE);
    setError(BASS_OK);
    return TRUE;
}

} // extern "C"
