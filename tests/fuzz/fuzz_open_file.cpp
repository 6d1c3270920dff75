// libFuzzer target: arbitrary bytes as an audio file, worked through every
// path that reads one. Build with clang: cmake -DKLANGOR_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++
#include "../bass/open_any_bytes.hpp"

#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool initialised = BASS_Init(0, 44100, 0, nullptr, nullptr);
    (void)initialised;
    char path[] = "/tmp/klangor-fuzz-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 0;
    if (write(fd, data, size) == static_cast<ssize_t>(size))
        testing_support::exerciseFile(path, testing_support::kFuzzerEffort);
    close(fd);
    unlink(path);
    return 0;
}
