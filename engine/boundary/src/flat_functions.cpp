// The flat functions: each makes an object, runs one job and releases it.
#include "object_factory.hpp"

#include "command_line_output.hpp"

#include <memory>

using namespace wavorin;

namespace {

// Lets a unique_ptr own one COM reference: leaving scope gives back that count rather than
// deleting the object. unique_ptr doesn't call its deleter for null, so an empty Ref is harmless.
struct Release {
    void operator()(IUnknown* p) const { p->Release(); }
};
template <typename T> using Ref = std::unique_ptr<T, Release>;

// Frees a string made by SysAllocString. A null input yields a null string there, and unique_ptr
// then skips the call.
struct BstrFree {
    void operator()(OLECHAR* s) const { SysFreeString(s); }
};
using Bstr = std::unique_ptr<OLECHAR, BstrFree>;

// The switches as the caller passed them: zero is off and any other value is on once the setters
// have converted them. They are brace-initialised by position and share one type, so a swapped
// pair would compile without complaint.
struct CommandLineSwitches {
    int32_t rf64, wfext, wavHeader, dither;
};

// Steps 2 to 4 of every family: the object, its tag setting, and the
// command-line class's four switches. Null when a switch was refused.
Ref<IWavorinFile> makeObject(OutputClass kind, int32_t transferTags,
                             const CommandLineSwitches* switches) {
    // Takes over the reference the new object starts with, so each early return below also
    // releases it.
    Ref<IWavorinFile> object(newWavorinFile(kind));
    if (transferTags)
        object->EnableTagTransfer();
    else
        object->DisableTagTransfer();
    // Null switches mean the class has none to set. The tag setting and the switches are both in
    // place before the caller starts the job, since the encoder's flags are worked out from stored
    // values when it starts.
    if (switches) {
        IWavorinFileCommandLineParams* params = nullptr;
        if (object->QueryInterface(IID_IWavorinFileCommandLineParams,
                                   reinterpret_cast<void**>(&params)) != S_OK)
            return nullptr;
        // Takes the extra reference QueryInterface added, and gives it back at the end of this
        // block or on the refusal below; object keeps its own.
        Ref<IWavorinFileCommandLineParams> held(params);
        // The chain stops at the first setter that doesn't return S_OK, and the half-configured
        // object is dropped with the null return.
        if (params->UseRF64(switches->rf64) != S_OK || params->UseWFEXT(switches->wfext) != S_OK ||
            params->UseWAVHeader(switches->wavHeader) != S_OK ||
            params->UseDither(switches->dither) != S_OK)
            return nullptr;
    }
    return object;
}

// Runs the body and passes its HRESULT through untouched. The body's locals are unwound before the
// handler runs, so references and strings it held are already released when E_UNEXPECTED is
// returned.
template <typename F> HRESULT guarded(F&& body) {
    try {
        return body();
    } catch (...) {
        return E_UNEXPECTED; // nothing thrown crosses the boundary
    }
}

// Common path of the functions that encode a range and report to an IProgress: hold the sink,
// build the object, copy the strings, run the job. The result is EncodeFile's own, except E_FAIL
// when the object could not be set up and E_UNEXPECTED for a throw.
HRESULT encode(OutputClass kind, const OLECHAR* fileName, const OLECHAR* outputFileName,
               const OLECHAR* parameters, uint32_t rate, uint32_t channels, int32_t transferTags,
               double start, double length, double normalize, const CommandLineSwitches* switches,
               IProgress* progress, uintptr_t user) {
    return guarded([&]() -> HRESULT {
        // Ref releases without ever adding, so the count has to be raised first; the caller's
        // count then ends where it began. A null sink skips both.
        if (progress) progress->AddRef();
        // Declared before object because locals are destroyed in reverse: the strings go first,
        // then the object, and the sink last, so it outlives the object that may still point to
        // it.
        Ref<IProgress> progressRef(progress);
        auto object = makeObject(kind, transferTags, switches);
        if (!object) return E_FAIL;
        // The job gets its own BSTR copies, as the caller passes plain zero-terminated text
        // without the length prefix a BSTR carries. They are freed once the call returns.
        Bstr f(SysAllocString(fileName)), o(SysAllocString(outputFileName)),
            p(SysAllocString(parameters));
        return object->EncodeFile(f.get(), o.get(), p.get(), rate, channels, start, length,
                                  normalize, progress, static_cast<uint64_t>(user));
    });
}

// Same steps as encode, but the range is found from the sound: maxSilence, prepend and append
// stand where start and length were. These are neighbouring doubles, so the compiler won't catch a
// wrong order.
HRESULT silence(OutputClass kind, const OLECHAR* fileName, const OLECHAR* outputFileName,
                const OLECHAR* parameters, uint32_t rate, uint32_t channels, int32_t transferTags,
                double maxSilence, double prepend, double append, double normalize,
                const CommandLineSwitches* switches, IProgress* progress, uintptr_t user) {
    return guarded([&]() -> HRESULT {
        if (progress) progress->AddRef();
        Ref<IProgress> progressRef(progress);
        auto object = makeObject(kind, transferTags, switches);
        if (!object) return E_FAIL;
        Bstr f(SysAllocString(fileName)), o(SysAllocString(outputFileName)),
            p(SysAllocString(parameters));
        return object->EncodeFileSilenceDetected(f.get(), o.get(), p.get(), rate, channels,
                                                 maxSilence, prepend, append, normalize, progress,
                                                 static_cast<uint64_t>(user));
    });
}

// The cast is a static one, with no check at run time: Object has to be a type the object really
// has, or the call goes through a wrongly adjusted pointer.
template <typename Object>
void setProgressCallback(IWavorinFile* object, TEncodeFileProgressCallback callback) {
    static_cast<Object*>(object)->setProgressCallback(callback);
}

// Variant for hosts that pass a bare function instead of an IProgress. The callback is stored on
// the object before the job starts, and EncodeFile is then given a null sink.
HRESULT withCallback(OutputClass kind, const OLECHAR* fileName, const OLECHAR* outputFileName,
                     const OLECHAR* parameters, uint32_t rate, uint32_t channels,
                     int32_t transferTags, double start, double length, double normalize,
                     const CommandLineSwitches* switches, TEncodeFileProgressCallback callback,
                     uintptr_t user) {
    return guarded([&]() -> HRESULT {
        auto object = makeObject(kind, transferTags, switches);
        if (!object) return E_FAIL;
        // Every class keeps the sink in the same base; reach it through the class's type.
        switch (kind) {
        // The command-line class is reached through its own type, while the other kinds share the
        // default branch. A new class with a different base needs its own case here.
        case OutputClass::CommandLine:
            setProgressCallback<TWavorinFileCommandLine>(object.get(), callback);
            break;
        default:
            setProgressCallback<TWavorinFile<>>(object.get(), callback);
            break;
        }
        Bstr f(SysAllocString(fileName)), o(SysAllocString(outputFileName)),
            p(SysAllocString(parameters));
        // There is no sink to hold here, so no reference is counted; user is widened to 64 bits so
        // that it fits the interface on 32-bit builds as well.
        return object->EncodeFile(f.get(), o.get(), p.get(), rate, channels, start, length,
                                  normalize, nullptr, static_cast<uint64_t>(user));
    });
}

// Replaces the interface in the caller's variable with a new one. The variable must hold null or a
// live reference, since an uninitialised value would be released as if it were an object. The
// return value is the address passed in, even when making the object threw, so it doesn't tell
// success from failure.
template <typename Interface, typename Make> Interface** store(Interface** variable, Make make) {
    if (!variable) return nullptr;
    try {
        // Made before the old one is released: if this throws, the variable still holds its
        // previous object with its count unchanged.
        Interface* fresh = make();
        if (*variable) (*variable)->Release();
        *variable = fresh;
    } catch (...) {
    }
    return variable;
}

} // namespace

