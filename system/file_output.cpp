#include "system/file_output.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

namespace linpal7 {

namespace {

// Names tried for a temporary file before giving up: each is new unless a
// killed run of the same process id left it.
constexpr unsigned TEMPORARY_ATTEMPTS = 100;

// The folder part of path, with its slash ("" for a bare name).
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

Result writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return systemFailure(errno);
        done += static_cast<std::size_t>(put);
    }
    return {};
}

// A new file at a free temporary name beside target (folder + name), made
// with O_EXCL and registered in claim while it exists; fd is its descriptor.
Result createTemporary(const std::string& target, TemporaryClaim& claim, std::string& temporary,
                       int& fd) {
    const std::string folder = folderOf(target);
    const std::string name = target.substr(folder.size());
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    const std::size_t nameMax = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
    const long pid = static_cast<long>(::getpid());
    fd = -1;
    for (unsigned attempt = 1; attempt <= TEMPORARY_ATTEMPTS; ++attempt) {
        temporary = folder + temporaryName(name, pid, attempt, nameMax);
        if (const Result held = claim.hold(temporary); !held.ok()) return held;
        // O_EXCL: a name that is taken (left by a killed run, say) is never
        // reused, only skipped.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) break;
        if (errno != EEXIST) return systemFailure(errno);
    }
    if (fd < 0) return systemFailure(EEXIST);
    if (claim.removed()) {
        // Another thread removed the temporaries while this one was being
        // made: the program is ending, and this file must not outlive it.
        ::close(fd);
        fd = -1;
        ::unlink(temporary.c_str());
        return systemFailure(ECANCELED);
    }
    return {};
}

// Whether a failed link, rename flag or mode change says that the file
// system has no such thing (FAT, exFAT: no hard links, no permission bits,
// no renameat2 flags) rather than that this one call went wrong.
bool fileSystemLacksIt(int error) {
    return error == EPERM || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

// Puts temporary at target, refusing to replace a name that is there: the
// rename that refuses, or where the file system has none, a hard link. Where
// it has neither (FAT), the name is reserved by an exclusive create, an
// empty file registered in temporaries like a temporary one (a second slot
// of them), and the temporary renamed over it: another program's file made
// meanwhile is kept all the same, and the name never shows a partial file.
Result renameWithoutReplacing(const std::string& temporary, const std::string& target,
                              Temporaries* temporaries) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    if (errno == EEXIST) return {Outcome::outputExists};
    if (errno != EINVAL && errno != ENOSYS) return systemFailure(errno);
#endif
    if (::link(temporary.c_str(), target.c_str()) == 0) {
        ::unlink(temporary.c_str());
        return {};
    }
    if (errno == EEXIST) return {Outcome::outputExists};
    if (!fileSystemLacksIt(errno)) return systemFailure(errno);
    // The name is registered only once it is ours: registered before, a
    // signal could remove another program's file that the create found.
    TemporaryClaim reserved(temporaries);
    if (temporaries != nullptr && temporaries->ending()) return systemFailure(ECANCELED);
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EEXIST ? Result{Outcome::outputExists} : systemFailure(errno);
    ::close(fd);
    if (const Result held = reserved.hold(target); !held.ok()) {
        ::unlink(target.c_str());  // the program is ending: the name goes back to nothing
        return held;
    }
    // A signal that ends the program took the reservation away: the name
    // is free again, and stays so.
    if (reserved.removed()) return systemFailure(ECANCELED);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(target.c_str());
        return systemFailure(error);
    }
    // From here until the claim ends, a signal that ends the program removes
    // the new file: the name is then as before the run, empty.
    return {};
}

}  // namespace

Result followLinks(std::string& path, struct stat& st, bool& exists) {
    for (int hop = 0; hop <= MAX_LINK_HOPS; ++hop) {
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) return systemFailure(errno);
            exists = false;
            return {};
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            return {};
        }
        std::array<char, PATH_MAX> target;
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) return systemFailure(errno);
        if (static_cast<std::size_t>(length) == target.size()) return systemFailure(ENAMETOOLONG);
        const std::string to(target.data(), static_cast<std::size_t>(length));
        // A relative link is read from the link's own folder; no ".." is
        // folded away, so the kernel resolves it as it would the link.
        path = to.starts_with('/') ? to : folderOf(path) + to;
    }
    return systemFailure(ELOOP);
}

bool isSameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

PendingOutput::~PendingOutput() {
    if (deviceFd_ >= 0) ::close(deviceFd_);
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
    if (!kept_.empty()) ::unlink(kept_.c_str());
}

