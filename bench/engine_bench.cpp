// FLAC (or any file) to WAV through the engine's flat function, side by side
// with ffmpeg writing the same WAV.
//
//   engine_bench LIBWAVORIN INPUT OUTPUT_FOLDER [RUNS]
//
// Prints best-of-RUNS wall times and ratios (ours / ffmpeg): the plain
// conversion, and with normalisation, which decodes the source twice.
#include "Wavorin.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::u16string widen(const std::string& s) {
    return std::u16string(s.begin(), s.end());
} // ASCII paths

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: engine_bench LIBWAVORIN INPUT OUTPUT_FOLDER [RUNS]\n");
        return 2;
    }
    void* engine = dlopen(argv[1], RTLD_NOW);
    if (!engine) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto toWav = reinterpret_cast<decltype(&WavorinFileWAV)>(dlsym(engine, "WavorinFileWAV"));
    const std::string input = argv[2], folder = argv[3];
    const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    const std::u16string in = widen(input), out = widen(folder + "/engine.wav");
    const std::string ffmpeg =
        "ffmpeg -v error -nostdin -y -i '" + input + "' '" + folder + "/ffmpeg.wav'";

    double ours = 1e9, normalised = 1e9, ff = 1e9;
    for (int i = 0; i < runs; ++i) {
        auto t = Clock::now();
        if (std::system(ffmpeg.c_str()) != 0) return 1;
        ff = std::min(ff, since(t));
        t = Clock::now();
        if (toWav(in.c_str(), out.c_str(), u"", 0, 0, 1, 0, 0, 0, nullptr, 0) != 0) return 1;
        ours = std::min(ours, since(t));
        t = Clock::now();
        if (toWav(in.c_str(), out.c_str(), u"", 0, 0, 1, 0, 0, 1.0, nullptr, 0) != 0) return 1;
        normalised = std::min(normalised, since(t));
    }
    std::printf("file: %s\n", input.c_str());
    std::printf("%-34s %8s %8s %7s\n", "", "ours s", "ffmpeg s", "ratio");
    std::printf("%-34s %8.3f %8.3f %7.3f\n", "to WAV", ours, ff, ours / ff);
    std::printf("%-34s %8.3f %8.3f %7.3f\n", "to WAV, normalised", normalised, ff, normalised / ff);
    std::printf("normalisation costs %.3f s over the plain conversion\n", normalised - ours);
    return 0;
}
