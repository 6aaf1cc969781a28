#include "formats/file_io.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "formats/exit_status.hpp"
#include "formats/kiv_container.hpp"

namespace linpal7 {

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

int InputFile::open(const std::string& path) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return errno;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return NOT_REGULAR_FILE;
    size_ = static_cast<std::uint64_t>(st.st_size);
    return 0;
}

bool InputFile::readAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got =
            ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::string describeOpenError(int error) {
    if (error == InputFile::NOT_REGULAR_FILE) return "not a regular file";
    if (error == 0) return "the file shrank while it was read";
    return std::strerror(error);
}

KivRead readKivFile(const std::string& path, std::vector<std::uint8_t>& bytes, int& systemError) {
    systemError = 0;
    InputFile file;
    if (const int error = file.open(path); error != 0) {
        systemError = error;
        return KivRead::cannotRead;
    }
    if (file.size() != KIV_FILE_SIZE) return KivRead::notKiv;
    bytes.resize(KIV_FILE_SIZE);
    errno = 0;  // stays 0 if the file shrinks while it is read
    if (!file.readAt(0, bytes)) {
        systemError = errno;
        return KivRead::cannotRead;
    }
    return isKivContainer(bytes) ? KivRead::ok : KivRead::notKiv;
}

bool isSameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

namespace {

// Links followed from an output path before it counts as a loop (the
// kernel's own limit).
constexpr int MAX_LINK_HOPS = 40;
// Names tried for a temporary file before giving up: each is new unless a
// killed run of the same process id left it.
constexpr unsigned TEMPORARY_ATTEMPTS = 100;

// The folder part of path, with its slash ("" for a bare name).
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

int writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        done += static_cast<std::size_t>(put);
    }
    return 0;
}

// One slot of a registry of temporaries, claimed for one write.
class TemporarySlot {
public:
    explicit TemporarySlot(Temporaries* registry) : registry_(registry) {
        if (registry_ == nullptr) return;
        for (;;) {
            for (std::size_t i = 0; i < TEMPORARY_SLOTS; ++i) {
                int expected = Temporaries::FREE;
                if (registry_->state[i].compare_exchange_strong(expected, Temporaries::CLAIMED)) {
                    index_ = i;
                    return;
                }
            }
            ::sched_yield();  // as many writers as slots: one finishes soon
        }
    }
    TemporarySlot(const TemporarySlot&) = delete;
    TemporarySlot& operator=(const TemporarySlot&) = delete;
    ~TemporarySlot() {
        if (registry_ == nullptr) return;
        // The slot is this writer's until it returns, removed or not; a
        // remover in another thread is let finish its unlink first.
        std::atomic<int>& state = registry_->state[index_];
        while (state.load() == Temporaries::REMOVING)
            ::sched_yield();
        state.store(Temporaries::FREE);
    }

    // Registers name as the file about to be created: 0, ENAMETOOLONG if it
    // does not fit the slot, ECANCELED if the temporaries have been removed
    // (the program is ending).
    int hold(const std::string& name) {
        if (registry_ == nullptr) return 0;
        if (name.size() >= TEMPORARY_PATH_BYTES) return ENAMETOOLONG;
        std::atomic<int>& state = registry_->state[index_];
        // From a previous attempt: the name is rewritten while no remover reads it.
        int expected = Temporaries::LIVE;
        if (!state.compare_exchange_strong(expected, Temporaries::CLAIMED) &&
            expected != Temporaries::CLAIMED) {
            return ECANCELED;
        }
        std::array<char, TEMPORARY_PATH_BYTES>& path = registry_->path[index_];
        std::memcpy(path.data(), name.c_str(), name.size() + 1);
        expected = Temporaries::CLAIMED;
        return state.compare_exchange_strong(expected, Temporaries::LIVE) ? 0 : ECANCELED;
    }

    // True once removeTemporaries has reached this slot.
    bool removed() const {
        return registry_ != nullptr && registry_->state[index_].load() >= Temporaries::REMOVING;
    }

private:
    Temporaries* registry_;
    std::size_t index_ = 0;
};

// Writes bytes to a new temporary file beside target (no link), flushes it
// and renames it over target, once ready (if given) agrees.
int replaceThroughTemporary(const std::string& target, const struct stat* existing,
                            std::span<const std::uint8_t> bytes, Temporaries* registry,
                            const std::function<int()>* ready) {
    const std::string folder = folderOf(target);
    const std::string name = target.substr(folder.size());
    if (name.empty() || name == "." || name == "..") return EISDIR;
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    const std::size_t nameMax = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
    const long pid = static_cast<long>(::getpid());

    TemporarySlot slot(registry);
    std::string temporary;
    int fd = -1;
    for (unsigned attempt = 1; fd < 0 && attempt <= TEMPORARY_ATTEMPTS; ++attempt) {
        temporary = folder + temporaryName(name, pid, attempt, nameMax);
        if (const int error = slot.hold(temporary); error != 0) return error;
        // O_EXCL: a name that is taken (left by a killed run, say) is never
        // reused, only skipped.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    if (slot.removed()) {
        // Another thread removed the temporaries while this one was being
        // made: the program is ending, and this file must not outlive it.
        ::close(fd);
        ::unlink(temporary.c_str());
        return ECANCELED;
    }

    int error = 0;
    if (existing != nullptr && ::fchmod(fd, existing->st_mode & 07777) != 0) error = errno;
    if (error == 0) error = writeAll(fd, bytes);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ready != nullptr) error = (*ready)();
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temporary.c_str());
    return error;
}

