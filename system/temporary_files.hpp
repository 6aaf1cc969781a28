// The temporary files a program has under way, and the signals that end it:
// whatever ends the program by a signal removes them first.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "formats/outcome.hpp"

namespace linpal7 {

inline constexpr std::size_t TEMPORARY_PATH_BYTES = 4096;  // PATH_MAX on Linux

// The temporaries of one program, one slot per file that may be under way at
// once (a program that writes one file at a time needs one). Made by the
// program's main function, which hands it to the writers and to its
// EndingSignals. Every member a remover touches is a lock-free atomic or a
// fixed buffer: removeAll runs in the thread that takes the signals while
// writers go on in others.
class Temporaries {
public:
    explicit Temporaries(std::size_t slots);
    Temporaries(const Temporaries&) = delete;
    Temporaries& operator=(const Temporaries&) = delete;

    std::size_t slots() const { return count_; }

    // True once the program is ending by a signal: one its signal thread has
    // taken, or, where the first signal ends it, one that waits to be taken.
    // A writer asks just before it puts a file in place, so that a signal
    // that came while the file was written keeps the old one.
    bool ending() const;

    // Removes every temporary file registered; returns how many it removed.
    // A write under way then makes no temporary file and fails with
    // ECANCELED. For a program that is ending: async-signal-safe.
    int removeAll() noexcept;

    // A slot's state: FREE, or held by a writer from its claim to its end:
    // CLAIMED (no name yet, or one being written), LIVE (path names the file
    // it creates or has created), REMOVING and REMOVED (by removeAll).
    enum : int { FREE, CLAIMED, LIVE, REMOVING, REMOVED };
    struct Slot {
        std::atomic<int> state{FREE};
        std::array<char, TEMPORARY_PATH_BYTES> path{};
    };
    static_assert(std::atomic<int>::is_always_lock_free, "slot states must be signal-safe");
    Slot& slot(std::size_t i) { return slots_[i]; }

private:
    friend class EndingSignals;
    std::unique_ptr<Slot[]> slots_;
    std::size_t count_;
    std::atomic<bool> ending_{false};
    bool firstSignalEnds_ = false;
};

// "interrupted by SIGINT": how a program's closing line names the signal
// that ended its run.
std::string interruptedBy(int signal);
// Whether an ending signal is one a user sent (SIGINT, SIGTERM, SIGHUP),
// said in the closing line, rather than SIGPIPE: a reader that went away.
bool sentByAUser(int signal);

// One slot of a program's temporaries, held by one writer for one file; with
// no registry, it registers nothing.
class TemporaryClaim {
public:
    // Waits for a free slot: one frees soon when every slot is held.
    explicit TemporaryClaim(Temporaries* registry);
    TemporaryClaim(const TemporaryClaim&) = delete;
    TemporaryClaim& operator=(const TemporaryClaim&) = delete;
    ~TemporaryClaim();

    // Registers name as the file about to be created: ENAMETOOLONG if it does
    // not fit the slot, ECANCELED if the temporaries have been removed (the
    // program is ending).
    Result hold(const std::string& name);
    // True once removeAll has reached this slot.
    bool removed() const;

private:
    Temporaries* registry_;
    std::size_t index_ = 0;
};

// The signals that end every program of the project: SIGINT, SIGTERM, SIGHUP
// and SIGPIPE, taken by one thread of their own. Every other thread (libvips'
// too) has them blocked, so a signal never lands in the middle of a write.
// Without a stop request, the first ends the program: the temporaries are
// removed and the exit status is 128 + the signal. With one, the first is
// stored there (the program stops between steps) and a second ends it.
class EndingSignals {
public:
    // Blocks the signals in the calling thread and so in every thread it
    // starts afterwards: made before any other thread. A signal that was
    // ignored when the program started (SIGHUP under nohup) stays ignored.
    // With a program's name, a signal that ends it at once says so on
    // standard error ("kiv2bmp: interrupted by SIGINT"); SIGPIPE, a reader
    // that went away, is not said.
    explicit EndingSignals(Temporaries& temporaries, std::atomic<int>* stop = nullptr,
                           const char* program = nullptr);
    EndingSignals(const EndingSignals&) = delete;
    EndingSignals& operator=(const EndingSignals&) = delete;
    ~EndingSignals();

    // Starts the thread that takes them.
    void start();
    // Wakes the thread and waits for it: a signal that came before still counts.
    void finish();
    // Ends the program as signal number would: for a write that found its
    // reader gone (EPIPE), whose SIGPIPE stays blocked in the writing thread.
    [[noreturn]] void endAsSignalled(int number) noexcept;

private:
    void watch();

    Temporaries& temporaries_;
    std::atomic<int>* stop_;
    const char* program_;
    sigset_t signals_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace linpal7
