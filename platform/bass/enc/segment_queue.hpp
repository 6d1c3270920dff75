// Segments of one output encoded side by side on the add-on's worker pool and
// written in the order they were cut, by the thread that feeds the encoder.
//
// The feeding thread submits a segment once its input is complete; the pool
// encodes it; the queue writes the oldest segments as they complete and
// makes the feeding thread wait while more than one per core (and two more)
// are under way,
// so memory stays bounded however long the input is. Written segments come
// back through Reuse(), buffers and all.
#pragma once

#include "worker_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace bass {

// The units (frames, packets) per segment for an input expected to hold
// `expected` of them (0: unknown): about `nominal`, cut so that the segments
// are a multiple of the workers and each about as long, that none of the
// workers waits for the others at the end, and never under `least`.
inline uint64_t SegmentLength(uint64_t expected, uint64_t nominal, uint64_t least,
                              unsigned workers = WorkerPool::Cores()) {
    if (expected == 0 || workers < 2 || nominal == 0) return nominal;
    uint64_t segments = (expected + nominal - 1) / nominal;
    segments = (segments + workers - 1) / workers * workers;
    return std::clamp<uint64_t>((expected + segments - 1) / segments, least, nominal);
}

template <typename Segment> class SegmentQueue {
public:
    // `encode` runs on a pool thread and says whether the segment encoded;
    // `write` runs on the feeding thread, in order, and says whether the
    // output took it.
    SegmentQueue(std::function<bool(Segment&)> encode, std::function<bool(Segment&)> write)
        : encode_(std::move(encode)), write_(std::move(write)), pool_(WorkerPool::Shared()),
          maxInFlight_(pool_->Threads() + 2) {}

    ~SegmentQueue() { waitForAll(); } // the pool's tasks hold this queue
    SegmentQueue(const SegmentQueue&) = delete;
    SegmentQueue& operator=(const SegmentQueue&) = delete;

    // Queues `segment` for encoding, then writes what has completed at the
    // head. False once an encoding or a write has failed.
    bool Submit(std::shared_ptr<Segment> segment) {
        if (failed_) return false;
        auto entry = std::make_shared<Entry>();
        entry->segment = std::move(segment);
        queue_.push_back(entry);
        pool_->Run([this, entry] {
            const bool ok = encode_(*entry->segment);
            // Notified under the lock: once it is let go, the queue may be
            // gone, and nothing here touches it again.
            const std::lock_guard lock(mutex_);
            entry->ok = ok;
            entry->done = true;
            changed_.notify_all();
        });
        while (!queue_.empty() && !failed_ && (queue_.size() > maxInFlight_ || headDone()))
            writeHead();
        return !failed_;
    }

    // Waits for every queued segment and writes it. False when one failed.
    bool Flush() {
        while (!queue_.empty() && !failed_)
            writeHead();
        waitForAll();
        return !failed_;
    }

    // A segment already written, to be filled again; nullptr when none is.
    std::shared_ptr<Segment> Reuse() {
        if (spare_.empty()) return nullptr;
        std::shared_ptr<Segment> s = std::move(spare_.back());
        spare_.pop_back();
        return s;
    }

    bool Failed() const { return failed_; }

private:
    struct Entry {
        std::shared_ptr<Segment> segment;
        bool ok = false, done = false; // guarded by mutex_
    };

    bool headDone() {
        const std::lock_guard lock(mutex_);
        return queue_.front()->done;
    }

    // Waits for the oldest segment and writes it.
    void writeHead() {
        const std::shared_ptr<Entry> entry = std::move(queue_.front());
        queue_.pop_front();
        bool ok;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return entry->done; });
            ok = entry->ok;
        }
        if (!ok || !write_(*entry->segment)) {
            failed_ = true;
            return;
        }
        if (spare_.size() < kMaxSpares) spare_.push_back(std::move(entry->segment));
    }

    void waitForAll() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            for (const std::shared_ptr<Entry>& e : queue_)
                if (!e->done) return false;
            return true;
        });
    }

    // Written segments kept for reuse: the feeding thread fills one while
    // the next is written, so a few are enough.
    static constexpr size_t kMaxSpares = 3;

    std::function<bool(Segment&)> encode_, write_;
    std::shared_ptr<WorkerPool> pool_;
    size_t maxInFlight_;
    std::deque<std::shared_ptr<Entry>> queue_; // submitted, not yet written
    std::vector<std::shared_ptr<Segment>> spare_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool failed_ = false;
};

} // namespace bass
