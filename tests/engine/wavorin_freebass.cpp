// wavorin-freebass LIBRARY HOST_INITIALISES: makes one object with
// FreeBASS(1), releases it, and reports whether BASS is still initialised.
#include "Wavorin.h"
#include "bass.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const bool hostInitialises = std::atoi(argv[2]) != 0;
    std::string folder = argv[1];
    folder = folder.substr(0, folder.rfind('/'));
    void* bass = dlopen((folder + "/libbass.so").c_str(), RTLD_NOW);
    auto init = reinterpret_cast<decltype(&BASS_Init)>(dlsym(bass, "BASS_Init"));
    auto freeBass = reinterpret_cast<decltype(&BASS_Free)>(dlsym(bass, "BASS_Free"));
    if (hostInitialises) init(0, 44100, 0, nullptr, nullptr);

    void* engine = dlopen(argv[1], RTLD_NOW);
    auto get = reinterpret_cast<decltype(&WavorinGetFileWAV)>(dlsym(engine, "WavorinGetFileWAV"));
    IWavorinFile* file = nullptr;
    get(&file);
    file->FreeBASS(1);
    file->Release();

    // BASS_Init succeeds only when nobody holds BASS initialised.
    const bool wasFree = init(0, 44100, 0, nullptr, nullptr);
    std::printf("%s\n", wasFree ? "freed" : "still initialised");
    freeBass();
    return 0;
}
