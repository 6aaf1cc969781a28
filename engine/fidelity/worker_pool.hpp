// A lasting set of threads that one conversion (or a caller converting
// several pictures one after another) hands its work to: the refinement's
// lines and the set-up's planes. The threads live as long as the pool and
// sleep between jobs on a condition variable; nothing in the engine spins.
//
// The pool changes only how fast a picture comes out, never its bytes:
// every job the engine gives it is made of tasks whose results do not
// depend on which thread runs them or in what order they finish (the
// refinement's lines wait for each other where the order matters).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace linpal7::fidelity {

class WorkerPool {
public:
    // `threads` in all, the caller's own included: threads - 1 are started
    // (none for 1 or less).
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int threads() const { return static_cast<int>(workers_.size()) + 1; }

    // Runs task(0), task(1) … task(count - 1), each once, on the pool's
    // threads and the caller's; returns when every one is done. Tasks are
    // handed out in order, so a task may wait for an earlier one: that one
    // has already been taken by a thread that is running it.
    template <typename Task>
    void run(int count, Task&& task) {
        using Plain = std::remove_reference_t<Task>;
        runJob(count, [](void* t, int i) { (*static_cast<Plain*>(t))(i); },
               const_cast<void*>(static_cast<const void*>(&task)));
    }

private:
    using Call = void (*)(void*, int);
    void runJob(int count, Call call, void* context);
    void work();
    void takeTasks();

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;   // a new job, or the end
    std::condition_variable done_;   // every worker has left the job
    std::uint64_t generation_ = 0;   // counts the jobs
    bool ending_ = false;
    int busy_ = 0;                   // workers not yet out of the job
    // The job in hand (set under the mutex before the workers wake).
    Call call_ = nullptr;
    void* context_ = nullptr;
    int count_ = 0;
    int next_ = 0;  // the next task to hand out, under the mutex
};

// Runs task(0) … task(count - 1): on the pool when there is one, else in
// order on the caller's thread.
template <typename Task>
void runTasks(WorkerPool* pool, int count, Task&& task) {
    if (pool != nullptr && pool->threads() > 1 && count > 1) {
        pool->run(count, task);
        return;
    }
    for (int i = 0; i < count; ++i)
        task(i);
}

}  // namespace linpal7::fidelity
