// The interface libbass.so offers to our own add-ons (mixer, effects, encoders).
// It is C++ and not part of the public C interface: the add-ons are built with
// the same compiler in the same tree.
#pragma once

#include "bass.h"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#define BASS_INTERNAL __attribute__((visibility("default")))

namespace bass {

// Sets the calling thread's error code; returns `result` so callers can write
// `return fail(BASS_ERROR_HANDLE, FALSE);`.
BASS_INTERNAL void setError(int code);
// The calling thread's error code (inside libbass.so; add-ons call BASS_ErrorGetCode).
int currentError();
template <typename T> T fail(int code, T result) {
    setError(code);
    return result;
}
// The calling thread's reason in words (BASS_ErrorGetReason): the system's
// message for `systemError` (an errno value; 0 leaves the reason as it is),
// or a text of our own.
BASS_INTERNAL void setSystemReason(int systemError);
BASS_INTERNAL void setReason(const std::string& text);
BASS_INTERNAL void clearReason();
// For a failed open or write: the error code, with errno as the reason.
template <typename T> T failBySystem(int code, T result) {
    setSystemReason(errno);
    setError(code);
    return result;
}

// The sample format a channel produces: interleaved 16-bit integers or
// 32-bit floats.
struct SampleFormat {
    uint32_t rate = 0;
    uint32_t channels = 0;
    bool isFloat = false;
    uint64_t layoutMask = 0; // speaker positions as WAVE_FORMAT_EXTENSIBLE's dwChannelMask

    uint32_t bytesPerSample() const { return isFloat ? 4 : 2; }
    uint32_t frameBytes() const { return bytesPerSample() * channels; }
};

// Standard speaker mask for a channel count (FFmpeg's default layouts).
BASS_INTERNAL uint64_t defaultLayoutMask(uint32_t channels);

// What feeds a channel: a decoder or a mixer.
class Producer {
public:
    virtual ~Producer() = default;
    // Fills up to `bytes` (whole frames). Returns the bytes produced, 0 when
    // nothing is available now (a stalled mixer), or -1 at the end or on a
    // read error, with the thread's error code set (BASS_ERROR_ENDED at the end).
    virtual int64_t read(void* dst, uint32_t bytes) = 0;
    // Byte position in the channel's format; false with the error code set when
    // the producer can't seek there.
    virtual bool seek(uint64_t bytePos) {
        (void)bytePos;
        return fail(BASS_ERROR_NOTAVAIL, false);
    }
    // BASS_POS_END: reading stops at `bytePos`; false with the error code
    // set when the producer can't end early.
    virtual bool setEnd(uint64_t bytePos) {
        (void)bytePos;
        return fail(BASS_ERROR_NOTAVAIL, false);
    }
    // The end a caller set, in bytes, or -1.
    virtual int64_t end() const { return -1; }
    // Length in bytes, or -1 when unknown.
    virtual int64_t length() const { return -1; }
    virtual DWORD channelType() const { return BASS_CTYPE_STREAM; }
    virtual DWORD originalResolution() const { return 0; }
    // Channel attribute other than the frequency; false when not available.
    virtual bool attribute(DWORD attrib, float& value) const {
        (void)attrib;
        (void)value;
        return false;
    }
    // The reader of this channel keeps every core busy itself (an encoder
    // running on all of them): a decoder that runs threads of its own stops
    // doing so where it can.
    virtual void preferSerialDecoding() {}
    // For a producer without a length of its own (a mixer): the frames it
    // will still produce as far as it can tell, else 0. Only a hint.
    virtual uint64_t framesToCome() const { return 0; }
    // A tag block of BASS_ChannelGetTags, or nullptr.
    virtual const char* tags(DWORD type) {
        (void)type;
        return nullptr;
    }
};

// An effect works on interleaved floats in place.
class Effect {
public:
    virtual ~Effect() = default;
    virtual void process(float* samples, uint32_t frames) = 0;
    virtual bool setParameters(const void* params) = 0;
    virtual bool getParameters(void* params) const = 0;
};
using EffectFactory = std::unique_ptr<Effect> (*)(const SampleFormat& format);

// An encoder receives every byte a channel delivers, in the channel's format.
class Encoder {
public:
    virtual ~Encoder() = default;
    // False once the encoder has failed (a write error, a process gone); the
    // encoder then ignores further data.
    virtual void write(const void* data, uint32_t bytes) = 0;
    virtual bool isActive() const = 0;
    // Completes the output (header sizes, process exit). Returns false with the
    // thread's error code set when the output is incomplete. Called once.
    virtual bool finish() = 0;
};

// Registers a decoding channel fed by `producer`; 0 on failure. `flags` are the
// channel's BASS_SAMPLE_/BASS_STREAM_ flags as BASS_ChannelGetInfo reports them.
BASS_INTERNAL DWORD createChannel(std::unique_ptr<Producer> producer, const SampleFormat& format,
                                  DWORD flags, std::u16string fileName);
// Runs `use` on the producer of channel `handle` with the channel locked; false
// (BASS_ERROR_HANDLE) when there is no such channel.
BASS_INTERNAL bool withProducer(DWORD handle, const std::function<void(Producer&)>& use);
// The frames channel `handle` will still deliver as far as it can tell (its
// length less its position, or what its producer expects), else 0. A hint
// for planning work, never a limit: the reader may stop sooner, or the
// estimate be a little off.
BASS_INTERNAL uint64_t framesToCome(DWORD handle);
// Format of a channel; false (BASS_ERROR_HANDLE) when there is no such channel.
BASS_INTERNAL bool channelFormat(DWORD handle, SampleFormat& format);
// Makes effect type `type` available to BASS_ChannelSetFX.
BASS_INTERNAL void registerEffect(DWORD type, EffectFactory factory);
// Attaches an encoder to a channel; returns the encoder's handle or 0.
BASS_INTERNAL DWORD attachEncoder(DWORD channel, std::unique_ptr<Encoder> encoder, bool autoFree);
// BASS_ACTIVE_PLAYING while the encoder (or any encoder of a channel handle)
// accepts data, else BASS_ACTIVE_STOPPED (also for unknown handles, with the
// error code set).
BASS_INTERNAL DWORD encoderIsActive(DWORD handle);
// Finishes and removes an encoder, or every encoder of a channel.
BASS_INTERNAL bool stopEncoder(DWORD handle);

// Text conversion for file names: UTF-16 with BASS_UNICODE, else UTF-8.
BASS_INTERNAL std::u16string nameFromArgument(const void* text, DWORD flags);
BASS_INTERNAL std::string toUtf8(const std::u16string& text);
BASS_INTERNAL std::u16string fromUtf8(const std::string& text);

} // namespace bass
