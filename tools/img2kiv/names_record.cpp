#include "tools/img2kiv/names_record.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <nettle/sha2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <span>

#include "formats/kiv_container.hpp"
#include "formats/outcome.hpp"
#include "system/shown_name.hpp"

namespace linpal7::img2kiv {

namespace {

constexpr std::string_view KIV_EXTENSION = ".KIV";
constexpr char HEX_DIGITS[] = "0123456789abcdef";

std::string inFolder(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return (std::filesystem::path(folder) / name).string();
}

std::string upperCase(std::string s) {
    for (char& c : s)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return s;
}

// Reads up to out.size() bytes, fewer only at the file's end; -1 on a
// failed read (errno set).
ssize_t readFully(int fd, std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Opens name in folder fd for reading only if, seen without following a
// link, it is a regular file, and is still that file once open: a FIFO or a
// device is never opened (opening either can wait, or do something), a link
// never followed. st is the open file's. Otherwise -1 with errno set:
// ELOOP for a link, EINVAL for anything but a regular file.
int openRegularAt(int folder, const char* name, struct stat& st) {
    struct stat seen {};
    if (::fstatat(folder, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (S_ISLNK(seen.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    if (!S_ISREG(seen.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    const int fd =
        ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != seen.st_dev ||
        st.st_ino != seen.st_ino) {
        ::close(fd);
        errno = EINVAL;  // swapped between the look and the open
        return -1;
    }
    return fd;
}

std::optional<KivIdentity> identityLine(std::string_view rest) {
    // "SIZE HEX"
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    KivIdentity id;
    const std::string_view size = rest.substr(0, space), hex = rest.substr(space + 1);
    const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), id.size);
    if (error != std::errc() || end != size.data() + size.size() || size.empty())
        return std::nullopt;
    if (hex.size() != 2 * id.digest.size()) return std::nullopt;
    for (std::size_t i = 0; i < id.digest.size(); ++i) {
        const char* high = std::strchr(HEX_DIGITS, hex[2 * i]);
        const char* low = std::strchr(HEX_DIGITS, hex[2 * i + 1]);
        if (hex[2 * i] == '\0' || hex[2 * i + 1] == '\0' || high == nullptr || low == nullptr) {
            return std::nullopt;
        }
        id.digest[i] = static_cast<std::uint8_t>((high - HEX_DIGITS) << 4 | (low - HEX_DIGITS));
    }
    return id;
}

}  // namespace

bool isMsxNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           MSX_PUNCTUATION.find(c) != std::string_view::npos;
}

bool isMsxDeviceName(std::string_view stem) {
    return std::find(std::begin(MSX_DEVICE_NAMES), std::end(MSX_DEVICE_NAMES), stem) !=
           std::end(MSX_DEVICE_NAMES);
}

bool isMsxKivName(std::string_view name) {
    if (!name.ends_with(KIV_EXTENSION)) return false;
    const std::string_view stem = name.substr(0, name.size() - KIV_EXTENSION.size());
    return !stem.empty() && stem.size() <= MSX_STEM_LENGTH &&
           std::all_of(stem.begin(), stem.end(), isMsxNameCharacter) && !isMsxDeviceName(stem);
}

NameRecord parseNameRecord(std::string_view text) {
    NameRecord record;
    std::map<std::string, KivIdentity> identities;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (const std::size_t tab = line.find('\t'); tab != std::string_view::npos) {
            const std::string_view name = line.substr(0, tab), picture = line.substr(tab + 1);
            if (isMsxKivName(name) && !picture.empty()) {
                record[std::string(name)] = NameEntry{std::string(picture), std::nullopt};
            }
        } else if (const std::size_t space = line.find(' '); space != std::string_view::npos) {
            const std::string_view name = line.substr(0, space);
            if (!isMsxKivName(name)) continue;
            if (const auto id = identityLine(line.substr(space + 1)))
                identities[std::string(name)] = *id;
        }
    }
    for (auto& [name, entry] : record) {
        if (const auto id = identities.find(name); id != identities.end())
            entry.identity = id->second;
    }
    return record;
}

std::string formatNameRecord(const NameRecord& record) {
    std::string text;
    for (const auto& [name, entry] : record) {
        text += name + "\t" + entry.picture + "\n";
        if (!entry.identity) continue;
        text += name + " " + std::to_string(entry.identity->size) + " ";
        for (const std::uint8_t byte : entry.identity->digest) {
            text += HEX_DIGITS[byte >> 4];
            text += HEX_DIGITS[byte & 15];
        }
        text += "\n";
    }
    return text;
}

NamesFolder::NamesFolder(const std::string& folder, const std::function<void()>& waiting)
    : path_(folder) {
    const char* name = folder.empty() ? "." : folder.c_str();
    // Whether the lock is free, asked without taking it for long: the lock
    // itself is the one every img2kiv takes on the folder.
    if (const int probe = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC); probe >= 0) {
        if (::flock(probe, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK && waiting) waiting();
        ::close(probe);
    }
    lock_ = std::make_unique<FolderLock>(folder);
    fd_ = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) openErrno_ = errno;
}

NamesFolder::~NamesFolder() {
    if (fd_ >= 0) ::close(fd_);
}

Result NamesFolder::kivFiles(std::vector<std::string>& names) const {
    names.clear();
    if (fd_ < 0) return systemFailure(openErrno_);
    const int listed = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return systemFailure(errno);
    DIR* dir = ::fdopendir(listed);
    if (dir == nullptr) {
        const int error = errno;
        ::close(listed);
        return systemFailure(error);
    }
    errno = 0;
    for (const dirent* entry; (entry = ::readdir(dir)) != nullptr; errno = 0) {
        std::string name = upperCase(entry->d_name);
        if (name.ends_with(KIV_EXTENSION)) names.push_back(std::move(name));
    }
    const int error = errno;
    ::closedir(dir);
    return error == 0 ? Result{} : systemFailure(error);
}

Result NamesFolder::readRecord(NameRecord& record) {
    record.clear();
    const auto refuse = [&](std::string why) {
        refused_ = true;
        return Result{Outcome::recordNotUsed, 0,
                      shownName(inFolder(path_, MSX_NAME_RECORD)) + ": not used: " + why +
                          " (no KIV file there is replaced; this run's names are not recorded)"};
    };
    if (fd_ < 0) return refuse(describe(systemFailure(openErrno_)));
    struct stat st {};
    const int fd = openRegularAt(fd_, MSX_NAME_RECORD, st);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        if (errno == ELOOP) return refuse("a symbolic link");
        if (errno == EINVAL) return refuse("not a regular file");
        return refuse(describe(systemFailure(errno)));
    }
    std::optional<std::string> why;
    if (st.st_uid != ::geteuid()) {
        why = "another user's file";
    } else if (static_cast<std::uint64_t>(st.st_size) > MAX_NAME_RECORD_BYTES) {
        why = "larger than " + std::to_string(MAX_NAME_RECORD_BYTES >> 20) + " MB";
    } else {
        // One byte beyond the most, to hear a file that grew meanwhile.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
        const ssize_t got = readFully(fd, bytes);
        if (got < 0) {
            why = describe(systemFailure(errno));
        } else if (static_cast<std::uint64_t>(got) > MAX_NAME_RECORD_BYTES) {
            why = "larger than " + std::to_string(MAX_NAME_RECORD_BYTES >> 20) + " MB";
        } else {
            record = parseNameRecord(std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::size_t>(got)));
        }
    }
    ::close(fd);
    if (why) {
        record.clear();
        return refuse(*why);
    }
    return {};
}

