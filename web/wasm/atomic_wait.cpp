// std::atomic's wait and notify for the module on threads, on the
// browser's own sleep and wake of a thread (Atomics.wait and Atomics.notify,
// through emscripten_futex_wait and emscripten_futex_wake).
//
// emscripten's C++ library knows no such call: its wait polls, then
// sleeps a while, up to 8 ms at a time, and looks again; its notify wakes
// no one. The fidelity engine's refinement has each field line wait for
// the line above, block by block, thousands of times a picture: on those
// sleeps a 12-megapixel photo took 4 s on 15 threads where it takes 0.12 s
// on one. These definitions take the library's place (the linker then
// leaves its own out): a notify wakes the threads waiting at once.
//
// Every atomic, whatever its size, waits on one of a table of 32-bit
// counters, chosen by its address: a notify adds one to the counter and
// wakes its waiters; the library's wait, which looks at the atomic's value
// again after every wake, reads the counter before it looks and sleeps
// only if the counter has not moved since (looking at it a while first,
// SPINS). Two atomics that share a counter only wake each other in vain.
#include <emscripten/threading.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>

namespace {

constexpr std::size_t COUNTERS = 256;
// A wait looks at its counter this many times (some 20 to 30 microseconds)
// before it sleeps: the refinement's blocks take a few microseconds each,
// so the line above is most often about to say it is done, and a browser
// takes 10 to 100 microseconds to wake a sleeping thread. Looked at first,
// a 12-megapixel photo's conversion on 15 threads takes 62 to 75 ms in
// chromium, against 75 to 160 ms sleeping at once and 96 to 100 ms on one
// thread.
constexpr int SPINS = 30000;

struct alignas(64) Counter {
    std::atomic<std::uint32_t> changes{0};
    std::atomic<std::uint32_t> sleepers{0};
};

// The one table of the module, as the library's own is: a wait and its
// notify meet in it whichever code, on whichever thread, they come from.
Counter counters[COUNTERS];

Counter& counterOf(const volatile void* location) {
    return counters[std::hash<const volatile void*>{}(location) % COUNTERS];
}

std::int64_t monitor(const volatile void* location) {
    return counterOf(location).changes.load();
}

void wait(const volatile void* location, std::int64_t seen) {
    Counter& c = counterOf(location);
    for (int look = 0; look < SPINS; ++look) {
        // Relaxed: a change seen sends the caller back to look at its
        // atomic, which it reads in the one total order.
        if (c.changes.load(std::memory_order_relaxed) != static_cast<std::uint32_t>(seen)) return;
    }
    // Counted in before the wait compares the counter (the one total
    // order): a notify that moved it after `seen` was read either finds
    // this sleeper counted and wakes it, or has moved the counter, which
    // the wait then sees and does not sleep.
    c.sleepers.fetch_add(1);
    emscripten_futex_wait(&c.changes, static_cast<std::uint32_t>(seen), INFINITY);
    c.sleepers.fetch_sub(1);
}

void notify(const volatile void* location) {
    Counter& c = counterOf(location);
    c.changes.fetch_add(1);
    // Every sleeper on the counter, not one: it may be another atomic's.
    if (c.sleepers.load() != 0) emscripten_futex_wake(&c.changes, INT32_MAX);
}

}  // namespace

_LIBCPP_BEGIN_NAMESPACE_STD

void __cxx_atomic_notify_one(void const volatile* location) { notify(location); }
void __cxx_atomic_notify_all(void const volatile* location) { notify(location); }
__cxx_contention_t __libcpp_atomic_monitor(void const volatile* location) {
    return monitor(location);
}
void __libcpp_atomic_wait(void const volatile* location, __cxx_contention_t seen) {
    wait(location, seen);
}

void __cxx_atomic_notify_one(__cxx_atomic_contention_t const volatile* location) {
    notify(location);
}
void __cxx_atomic_notify_all(__cxx_atomic_contention_t const volatile* location) {
    notify(location);
}
__cxx_contention_t __libcpp_atomic_monitor(__cxx_atomic_contention_t const volatile* location) {
    return monitor(location);
}
void __libcpp_atomic_wait(__cxx_atomic_contention_t const volatile* location,
                          __cxx_contention_t seen) {
    wait(location, seen);
}

_LIBCPP_END_NAMESPACE_STD
