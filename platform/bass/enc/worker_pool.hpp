// Threads that encode the add-ons' segments, one per core the process may
// use, shared by every encoder of an add-on running in the process
// (klangor-cli runs several at once) and gone once the last of them has
// finished, so none outlives the library's use.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace bass {

class WorkerPool {
public:
    // The pool of the running encoders, made when none exists.
    static std::shared_ptr<WorkerPool> Shared();
    // The threads the shared pool has: one per core the process may run on
    // (a CPU set or taskset can grant fewer than the machine has), at most 16.
    static unsigned Cores();

    explicit WorkerPool(unsigned threads);
    ~WorkerPool(); // runs what is queued, then joins
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void Run(std::function<void()> task);
    unsigned Threads() const { return static_cast<unsigned>(threads_.size()); }

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace bass
