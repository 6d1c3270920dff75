/*
 * Runs queued tasks on a fixed set of threads, in the order they were queued though several may
 * overlap. Run() appends under mutex_ and wakes one thread; each thread's loop() takes the oldest
 * task and runs it. The destructor sets stopping_ under the same mutex, and the threads leave only
 * once the queue is empty.
 */
#include "worker_pool.hpp"

#include <algorithm>

#include <sched.h>

namespace bass {

std::shared_ptr<WorkerPool> WorkerPool::Shared() {
    static std::mutex mutex;
    static std::weak_ptr<WorkerPool> shared;
    const std::lock_guard lock(mutex);
    // Looked up and created under one lock, so simultaneous first callers share a pool; the static
    // reference is weak and keeps none alive.
    std::shared_ptr<WorkerPool> pool = shared.lock();
    if (!pool) {
        pool = std::make_shared<WorkerPool>(Cores());
        shared = pool;
    }
    return pool;
}

unsigned WorkerPool::Cores() {
    cpu_set_t allowed;
    const unsigned cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                               ? static_cast<unsigned>(CPU_COUNT(&allowed))
                               : std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0, which becomes one thread.
    return std::clamp(cores, 1u, 16u);
}

WorkerPool::WorkerPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([this] { loop(); });
}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void WorkerPool::Run(std::function<void()> task) {
    {
        const std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerPool::loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return; // stopping, and nothing left to do
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Run without the lock, so other threads can queue and take tasks meanwhile.
        task();
    }
}

} // namespace bass