std::optional<KivIdentity> NamesFolder::identify(const std::string& name,
                                                 const std::string& picture) const {
    if (fd_ < 0 || name.find('/') != std::string::npos) return std::nullopt;
    struct stat st {};
    const int fd = openRegularAt(fd_, name.c_str(), st);
    if (fd < 0) return std::nullopt;
    std::optional<KivIdentity> id;
    std::vector<std::uint8_t> bytes(KIV_FILE_SIZE + 1);
    if (static_cast<std::uint64_t>(st.st_size) == KIV_FILE_SIZE &&
        readFully(fd, bytes) == static_cast<ssize_t>(KIV_FILE_SIZE)) {
        sha256_ctx context;
        sha256_init(&context);
        sha256_update(&context, picture.size() + 1,
                      reinterpret_cast<const std::uint8_t*>(picture.c_str()));
        sha256_update(&context, KIV_FILE_SIZE, bytes.data());
        id.emplace();
        id->size = KIV_FILE_SIZE;
        sha256_digest(&context, id->digest.size(), id->digest.data());
    }
    ::close(fd);
    return id;
}

bool NamesFolder::isOwnFile(const std::string& name, const NameEntry& entry) const {
    if (!entry.identity) return false;
    const std::optional<KivIdentity> now = identify(name, entry.picture);
    return now && *now == *entry.identity;
}

Result NamesFolder::writeRecord(const NameRecord& record, Temporaries& temporaries) const {
    if (refused_) return {};  // said when it was read
    const std::string shown = shownName(inFolder(path_, MSX_NAME_RECORD));
    const auto notWritten = [&](const Result& why) {
        return Result{Outcome::outputNotWritten, 0,
                      shown + ": cannot write: " + describe(why) +
                          "; the next run gives these pictures new names"};
    };
    const auto failed = [&](int error) { return notWritten(systemFailure(error)); };
    if (fd_ < 0) return failed(openErrno_);
    const std::string text = formatNameRecord(record);
    TemporaryClaim claim(&temporaries);
    std::string temporary;
    int fd = -1;
    for (unsigned attempt = 1; fd < 0; ++attempt) {
        temporary = temporaryName(MSX_NAME_RECORD, ::getpid(), attempt, NAME_MAX);
        if (const Result held = claim.hold(inFolder(path_, temporary)); !held.ok()) {
            return notWritten(held);
        }
        fd = ::openat(fd_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666);
        if (fd < 0 && (errno != EEXIST || attempt == 100)) return failed(errno);
    }
    std::size_t put = 0;
    int error = 0;
    while (put < text.size()) {
        const ssize_t n = ::write(fd, text.data() + put, text.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            break;
        }
        put += static_cast<std::size_t>(n);
    }
    if (error == 0 && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) error = errno;
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    if (error == 0 && temporaries.ending()) error = ECANCELED;
    // Renamed over the name itself: a link put there meanwhile is replaced,
    // never written through.
    if (error == 0 && ::renameat(fd_, temporary.c_str(), fd_, MSX_NAME_RECORD) != 0) error = errno;
    if (error != 0) {
        ::unlinkat(fd_, temporary.c_str(), 0);
        return failed(error);
    }
    return {};
}

}  // namespace linpal7::img2kiv