Result PendingOutput::prepare(const std::string& path, std::span<const std::uint8_t> bytes,
                              const WriteOptions& options) {
    bytes_ = bytes;
    options_ = options;
    // What path names can change between the look and the open; a few
    // rounds settle it.
    for (int round = 0; round < 3; ++round) {
        // First as the kernel follows it, so that a link it makes up itself
        // (/dev/stdout to a pipe: "pipe:[N]", no real name) still leads to
        // the pipe.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return systemFailure(EISDIR);
            if (S_ISSOCK(st.st_mode)) return {Outcome::outputIsSocket};
            if (S_ISBLK(st.st_mode)) return {Outcome::outputIsBlockDevice};
            if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
                // No O_CREAT or O_TRUNC: the device or FIFO is opened, never
                // made anew. O_NONBLOCK: opening a FIFO with no reader fails
                // at once (ENXIO).
                const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
                if (fd < 0) {
                    return errno == ENXIO && S_ISFIFO(st.st_mode)
                               ? Result{Outcome::fifoWithoutReader}
                               : systemFailure(errno);
                }
                struct stat opened {};
                if (::fstat(fd, &opened) != 0) {
                    const int error = errno;
                    ::close(fd);
                    return systemFailure(error);
                }
                if (!S_ISCHR(opened.st_mode) && !S_ISFIFO(opened.st_mode)) {
                    ::close(fd);  // replaced meanwhile: look again
                    continue;
                }
                const int flags = ::fcntl(fd, F_GETFL);
                if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
                    const int error = errno;
                    ::close(fd);
                    return systemFailure(error);
                }
                target_ = path;
                deviceFd_ = fd;
                return {};
            }
        }
        // A file, or nothing yet (a new name, or a link to one): the name
        // that is renamed over is the link's end.
        std::string target = path;
        bool exists = false;
        if (const Result followed = followLinks(target, st, exists); !followed.ok())
            return followed;
        if (exists && !S_ISREG(st.st_mode)) continue;  // changed between the looks
        const std::string name = target.substr(folderOf(target).size());
        if (name.empty() || name == "." || name == "..") return systemFailure(EISDIR);
        if (exists && options.noClobber) return {Outcome::outputExists};
        target_ = target;
        claim_.emplace(options.temporaries);
        int fd = -1;
        if (const Result made = createTemporary(target_, *claim_, temporary_, fd); !made.ok()) {
            temporary_.clear();
            return made;
        }
        Result result;
        // A file system without permission bits (FAT) gives every file the
        // same ones: there is nothing to carry over.
        if (exists && ::fchmod(fd, st.st_mode & 07777) != 0 && !fileSystemLacksIt(errno)) {
            result = systemFailure(errno);
        }
        if (result.ok()) result = writeAll(fd, bytes);
        if (result.ok() && ::fsync(fd) != 0) result = systemFailure(errno);
        if (::close(fd) != 0 && result.ok()) result = systemFailure(errno);
        return result;
    }
    return systemFailure(EAGAIN);
}

Result PendingOutput::keepOldFile() {
    // The old file under a second name, a hard link, so that the name never
    // lacks a file; a file system without hard links (FAT) keeps it by a
    // rename instead.
    keptClaim_.emplace(options_.temporaries);
    const std::string folder = folderOf(target_);
    const std::string name = target_.substr(folder.size());
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    const std::size_t nameMax = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
    const long pid = static_cast<long>(::getpid());
    for (unsigned attempt = TEMPORARY_ATTEMPTS + 1; attempt <= 2 * TEMPORARY_ATTEMPTS; ++attempt) {
        const std::string kept = folder + temporaryName(name, pid, attempt, nameMax);
        if (const Result held = keptClaim_->hold(kept); !held.ok()) return held;
        if (::link(target_.c_str(), kept.c_str()) != 0) {
            if (errno == EEXIST) continue;
            if (errno == ENOENT) return {};  // nothing there to keep
            if (!fileSystemLacksIt(errno) && errno != EXDEV && errno != EMLINK) {
                return systemFailure(errno);
            }
            if (::rename(target_.c_str(), kept.c_str()) != 0) {
                return errno == ENOENT ? Result{} : systemFailure(errno);
            }
        }
        if (keptClaim_->removed()) {
            ::unlink(kept.c_str());
            return systemFailure(ECANCELED);
        }
        kept_ = kept;
        hadOld_ = true;
        return {};
    }
    return systemFailure(EEXIST);
}

Result PendingOutput::commit(bool keepOld) {
    if (deviceFd_ >= 0) {
        if (options_.temporaries != nullptr && options_.temporaries->ending()) {
            return systemFailure(ECANCELED);
        }
        Result result = writeAll(deviceFd_, bytes_);
        if (::close(deviceFd_) != 0 && result.ok()) result = systemFailure(errno);
        deviceFd_ = -1;
        committed_ = true;
        return result;
    }
    // A signal that ends the program came while the file was written: the
    // old one stays.
    if (options_.temporaries != nullptr && options_.temporaries->ending()) {
        return systemFailure(ECANCELED);
    }
    if (keepOld && !options_.noClobber) {
        if (const Result kept = keepOldFile(); !kept.ok()) return kept;
    }
    const Result put =
        options_.noClobber
            ? renameWithoutReplacing(temporary_, target_, options_.temporaries)
            : (::rename(temporary_.c_str(), target_.c_str()) == 0 ? Result{}
                                                                  : systemFailure(errno));
    if (!put.ok()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
        // The old file stays where it was, or (kept by a rename) goes back.
        struct stat there {};
        if (hadOld_ && ::lstat(target_.c_str(), &there) != 0)
            ::rename(kept_.c_str(), target_.c_str());
        return put;
    }
    committed_ = true;
    return {};
}

Result PendingOutput::restore() {
    if (!committed_ || temporary_.empty()) return {};
    if (hadOld_) {
        if (::rename(kept_.c_str(), target_.c_str()) != 0) return systemFailure(errno);
        kept_.clear();
        hadOld_ = false;
    } else if (::unlink(target_.c_str()) != 0 && errno != ENOENT) {
        return systemFailure(errno);
    }
    committed_ = false;
    temporary_.clear();
    return {};
}

std::optional<std::string> PendingOutput::folder() const {
    if (deviceFd_ >= 0 || temporary_.empty()) return std::nullopt;
    return folderOf(target_);
}

Result replaceFile(const std::string& path, std::span<const std::uint8_t> bytes,
                   const WriteOptions& options) {
    PendingOutput output;
    if (const Result ready = output.prepare(path, bytes, options); !ready.ok()) return ready;
    return output.commit();
}

FolderLock::FolderLock(const std::string& folder) {
    fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Without the lock (a folder that cannot be opened for reading) the pair
    // is still put in place, restored on a failure; only a concurrent run
    // could interleave.
    if (fd_ >= 0) {
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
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

}  // namespace linpal7
