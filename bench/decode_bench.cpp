// Decoding speed of the audio layer side by side with ffmpeg's own tool.
//
//   decode_bench FILE [RUNS]
//
// Times, best of RUNS (default 3): decoding FILE through BASS_ChannelGetData
// to nowhere, against `ffmpeg -i FILE -f null -`; and through a mixer to
// 48 kHz, against ffmpeg with the soxr resampler. Prints the wall-time ratios
// (ours / ffmpeg; below 1 is faster) and the peak resident memory.
#include "bass.h"
#include "bassmix.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double timeCommand(const std::string& command) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return seconds(start);
}

// Decodes the file to nowhere; with `rate` through a mixer to that rate.
double timeOurs(const char* path, DWORD rate, double& audioSeconds) {
    const auto start = Clock::now();
    const DWORD source = BASS_StreamCreateFile(
        FALSE, path, 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
    if (!source) {
        std::fprintf(stderr, "can't open %s (error %d)\n", path, BASS_ErrorGetCode());
        std::exit(1);
    }
    DWORD last = source, mixer = 0;
    if (rate) {
        BASS_CHANNELINFO info{};
        BASS_ChannelGetInfo(source, &info);
        mixer = BASS_Mixer_StreamCreate(rate, info.chans,
                                        BASS_STREAM_DECODE | BASS_MIXER_END | BASS_SAMPLE_FLOAT);
        BASS_Mixer_StreamAddChannel(mixer, source, BASS_MIXER_CHAN_DOWNMIX);
        last = mixer;
    }
    // The engine's read size.
    std::vector<char> buffer(102400);
    QWORD total = 0;
    for (;;) {
        const DWORD n = BASS_ChannelGetData(last, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == static_cast<DWORD>(-1)) break;
        total += n;
    }
    audioSeconds = BASS_ChannelBytes2Seconds(last, total);
    BASS_StreamFree(source);
    if (mixer) BASS_StreamFree(mixer);
    return seconds(start);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: decode_bench FILE [RUNS]\n");
        return 2;
    }
    const char* path = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    BASS_Init(0, 44100, 0, nullptr, nullptr);

    const std::string quoted = "'" + std::string(path) + "'";
    const std::string ffDecode = "ffmpeg -v error -nostdin -i " + quoted + " -f null -";
    const std::string ffResample = "ffmpeg -v error -nostdin -i " + quoted +
                                   " -af aresample=resampler=soxr -ar 48000 -f null -";

    double ours = 1e9, ff = 1e9, oursMix = 1e9, ffMix = 1e9, audio = 0, audioMix = 0;
    for (int i = 0; i < runs; ++i) {
        // Alternate so that neither side always runs on a warm cache.
        ff = std::min(ff, timeCommand(ffDecode));
        ours = std::min(ours, timeOurs(path, 0, audio));
        oursMix = std::min(oursMix, timeOurs(path, 48000, audioMix));
        ffMix = std::min(ffMix, timeCommand(ffResample));
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);

    std::printf("file: %s (%.1f s of audio)\n", path, audio);
    std::printf("%-34s %8s %8s %7s\n", "", "ours s", "ffmpeg s", "ratio");
    std::printf("%-34s %8.3f %8.3f %7.3f\n", "decode to nowhere", ours, ff, ours / ff);
    std::printf("%-34s %8.3f %8.3f %7.3f\n", "decode + soxr to 48 kHz", oursMix, ffMix,
                oursMix / ffMix);
    std::printf("resampled length: %.3f s\n", audioMix);
    std::printf("peak resident memory: %.1f MiB\n", usage.ru_maxrss / 1024.0);
    return 0;
}
