#include "formats/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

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
    return error == InputFile::NOT_REGULAR_FILE ? "not a regular file" : std::strerror(error);
}

KivRead readKivFile(const std::string& path, std::vector<std::uint8_t>& bytes,
                    std::string& reason) {
    InputFile file;
    if (const int error = file.open(path); error != 0) {
        reason = describeOpenError(error);
        return KivRead::cannotRead;
    }
    if (file.size() != KIV_FILE_SIZE) return KivRead::notKiv;
    bytes.resize(KIV_FILE_SIZE);
    errno = 0;
    if (!file.readAt(0, bytes)) {
        reason = errno != 0 ? std::strerror(errno) : "the file shrank while it was read";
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

// Creates a temporary file beside path that did not exist before: first
// path + ".tmp", then that with random letters appended. A name that is
// taken (a leftover of a crashed run, say) is skipped, never reused.
int createTemporary(const std::string& path, std::string& name) {
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<int> pick(0, sizeof LETTERS - 2);
    name = path + ".tmp";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
        name = path + ".tmp.";
        for (int i = 0; i < 6; ++i)
            name += LETTERS[pick(random)];
    }
    return -1;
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

}  // namespace

int replaceFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::string name;
    const int fd = createTemporary(path, name);
    if (fd < 0) return errno;

    int error = 0;
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
        ::fchmod(fd, existing.st_mode & 07777) != 0) {
        error = errno;
    }
    if (error == 0) error = writeAll(fd, bytes);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(name.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(name.c_str());
    return error;
}

}  // namespace linpal7
