// The process encoder: a program started from a command line reads the
// channel's samples from its standard input.
#include "bassenc.h"
#include "command_line.hpp"
#include "encoders.hpp"
#include "wav_header.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bass {

namespace {

// Writes to the pipe with SIGPIPE blocked for this thread only: a program that
// exited early gives EPIPE here instead of killing the host process.
bool writeToPipe(int fd, const char* data, size_t size) {
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    sigset_t pending;
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE);

    bool ok = true;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE && !wasPending) {
                // Take the SIGPIPE this write raised before unblocking.
                const timespec zero{0, 0};
                sigtimedwait(&pipeSet, nullptr, &zero);
            }
            ok = false;
            break;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

class ProcessEncoder final : public Encoder {
public:
    ProcessEncoder(pid_t pid, int fd, const SampleFormat& in, const WavLayout& layout, DWORD flags)
        : pid_(pid), fd_(fd), converter_(in, layout.sample) {
        if (!(flags & BASS_ENCODE_NOHEAD)) {
            const std::string header = buildWavHeader(layout, 0, true);
            failed_ = !writeToPipe(fd_, header.data(), header.size());
        }
    }
    ~ProcessEncoder() override { closeAndWait(); }

    void write(const void* data, uint32_t bytes) override {
        if (failed_) return;
        const std::string& out = converter_.convert(data, bytes);
        if (!writeToPipe(fd_, out.data(), out.size())) failed_ = true;
    }

    bool isActive() const override { return !failed_; }

    bool finish() override {
        const int status = closeAndWait();
        // Without the program's exit status (another part of the host reaped
        // it, or ignores SIGCHLD) success can't be claimed.
        const bool exitedCleanly = statusKnown_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (failed_ || !exitedCleanly) {
            failed_ = true;
            return fail(BASS_ERROR_UNKNOWN, false);
        }
        return true;
    }

private:
    // Closing the pipe is the program's end of input; then wait for it to exit.
    int closeAndWait() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (pid_ > 0) {
            int status = 0;
            pid_t r;
            while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
            }
            statusKnown_ = r == pid_;
            pid_ = -1;
            status_ = status;
        }
        return status_;
    }

    pid_t pid_;
    int fd_;
    PcmConverter converter_;
    std::atomic<bool> failed_ = false;
    int status_ = 0;
    bool statusKnown_ = false;
};

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnActions() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        // The program starts with no blocked signals and SIGPIPE at its
        // default, whatever the host's thread had set.
        sigset_t none, pipe;
        sigemptyset(&none);
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &pipe);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnActions() {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
};

} // namespace

std::unique_ptr<Encoder> createProcessEncoder(const std::string& commandLine,
                                              const SampleFormat& in, DWORD flags) {
    std::vector<std::string> args = splitCommandLine(commandLine);
    if (args.empty()) return fail(BASS_ERROR_ILLPARAM, nullptr);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Both ends are close-on-exec, so a program started by another encoder at
    // the same time can't inherit this pipe and keep it open.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return fail(BASS_ERROR_UNKNOWN, nullptr);
    SpawnActions spawn;
    posix_spawn_file_actions_adddup2(&spawn.actions, fds[0], STDIN_FILENO);
    pid_t pid = -1;
    const int r =
        posix_spawnp(&pid, argv[0], &spawn.actions, &spawn.attributes, argv.data(), environ);
    ::close(fds[0]);
    if (r != 0) {
        ::close(fds[1]);
        return fail(BASS_ERROR_FILEOPEN, nullptr); // the program could not be started
    }
    // The stream's header can't carry sizes; RF64 adds nothing a reader of a
    // pipe could use, so the header is plain RIFF with unknown sizes.
    try {
        return std::make_unique<ProcessEncoder>(pid, fds[1], in, wavLayoutFor(in, flags), flags);
    } catch (...) {
        ::close(fds[1]); // the program sees the end of its input and exits
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        throw;
    }
}

} // namespace bass
