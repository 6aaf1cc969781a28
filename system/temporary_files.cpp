#include "system/temporary_files.hpp"

#include <poll.h>
#include <sched.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "system/exit_status.hpp"

namespace linpal7 {

namespace {

// The signals that end a program, each alike.
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
// Sent by the program to its own signal thread when the work is done, so
// that the thread wakes at once instead of looking now and then.
constexpr int WAKE_SIGNAL = SIGUSR1;

}  // namespace

Temporaries::Temporaries(std::size_t slots)
    : slots_(std::make_unique<Slot[]>(slots)), count_(slots) {}

bool Temporaries::ending() const {
    if (ending_.load()) return true;
    if (!firstSignalEnds_) return false;
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    for (const int s : ENDING_SIGNALS) {
        if (sigismember(&pending, s) == 1) return true;
    }
    return false;
}

int Temporaries::removeAll() noexcept {
    const int savedErrno = errno;
    int removed = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        Slot& s = slots_[i];
        int expected = LIVE;
        if (s.state.compare_exchange_strong(expected, REMOVING)) {
            if (::unlink(s.path.data()) == 0) ++removed;
            s.state.store(REMOVED);
        } else if (expected == CLAIMED) {
            // A writer between names: it will make no file now.
            s.state.compare_exchange_strong(expected, REMOVED);
        }
    }
    errno = savedErrno;
    return removed;
}

TemporaryClaim::TemporaryClaim(Temporaries* registry) : registry_(registry) {
    if (registry_ == nullptr) return;
    for (;;) {
        for (std::size_t i = 0; i < registry_->slots(); ++i) {
            int expected = Temporaries::FREE;
            if (registry_->slot(i).state.compare_exchange_strong(expected, Temporaries::CLAIMED)) {
                index_ = i;
                return;
            }
        }
        ::sched_yield();
    }
}

TemporaryClaim::~TemporaryClaim() {
    if (registry_ == nullptr) return;
    // The slot is this writer's until it ends, removed or not; a remover in
    // another thread is let finish its unlink first.
    std::atomic<int>& state = registry_->slot(index_).state;
    while (state.load() == Temporaries::REMOVING)
        ::sched_yield();
    state.store(Temporaries::FREE);
}

Result TemporaryClaim::hold(const std::string& name) {
    if (registry_ == nullptr) return {};
    if (name.size() >= TEMPORARY_PATH_BYTES) return systemFailure(ENAMETOOLONG);
    Temporaries::Slot& slot = registry_->slot(index_);
    // From a previous name: rewritten while no remover reads it.
    int expected = Temporaries::LIVE;
    if (!slot.state.compare_exchange_strong(expected, Temporaries::CLAIMED) &&
        expected != Temporaries::CLAIMED) {
        return systemFailure(ECANCELED);
    }
    std::memcpy(slot.path.data(), name.c_str(), name.size() + 1);
    expected = Temporaries::CLAIMED;
    return slot.state.compare_exchange_strong(expected, Temporaries::LIVE)
               ? Result{}
               : systemFailure(ECANCELED);
}

bool TemporaryClaim::removed() const {
    return registry_ != nullptr && registry_->slot(index_).state.load() >= Temporaries::REMOVING;
}

std::string interruptedBy(int signal) {
    switch (signal) {
        case SIGINT:
            return "interrupted by SIGINT";
        case SIGTERM:
            return "interrupted by SIGTERM";
        case SIGHUP:
            return "interrupted by SIGHUP";
        case SIGPIPE:
            return "interrupted by SIGPIPE";
    }
    return "interrupted by signal " + std::to_string(signal);
}

bool sentByAUser(int signal) {
    return signal == SIGINT || signal == SIGTERM || signal == SIGHUP;
}

EndingSignals::EndingSignals(Temporaries& temporaries, std::atomic<int>* stop, const char* program)
    : temporaries_(temporaries), stop_(stop), program_(program) {
    temporaries_.firstSignalEnds_ = stop == nullptr;
    sigemptyset(&signals_);
    for (const int s : ENDING_SIGNALS) {
        struct sigaction before {};
        if (::sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaddset(&signals_, s);
    }
    sigaddset(&signals_, WAKE_SIGNAL);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

EndingSignals::~EndingSignals() {
    finish();
}

void EndingSignals::start() {
    thread_ = std::thread([this] { watch(); });
}

void EndingSignals::finish() {
    if (!thread_.joinable()) return;
    finished_.store(true);
    pthread_kill(thread_.native_handle(), WAKE_SIGNAL);
    thread_.join();
}

void EndingSignals::endAsSignalled(int number) noexcept {
    temporaries_.ending_.store(true);
    temporaries_.removeAll();
    // Never in a signal handler (signals come through the signalfd), so
    // the line may be made as any other; one write, whole.
    if (program_ != nullptr && sentByAUser(number)) {
        std::array<char, 128> line{};
        const int length = std::snprintf(line.data(), line.size(), "%s: %s\n", program_,
                                         interruptedBy(number).c_str());
        if (length > 0) {
            [[maybe_unused]] const ssize_t put =
                ::write(STDERR_FILENO, line.data(),
                        std::min<std::size_t>(static_cast<std::size_t>(length), line.size() - 1));
        }
    }
    ::_exit(EXIT_SIGNALLED + number);
}

void EndingSignals::watch() {
    // Read through a signalfd, so that a signal can be seen waiting before
    // it is taken: the program is marked as ending while the signal still
    // waits, and a writer that asks in between is never told otherwise.
    const int fd = ::signalfd(-1, &signals_, SFD_CLOEXEC);
    if (fd < 0) return;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, -1) < 0) continue;
        sigset_t pending;
        sigpending(&pending);
        bool endingWaits = false;
        for (const int s : ENDING_SIGNALS)
            endingWaits |= sigismember(&pending, s) == 1;
        if (endingWaits && (stop_ == nullptr || stop_->load() != 0))
            temporaries_.ending_.store(true);
        signalfd_siginfo info{};
        if (::read(fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
        const int s = static_cast<int>(info.ssi_signo);
        if (s == WAKE_SIGNAL) {
            if (!finished_.load()) continue;  // sent by someone else: not ours
            // The wake, sent to this thread, is taken before a signal sent to
            // the process: one that came before it still counts.
            sigset_t ending = signals_;
            sigdelset(&ending, WAKE_SIGNAL);
            const timespec now{0, 0};
            if (const int late = sigtimedwait(&ending, nullptr, &now); late > 0) {
                int none = 0;
                if (stop_ == nullptr) endAsSignalled(late);
                stop_->compare_exchange_strong(none, late);
            }
            ::close(fd);
            return;
        }
        int none = 0;
        // The first without a stop request, or the second: the temporary
        // files go (a write being started gives up), and nothing whole is lost.
        if (stop_ == nullptr || !stop_->compare_exchange_strong(none, s)) endAsSignalled(s);
    }
}

}  // namespace linpal7
