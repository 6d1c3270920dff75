// What the benchmark programs share: a clock, ASCII paths as UTF-16, and
// running the peer tools.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

using Clock = std::chrono::steady_clock;

inline std::u16string u16(const std::string& s) {
    return std::u16string(s.begin(), s.end()); // bench paths are ASCII
}

inline double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a shell command; the benchmark stops when it fails.
inline void must(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// The wall time of a shell command.
inline double timed(const std::string& command) {
    const auto start = Clock::now();
    must(command);
    return seconds(start);
}

} // namespace bench
