// wavorin-run LIBRARY INPUT OUTPUT [PARAMETERS [LOWPASS_HZ [FORMAT]]]: loads the
// engine from LIBRARY with dlopen, as other programs do, converts INPUT
// through WavorinFileWAV (or WavorinFileFORMAT, or a filtered WAV object when
// LOWPASS_HZ isn't empty), and prints the result code.
#include "Wavorin.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace {
// Goes through unsigned char because plain char may be signed: byte 0xE9 must become 0x00E9, not
// 0xFFE9.
std::u16string widen(const char* s) {
    std::u16string out;
    for (; *s; ++s)
        out += static_cast<char16_t>(static_cast<unsigned char>(*s)); // ASCII paths only
    return out;
}
} // namespace

// The exit status tells only whether a call could be made: 2 for missing arguments, a library that
// doesn't load or an unknown FORMAT. A conversion that fails still exits with 0, so callers must
// read the printed code.
int main(int argc, char** argv) {
    if (argc < 4) return 2;
    void* engine = dlopen(argv[1], RTLD_NOW);
    if (!engine) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    const std::u16string input = widen(argv[2]), output = widen(argv[3]),
                         params = widen(argc > 4 ? argv[4] : "");
    HRESULT result;
    // FORMAT is tested first, so LOWPASS_HZ is then just a placeholder: with `LIB IN OUT '' 500
    // MP3`, argc is 7 and the 500 is never read.
    if (argc > 6) {
        const std::string function = std::string("WavorinFile") + argv[6];
        if (function == "WavorinFileStreamMP3") { // just open a LAME stream
            auto get = reinterpret_cast<decltype(&WavorinGetStreamMP3)>(
                dlsym(engine, "WavorinGetStreamMP3"));
            ILAMEEncodeStream* stream = nullptr;
            get(&stream);
            // The braces zero every field before the engine gets the pointer.
            TInitInfo info{};
            std::printf("%d\n",
                        static_cast<int>(stream->InitializeStream(44100, 2, 128, 0, &info)));
            stream->Release();
            return 0;
        }
        void* symbol = dlsym(engine, function.c_str());
        if (!symbol) return 2;
        // dlsym returns an untyped address, so the cast has to match the function's real parameter
        // list; with the shorter one, the progress pointer would land among the integers.
        if (function == "WavorinFileAAC" || function == "WavorinFileCommandLine") {
            // These two take the four WAV-header integers as well.
            auto encode = reinterpret_cast<decltype(&WavorinFileAAC)>(symbol);
            result = encode(input.c_str(), output.c_str(), params.c_str(), 0, 0, 1, 0, 0, 0, 0, 0,
                            1, 0, nullptr, 0);
        } else {
            auto encode = reinterpret_cast<decltype(&WavorinFileWAV)>(symbol);
            result =
                encode(input.c_str(), output.c_str(), params.c_str(), 0, 0, 1, 0, 0, 0, nullptr, 0);
        }
    } else if (argc > 5) {
        auto get =
            reinterpret_cast<decltype(&WavorinGetFileWAV)>(dlsym(engine, "WavorinGetFileWAV"));
        IWavorinFile* file = nullptr;
        get(&file);
        file->SetBASSFXLowPassFilter(static_cast<float>(std::atof(argv[5])), 0);
        // A BSTR carries its length in front of the text, so c_str() can't stand in for one. The
        // engine's own pair allocates and frees them, keeping both on one allocator.
        auto alloc = reinterpret_cast<decltype(&SysAllocString)>(dlsym(engine, "SysAllocString"));
        auto release = reinterpret_cast<decltype(&SysFreeString)>(dlsym(engine, "SysFreeString"));
        BSTR i = alloc(input.c_str()), o = alloc(output.c_str()), p = alloc(params.c_str());
        result = file->EncodeFile(i, o, p, 0, 0, 0, 0, 0, nullptr, 0);
        release(i), release(o), release(p);
        file->Release();
    } else {
        auto wav = reinterpret_cast<decltype(&WavorinFileWAV)>(dlsym(engine, "WavorinFileWAV"));
        result = wav(input.c_str(), output.c_str(), params.c_str(), 0, 0, 1, 0, 0, 0, nullptr, 0);
    }
    std::printf("%d\n", static_cast<int>(result));
    return 0;
}