// Writes the three functions of a family that has no switches. With NAME as MP3 they are
// WavorinFileMP3, WavorinFileMP3SilenceDetected and WavorinFileMP3Progress. Each passes null for
// the switches, so makeObject skips that step. CommandLine and AAC are written out below because
// their parameter lists differ.
#define WAVORIN_FAMILIES(NAME, KIND)                                                               \
    HRESULT WavorinFile##NAME(const OLECHAR* FileName, const OLECHAR* OutputFileName,              \
                              const OLECHAR* Parameters, uint32_t ResampleSampleRate,              \
                              uint32_t Channels, int32_t TransferTags, double StartPosition,       \
                              double Length, double Normalize, IProgress* ProgressCallback,        \
                              uintptr_t User) {                                                    \
        return encode(KIND, FileName, OutputFileName, Parameters, ResampleSampleRate, Channels,    \
                      TransferTags, StartPosition, Length, Normalize, nullptr, ProgressCallback,   \
                      User);                                                                       \
    }                                                                                              \
    HRESULT WavorinFile##NAME##SilenceDetected(                                                    \
        const OLECHAR* FileName, const OLECHAR* OutputFileName, const OLECHAR* Parameters,         \
        uint32_t ResampleSampleRate, uint32_t Channels, int32_t TransferTags,                      \
        double MaxSilenceVolume, double PrependLength, double AppendLength, double Normalize,      \
        IProgress* ProgressCallback, uintptr_t User) {                                             \
        return silence(KIND, FileName, OutputFileName, Parameters, ResampleSampleRate, Channels,   \
                       TransferTags, MaxSilenceVolume, PrependLength, AppendLength, Normalize,     \
                       nullptr, ProgressCallback, User);                                           \
    }                                                                                              \
    HRESULT WavorinFile##NAME##Progress(const OLECHAR* FileName, const OLECHAR* OutputFileName,    \
                                        const OLECHAR* Parameters, uint32_t ResampleSampleRate,    \
                                        uint32_t Channels, int32_t TransferTags,                   \
                                        double StartPosition, double Length, double Normalize,     \
                                        TEncodeFileProgressCallback Callback, uintptr_t User) {    \
        return withCallback(KIND, FileName, OutputFileName, Parameters, ResampleSampleRate,        \
                            Channels, TransferTags, StartPosition, Length, Normalize, nullptr,     \
                            Callback, User);                                                       \
    }

