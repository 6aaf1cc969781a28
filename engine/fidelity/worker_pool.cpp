/*
 * Shares one job's numbered tasks between a fixed set of threads and the caller. runJob publishes
 * the job under the mutex; workers draw numbers until none is left, and the last one done releases
 * the caller. Jobs must not overlap: they share the same fields.
 */
#include "engine/fidelity/worker_pool.hpp"

namespace linpal7::fidelity {

WorkerPool::WorkerPool(int threads) {
    // From 1, as the caller takes tasks too: 4 threads start 3 workers, 1 starts none.
    for (int t = 1; t < threads; ++t)
        workers_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_)
        t.join();
}

void WorkerPool::takeTasks() {
    for (;;) {
        int task = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (next_ >= count_) return;
            task = next_++;
        }
        call_(context_, task);
    }
}

void WorkerPool::runJob(int count, Call call, void* context) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        call_ = call;
        context_ = context;
        count_ = count;
        next_ = 0;
        // Counts even workers that will find no task, so that runJob cannot return while one may
        // still read the job.
        busy_ = static_cast<int>(workers_.size());
        ++generation_;
    }
    wake_.notify_all();
    takeTasks();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
}

void WorkerPool::work() {
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The generation, unlike the notification alone, also reaches a worker not yet waiting
            // when the job came.
            wake_.wait(lock, [&] { return ending_ || generation_ != seen; });
            if (ending_) return;
            seen = generation_;
        }
        takeTasks();
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (--busy_ > 0) continue;
        }
        done_.notify_one();
    }
}

}  // namespace linpal7::fidelity