// Writes bytes into the character device or FIFO at target (or a link to
// it) as it is. changed is set when target turned out to be something else by
// the time it was opened (then nothing is written).
int writeInPlace(const std::string& target, bool fifo, std::span<const std::uint8_t> bytes,
                 const std::function<int()>* ready, bool& changed) {
    // No O_CREAT or O_TRUNC: the device or FIFO is opened, never made anew.
    // O_NONBLOCK: opening a FIFO with no reader fails at once (ENXIO).
    const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENXIO && fifo ? FIFO_WITHOUT_READER : errno;
    struct stat st {};
    int error = ::fstat(fd, &st) != 0 ? errno : 0;
    if (error == 0 && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) changed = true;
    if (error == 0 && !changed) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
    }
    if (error == 0 && !changed && ready != nullptr) error = (*ready)();
    if (error == 0 && !changed) error = writeAll(fd, bytes);
    if (::close(fd) != 0 && error == 0 && !changed) error = errno;
    return error;
}

int writeOutput(const std::string& path, std::span<const std::uint8_t> bytes,
                Temporaries* registry, const std::function<int()>* ready = nullptr) {
    // What path names can change between the look and the write; a few
    // rounds settle it.
    for (int round = 0; round < 3; ++round) {
        // First as the kernel follows it, so that a link it makes up itself
        // (/dev/stdout to a pipe: "pipe:[N]", no real name) still leads to
        // the pipe.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return EISDIR;
            if (S_ISSOCK(st.st_mode)) return OUTPUT_IS_SOCKET;
            if (S_ISBLK(st.st_mode)) return OUTPUT_IS_BLOCK_DEVICE;
            if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
                bool changed = false;
                const int error = writeInPlace(path, S_ISFIFO(st.st_mode), bytes, ready, changed);
                if (!changed) return error;
                continue;
            }
        }
        // A file, or nothing yet (a new name, or a link to one): the name
        // that is renamed over is the link's end.
        std::string target = path;
        bool exists = false;
        if (const int error = followLinks(target, st, exists); error != 0) return error;
        if (!exists) return replaceThroughTemporary(target, nullptr, bytes, registry, ready);
        if (S_ISREG(st.st_mode)) return replaceThroughTemporary(target, &st, bytes, registry, ready);
    }
    return EAGAIN;
}

}  // namespace

int followLinks(std::string& path, struct stat& st, bool& exists) {
    for (int hop = 0; hop <= MAX_LINK_HOPS; ++hop) {
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) return errno;
            exists = false;
            return 0;
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            return 0;
        }
        std::array<char, PATH_MAX> target;
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) return errno;
        if (static_cast<std::size_t>(length) == target.size()) return ENAMETOOLONG;
        const std::string to(target.data(), static_cast<std::size_t>(length));
        // A relative link is read from the link's own folder; no ".." is
        // folded away, so the kernel resolves it as it would the link.
        path = to.starts_with('/') ? to : folderOf(path) + to;
    }
    return ELOOP;
}

std::string temporaryName(const std::string& name, long pid, unsigned attempt,
                          std::size_t nameMax) {
    const std::string suffix = "." + std::to_string(pid) + "-" + std::to_string(attempt) + ".tmp";
    std::size_t keep = name.size();
    if (keep + suffix.size() > nameMax) {
        keep = nameMax > suffix.size() ? nameMax - suffix.size() : 0;
        // Cut before a character, not inside one (UTF-8 continuation bytes).
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
            --keep;
    }
    return name.substr(0, keep) + suffix;
}

int replaceFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    return writeOutput(path, bytes, nullptr);
}

int replaceFile(const std::string& path, std::span<const std::uint8_t> bytes,
                Temporaries& temporaries) {
    return writeOutput(path, bytes, &temporaries);
}

int replaceFile(const std::string& path, std::span<const std::uint8_t> bytes,
                Temporaries& temporaries, const std::function<int()>& ready) {
    return writeOutput(path, bytes, &temporaries, &ready);
}

std::string describeWriteError(int error) {
    switch (error) {
        case OUTPUT_IS_SOCKET:
            return "Is a socket";
        case OUTPUT_IS_BLOCK_DEVICE:
            return "Is a block device";
        case FIFO_WITHOUT_READER:
            return "Is a FIFO that nothing reads";
        default:
            return std::strerror(error);
    }
}

int removeTemporaries(Temporaries& temporaries) noexcept {
    const int savedErrno = errno;
    int removed = 0;
    for (std::size_t i = 0; i < TEMPORARY_SLOTS; ++i) {
        int expected = Temporaries::LIVE;
        if (temporaries.state[i].compare_exchange_strong(expected, Temporaries::REMOVING)) {
            if (::unlink(temporaries.path[i].data()) == 0) ++removed;
            temporaries.state[i].store(Temporaries::REMOVED);
        } else if (expected == Temporaries::CLAIMED) {
            // A writer between names: it will make no file now.
            temporaries.state[i].compare_exchange_strong(expected, Temporaries::REMOVED);
        }
    }
    errno = savedErrno;
    return removed;
}

void endAfterSignal(Temporaries& temporaries, int number) noexcept {
    removeTemporaries(temporaries);
    ::_exit(EXIT_SIGNALLED + number);
}

int catchEndingSignals(void (*handler)(int)) {
    static constexpr int ENDING[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (const int s : ENDING)
        sigaddset(&action.sa_mask, s);
    for (const int s : ENDING) {
        struct sigaction before {};
        if (::sigaction(s, nullptr, &before) != 0) return errno;
        if (before.sa_handler == SIG_IGN) continue;
        if (::sigaction(s, &action, nullptr) != 0) return errno;
    }
    return 0;
}

}  // namespace linpal7
