// How quickly the engine lets go: a large file of zeros named .mp3 (the open
// must give up within a bounded read), and Cancel pressed during the open,
// the level pass and the encode pass of a normalised job.
//
//   cancel_bench LIBWAVORIN AUDIO_FILE WORK_FOLDER
//
// Each measurement runs in a child process of its own, so that the peak
// memory it reports is that job's alone. ffprobe on the same zeros is the
// peer: it reads the whole file.
#include "Wavorin.h"
#include "WavorinProgressSink.hpp"
#include "bench_support.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using bench::Clock;

decltype(&WavorinFileWAV) gToWav = nullptr;

// A sink that starts answering "stop" `pressAfter` seconds into the job and
// remembers when it first did.
class CancelAfter final : public wavorin::StackProgressSink {
public:
    explicit CancelAfter(double pressAfter) : start_(Clock::now()), pressAfter_(pressAfter) {}
    HRESULT ProgressCallback(double progress, uint64_t) override {
        lastPercent = progress;
        return bench::seconds(start_) >= pressAfter_ ? 1 : 0;
    }
    // Seconds from the press to now.
    double sincePress() const { return bench::seconds(start_) - pressAfter_; }
    double lastPercent = -1;

private:
    Clock::time_point start_;
    double pressAfter_;
};

struct Measured {
    double seconds = 0;  // of the whole job, or from the press to the return
    double peakMiB = 0;  // the child's peak resident memory
    double percent = -1; // the last percentage the sink heard
    int result = -1;
};

// Runs `job` in a child and brings back what it measured.
template <typename Job> Measured inChild(Job job) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) std::exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        Measured m = job();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        m.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
        if (write(pipeFds[1], &m, sizeof m) != sizeof m) _exit(1);
        _exit(0);
    }
    close(pipeFds[1]);
    Measured m;
    if (read(pipeFds[0], &m, sizeof m) != sizeof m) std::fprintf(stderr, "a child failed\n");
    close(pipeFds[0]);
    waitpid(pid, nullptr, 0);
    return m;
}

HRESULT toWav(const std::string& in, const std::string& out, double normalize,
              IProgress* progress) {
    return gToWav(bench::u16(in).c_str(), bench::u16(out).c_str(), u"", 0, 0, 1, 0, 0, normalize,
                  progress, 0);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: cancel_bench LIBWAVORIN AUDIO_FILE WORK_FOLDER\n");
        return 2;
    }
    void* engine = dlopen(argv[1], RTLD_NOW);
    if (!engine) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    gToWav = reinterpret_cast<decltype(&WavorinFileWAV)>(dlsym(engine, "WavorinFileWAV"));
    const std::string audio = argv[2], folder = argv[3];
    const std::string zeros = folder + "/zeros.mp3", out = folder + "/cancel.wav";
    bench::must("truncate -s 0 '" + zeros + "' && truncate -s 800M '" + zeros + "'"); // sparse

    std::printf("%-44s %9s %9s %8s\n", "", "seconds", "peak MiB", "result");
    const Measured refused = inChild([&] {
        const auto start = Clock::now();
        Measured m;
        m.result = static_cast<int>(toWav(zeros, out, 0, nullptr));
        m.seconds = bench::seconds(start);
        return m;
    });
    std::printf("%-44s %9.3f %9.1f %8d\n", "800 MB of zeros named .mp3, refused", refused.seconds,
                refused.peakMiB, refused.result);
    const Measured peer = inChild([&] {
        const auto start = Clock::now();
        Measured m;
        m.result = std::system(("ffprobe -v quiet '" + zeros + "'").c_str());
        m.seconds = bench::seconds(start);
        return m;
    });
    std::printf("%-44s %9.3f %9s %8s\n", "  ffprobe on the same file", peer.seconds, "-", "-");

    // Cancel pressed at a point of each stage; the time is from the press
    // to the job's return.
    struct Stage {
        const char* what;
        std::string source;
        double normalize;
        double pressAfter;
    } stages[] = {
        {"Cancel during the open of the zeros", zeros, 0, 0.1},
        {"Cancel during the level pass", audio, 1.0, 0.2},
        {"Cancel during the encode pass", audio, 0, 0.5},
    };
    for (const Stage& s : stages) {
        const Measured m = inChild([&] {
            CancelAfter sink(s.pressAfter);
            Measured r;
            r.result = static_cast<int>(toWav(s.source, out, s.normalize, &sink));
            r.seconds = sink.sincePress();
            r.percent = sink.lastPercent;
            return r;
        });
        std::printf("%-44s %9.3f %9.1f %8d  (last report %.0f %%)\n", s.what, m.seconds, m.peakMiB,
                    m.result, m.percent);
    }
    std::filesystem::remove(zeros);
    std::filesystem::remove(out);
    return 0;
}