extern "C" {

// NAME becomes part of the exported symbol, so it is spelled for callers and need not match the
// enumerator: OggVorbis goes with OutputClass::Vorbis.
WAVORIN_FAMILIES(MP3, OutputClass::MP3)
WAVORIN_FAMILIES(Opus, OutputClass::Opus)
WAVORIN_FAMILIES(FLAC, OutputClass::Flac)
WAVORIN_FAMILIES(OggVorbis, OutputClass::Vorbis)
WAVORIN_FAMILIES(WAV, OutputClass::WAV)

HRESULT WavorinFileCommandLine(WAVORIN_ENCODE_ARGS, WAVORIN_COMMAND_LINE_ARGS,
                               IProgress* ProgressCallback, uintptr_t User) {
    // Lives on this stack frame and is passed by address, which is enough because makeObject reads
    // it before the job starts and keeps no pointer to it.
    const CommandLineSwitches s{UseRF64, UseWFEXT, UseWAVHeader, UseDither};
    return encode(OutputClass::CommandLine, FileName, OutputFileName, Parameters,
                  ResampleSampleRate, Channels, TransferTags, StartPosition, Length, Normalize, &s,
                  ProgressCallback, User);
}
HRESULT WavorinFileCommandLineSilenceDetected(WAVORIN_SILENCE_ARGS, WAVORIN_COMMAND_LINE_ARGS,
                                              IProgress* ProgressCallback, uintptr_t User) {
    const CommandLineSwitches s{UseRF64, UseWFEXT, UseWAVHeader, UseDither};
    return silence(OutputClass::CommandLine, FileName, OutputFileName, Parameters,
                   ResampleSampleRate, Channels, TransferTags, MaxSilenceVolume, PrependLength,
                   AppendLength, Normalize, &s, ProgressCallback, User);
}
HRESULT WavorinFileCommandLineProgress(WAVORIN_ENCODE_ARGS, WAVORIN_COMMAND_LINE_ARGS,
                                       TEncodeFileProgressCallback Callback, uintptr_t User) {
    const CommandLineSwitches s{UseRF64, UseWFEXT, UseWAVHeader, UseDither};
    return withCallback(OutputClass::CommandLine, FileName, OutputFileName, Parameters,
                        ResampleSampleRate, Channels, TransferTags, StartPosition, Length,
                        Normalize, &s, Callback, User);
}

// The AAC functions take the command line's four switches and ignore them.
HRESULT WavorinFileAAC(WAVORIN_ENCODE_ARGS, WAVORIN_COMMAND_LINE_ARGS, IProgress* ProgressCallback,
                       uintptr_t User) {
    (void)UseRF64, (void)UseWFEXT, (void)UseWAVHeader, (void)UseDither;
    // Null rather than a filled CommandLineSwitches, so the AAC object is never asked for the
    // command-line interface.
    return encode(OutputClass::AAC, FileName, OutputFileName, Parameters, ResampleSampleRate,
                  Channels, TransferTags, StartPosition, Length, Normalize, nullptr,
                  ProgressCallback, User);
}
HRESULT WavorinFileAACSilenceDetected(WAVORIN_SILENCE_ARGS, WAVORIN_COMMAND_LINE_ARGS,
                                      IProgress* ProgressCallback, uintptr_t User) {
    (void)UseRF64, (void)UseWFEXT, (void)UseWAVHeader, (void)UseDither;
    return silence(OutputClass::AAC, FileName, OutputFileName, Parameters, ResampleSampleRate,
                   Channels, TransferTags, MaxSilenceVolume, PrependLength, AppendLength, Normalize,
                   nullptr, ProgressCallback, User);
}
// Unlike the two AAC functions above, this one has no switches in its signature; adding them would
// change the call for existing hosts.
HRESULT WavorinFileAACProgress(WAVORIN_ENCODE_ARGS, TEncodeFileProgressCallback Callback,
                               uintptr_t User) {
    return withCallback(OutputClass::AAC, FileName, OutputFileName, Parameters, ResampleSampleRate,
                        Channels, TransferTags, StartPosition, Length, Normalize, nullptr, Callback,
                        User);
}

// The new object's single reference moves to the caller's variable, and the caller releases it. A
// second call with the same variable releases the first object, so a host can reuse one variable
// without leaking.
IWavorinFile** WavorinGetFileMP3(IWavorinFile** Object) {
    return store(Object, [] { return newWavorinFile(OutputClass::MP3); });
}
IWavorinFile** WavorinGetFileOpus(IWavorinFile** Object) {
    return store(Object, [] { return newWavorinFile(OutputClass::Opus); });
}
IWavorinFile** WavorinGetFileFLAC(IWavorinFile** Object) {
    return store(Object, [] { return newWavorinFile(OutputClass::Flac); });
}
IWavorinFile** WavorinGetFileVorbis(IWavorinFile** Object) {
    return store(Object, [] { return newWavorinFile(OutputClass::Vorbis); });
}
IWavorinFile** WavorinGetFileWAV(IWavorinFile** Object) {
    return store(Object, [] { return newWavorinFile(OutputClass::WAV); });
}
IWavorinFile** WavorinGetFileCommandLine(IWavorinFile** Object) {
    return store(Object, [] { return newWavorinFile(OutputClass::CommandLine); });
}
IWavorinFile** WavorinGetFileAAC(IWavorinFile** Object) {
    return store(Object, [] { return newWavorinFile(OutputClass::AAC); });
}
// The lambda returns ILAMEEncodeStream, so store is instantiated for that interface and releases
// the old value through it.
ILAMEEncodeStream** WavorinGetStreamMP3(ILAMEEncodeStream** Object) {
    return store(Object, [] { return newLameEncodeStream(); });
}

} // extern "C"
