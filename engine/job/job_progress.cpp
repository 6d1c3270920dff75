/*
 * Turns byte counts into percentages for the job's sinks and lets either sink cancel. Before the
 * encode pass, askToStop polls them through tell; during it, report calls them directly. Both
 * record a stop in cancelled_.
 */
#include "job_progress.hpp"

#include <cmath>

namespace wavorin {

namespace {
// How often the steps before the encode pass ask whether to stop.
constexpr auto kAskEvery = std::chrono::milliseconds(50);
} // namespace

double percentOf(uint64_t done, uint64_t total) {
    return std::nearbyint(static_cast<double>(done) / static_cast<double>(total) * 100.0);
}

bool JobProgress::report(uint64_t done, uint64_t total) {
    const double pct = percentOf(done, total);
    if (progress_ && pct != last_) {
        if (progress_->ProgressCallback(pct, user_) != 0) return cancelled_ = true;
        last_ = pct;
    }
    if (function_ && pct != last_) {
        if (function_(static_cast<float>(pct), static_cast<uintptr_t>(user_)) != 0)
            return cancelled_ = true;
        last_ = pct;
    }
    return false;
}

bool JobProgress::askToStop() {
    if (cancelled_) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastAsked_ < kAskEvery) return false;
    // Stamped before the sinks run, so their own time counts towards the next wait.
    lastAsked_ = now;
    return cancelled_ = tell(0);
}

bool JobProgress::tell(double pct) {
    bool stop = false;
    if (progress_) stop = progress_->ProgressCallback(pct, user_) != 0;
    // The call stands left of ||, so the function is asked even after the first sink said stop.
    if (function_)
        stop = function_(static_cast<float>(pct), static_cast<uintptr_t>(user_)) != 0 || stop;
    return stop;
}

BOOL JobProgress::askToStopCallback(void* user) {
    return static_cast<JobProgress*>(user)->askToStop() ? TRUE : FALSE;
}

} // namespace wavorin
