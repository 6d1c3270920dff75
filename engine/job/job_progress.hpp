// The job's two progress sinks (an IProgress and the object's plain function),
// both of which may cancel the job.
#pragma once

#include "output_hooks.hpp"

#include <chrono>
#include <cstdint>

namespace wavorin {

class JobProgress {
public:
    JobProgress(const JobArguments& job, const ObjectSettings& settings)
        : progress_(job.progress), user_(job.user), function_(settings.progressCallback),
          lastAsked_(std::chrono::steady_clock::now()) {}

    // The encode pass: `done` of `total` bytes as a whole percentage (halves
    // to even), reported when it differs from the last one; both sinks share
    // the last value, so the first one given hears of each change. True when
    // a sink answered non-zero.
    bool report(uint64_t done, uint64_t total);

    // Before the encode pass (the open, the level pass), which report no
    // progress: once the job has run for 50 ms, asks the sinks every 50 ms
    // with 0 %, so that a bar never moves backwards. A quick job reports
    // nothing before its first percent. True when a sink answered non-zero;
    // it stays true.
    bool askToStop();
    bool cancelled() const { return cancelled_; }

    // For the audio layer's open: `user` is a JobProgress.
    static BOOL askToStopCallback(void* user);

private:
    // Each given sink hears of `pct`; true when one of them answered non-zero.
    bool tell(double pct);

    IProgress* progress_;
    uint64_t user_;
    TEncodeFileProgressCallback function_;
    double last_ = 0;
    std::chrono::steady_clock::time_point lastAsked_;
    bool cancelled_ = false;
};

// Percent of `done` in `total`, whole, halves to even.
double percentOf(uint64_t done, uint64_t total);

} // namespace wavorin
