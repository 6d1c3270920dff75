// The engine loaded with dlopen from the build's program folder, the way
// other programs load it, with the functions the engine tests call.
#pragma once

#include "Wavorin.h"

#include <dlfcn.h>
#include <string>
#include <type_traits>

namespace testing_support {

// Opens libWavorin.so at run time and gives tests its exported functions as typed pointers.
// Engine::get loads the library on its first call, looks up each name once and returns the same
// object from then on. The pointer types come from the declarations in Wavorin.h, so a changed
// signature there changes the type here too. The handle is left open for the rest of the process.
inline const std::string kBin = KLANGOR_BIN_DIR;

struct Engine {
    // Stays null when loading failed, and so do the function pointers. Test for it before calling
    // through them.
    void* handle = nullptr;
    // decltype doesn't evaluate its operand, so naming the function here needs no linking against
    // the library.
    decltype(&WavorinFileWAV) fileWAV = nullptr;
    decltype(&WavorinFileWAVProgress) fileWAVProgress = nullptr;
    decltype(&WavorinFileWAVSilenceDetected) fileWAVSilence = nullptr;
    decltype(&WavorinFileMP3) fileMP3 = nullptr;
    decltype(&WavorinFileMP3Progress) fileMP3Progress = nullptr;
    decltype(&WavorinFileOpus) fileOpus = nullptr;
    decltype(&WavorinFileFLAC) fileFLAC = nullptr;
    decltype(&WavorinFileOggVorbis) fileVorbis = nullptr;
    decltype(&WavorinFileAAC) fileAAC = nullptr;
    decltype(&WavorinFileCommandLine) fileCommandLine = nullptr;
    decltype(&WavorinGetFileWAV) getFileWAV = nullptr;
    decltype(&WavorinGetFileCommandLine) getFileCommandLine = nullptr;
    decltype(&WavorinGetStreamMP3) getStreamMP3 = nullptr;
    decltype(&DllGetClassObject) getClassObject = nullptr;
    decltype(&WavorinFailureReason) failureReason = nullptr;
    decltype(&SysAllocString) allocString = nullptr;
    decltype(&SysFreeString) freeString = nullptr;

    // A local static is built once even when several threads arrive together.
    static Engine& get() {
        static Engine e = [] {
            Engine x;
            // RTLD_NOW resolves the library's undefined functions at once, so a missing one fails
            // here and not in the middle of a job.
            x.handle = dlopen((kBin + "/libWavorin.so").c_str(), RTLD_NOW);
            if (!x.handle) return x;
            // f is a reference, and the reference has to be stripped before the type can be a cast
            // target. An unknown name gives a null pointer without any message.
            auto bind = [&](auto& f, const char* name) {
                f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(x.handle, name));
            };
            bind(x.fileWAV, "WavorinFileWAV");
            bind(x.fileWAVProgress, "WavorinFileWAVProgress");
            bind(x.fileWAVSilence, "WavorinFileWAVSilenceDetected");
            bind(x.fileMP3, "WavorinFileMP3");
            bind(x.fileMP3Progress, "WavorinFileMP3Progress");
            bind(x.fileOpus, "WavorinFileOpus");
            bind(x.fileFLAC, "WavorinFileFLAC");
            bind(x.fileVorbis, "WavorinFileOggVorbis");
            bind(x.fileAAC, "WavorinFileAAC");
            bind(x.fileCommandLine, "WavorinFileCommandLine");
            bind(x.getFileWAV, "WavorinGetFileWAV");
            bind(x.getFileCommandLine, "WavorinGetFileCommandLine");
            bind(x.getStreamMP3, "WavorinGetStreamMP3");
            bind(x.getClassObject, "DllGetClassObject");
            bind(x.failureReason, "WavorinFailureReason");
            bind(x.allocString, "SysAllocString");
            bind(x.freeString, "SysFreeString");
            return x;
        }();
        return e;
    }
};

} // namespace testing_support
