// Each output format through the engine, side by side with its reference
// encoder on WAV input and with ffmpeg doing the whole conversion.
//
//   encoder_bench LIBWAVORIN INPUT.flac WORK_FOLDER [RUNS [ONLY]]
//
// Prints wall times (the best of RUNS runs each, default 1) and the ratios
// ours / reference and ours / ffmpeg; with ONLY, just the rows whose name
// begins with it ("FLAC", say).
#include "Wavorin.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using EncodeFunction = decltype(&WavorinFileWAV);

// Runs the command through the shell and returns its wall time, so starting the shell and the tool
// counts too. A non-zero status ends the whole benchmark, since a failed command's time would mean
// nothing.
double timed(const std::string& command) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: encoder_bench LIBWAVORIN INPUT.flac WORK_FOLDER\n");
        return 2;
    }
    // RTLD_NOW binds the library's symbols here, so that this cost doesn't fall into the first
    // timed call.
    void* engine = dlopen(argv[1], RTLD_NOW);
    if (!engine) return 1;
    const std::string input = argv[2], work = argv[3], wav = work + "/reference-input.wav";
    // atoi gives 0 for text that isn't a number; the floor of 1 makes sure each row is measured at
    // least once.
    const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
    const std::string only = argc > 5 ? argv[5] : "";
    // The reference tools read this WAV. It is decoded once, before any measurement, so their
    // times leave out the decoding of the input.
    timed("ffmpeg -v error -nostdin -y -i '" + input + "' '" + wav + "'");

    struct Row {
        const char* name;
        const char* function;
        const char16_t* options;
        uint32_t rate;
        const char* extension;
        std::string reference; // %I input WAV, %O output
        std::string ffmpeg;    // codec options
    } rows[] = {
        {"MP3 320 kbit/s", "WavorinFileMP3", u"-b 320", 44100, "mp3", "lame --quiet -b 320 %I %O",
         "-c:a libmp3lame -b:a 320k"},
        {"MP3 V0", "WavorinFileMP3", u"-V 0", 44100, "mp3", "lame --quiet -V 0 %I %O",
         "-c:a libmp3lame -q:a 0"},
        {"MP3 128 kbit/s", "WavorinFileMP3", u"-b 128", 44100, "mp3", "lame --quiet -b 128 %I %O",
         "-c:a libmp3lame -b:a 128k"},
        {"FLAC --best", "WavorinFileFLAC", u"--best", 0, "flac", "flac -s -f --best -o %O %I",
         "-c:a flac -compression_level 8"},
        {"Opus 128 kbit/s", "WavorinFileOpus", u"--bitrate 128", 0, "opus",
         "opusenc --quiet --bitrate 128 %I %O", "-c:a libopus -b:a 128k"},
        {"Ogg Vorbis 320 kbit/s", "WavorinFileOggVorbis", u"-b 320", 0, "ogg",
         "oggenc -Q -b 320 -o %O %I", "-c:a libvorbis -b:a 320k"},
        // FFmpeg's own encoder is the AAC add-on's: the tool is ffmpeg on WAV.
        {"AAC 192 kbit/s", "WavorinFileAAC", u"--vbr 0 --bitrate 192000", 0, "aac",
         "ffmpeg -v error -nostdin -y -i %I -c:a aac -b:a 192k %O", "-c:a aac -b:a 192k"},
        {"AAC --vbr 3", "WavorinFileAAC", u"--vbr 3", 0, "aac",
         "ffmpeg -v error -nostdin -y -i %I -c:a aac -q:a 1.0 %O", "-c:a aac -q:a 1.0"},
    };
    std::printf("%-24s %8s %8s %8s %9s %9s\n", "", "ours s", "tool s", "ffmpeg s", "vs tool",
                "vs ffmpeg");
    for (const Row& r : rows) {
        // With position 0, rfind tests only the start of the name: "MP3" keeps three rows, "AAC"
        // two. An empty `only` matches at 0 and keeps every row.
        if (std::string(r.name).rfind(only, 0) != 0) continue;
        void* function = dlsym(engine, r.function);
        const std::string out = work + "/bench." + r.extension;
        std::u16string in16(input.begin(), input.end()), out16(out.begin(), out.end());
        std::string reference = r.reference;
        // For the first row the command becomes lame --quiet -b 320 'WORK/reference-input.wav'
        // 'WORK/tool.mp3'. The quotes keep a path with spaces in one piece.
        reference.replace(reference.find("%I"), 2, "'" + wav + "'");
        reference.replace(reference.find("%O"), 2, "'" + work + "/tool." + r.extension + "'");
        // Starts from the original input, as the engine does, so both of these times include
        // decoding it.
        const std::string viaFfmpeg = "ffmpeg -v error -nostdin -y -i '" + input + "' " + r.ffmpeg +
                                      " '" + work + "/ffmpeg." + r.extension + "'";
        double ours = 1e30, tool = 1e30, ff = 1e30;
        for (int run = 0; run < runs; ++run) { // interleaved, so drifts in load hit all three
            const auto start = Clock::now();
            // The AAC function takes 15 arguments, the others are called with the 11 of
            // WavorinFileWAV. dlsym returns an untyped pointer, so the compiler can't tell whether
            // the chosen cast fits the function: a new row must match one of the two signatures.
            const HRESULT result = std::string(r.function) == "WavorinFileAAC"
                                       ? reinterpret_cast<decltype(&WavorinFileAAC)>(function)(
                                             in16.c_str(), out16.c_str(), r.options, r.rate, 0, 0,
                                             0, 0, 0, 0, 0, 1, 0, nullptr, 0)
                                       : reinterpret_cast<EncodeFunction>(function)(
                                             in16.c_str(), out16.c_str(), r.options, r.rate, 0, 0,
                                             0, 0, 0, nullptr, 0);
            if (result != 0) return 1;
            ours = std::min(ours, std::chrono::duration<double>(Clock::now() - start).count());
            tool = std::min(tool, timed(reference));
            ff = std::min(ff, timed(viaFfmpeg));
        }
        // A ratio below 1 means the engine was faster: 2 s against 4 s prints 0.500.
        std::printf("%-24s %8.2f %8.2f %8.2f %9.3f %9.3f\n", r.name, ours, tool, ff, ours / tool,
                    ours / ff);
    }
    return 0;
}
