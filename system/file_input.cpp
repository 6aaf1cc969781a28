#include "system/file_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "formats/kiv_container.hpp"

namespace linpal7 {

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result InputFile::open(const std::string& path) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        const int error = errno;
        // A socket cannot be opened at all (ENXIO), nor a device without
        // its driver: what the name is says more than the errno.
        struct stat st {};
        if ((error == ENXIO || error == ENODEV) && ::stat(path.c_str(), &st) == 0 &&
            !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            return {Outcome::notRegularFile};
        }
        return systemFailure(error);
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return systemFailure(errno);
    if (S_ISDIR(st.st_mode)) return systemFailure(EISDIR);
    if (!S_ISREG(st.st_mode)) return {Outcome::notRegularFile};
    size_ = static_cast<std::uint64_t>(st.st_size);
    return {};
}

Result InputFile::readAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got =
            ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return systemFailure(errno);
        if (got == 0) return {Outcome::fileShrank};
        done += static_cast<std::size_t>(got);
    }
    return {};
}

Result InputFile::readWhole(std::vector<std::uint8_t>& bytes, std::uint64_t mostBytes) const {
    if (size_ == 0) return {Outcome::fileEmpty};
    if (size_ > mostBytes) return {Outcome::fileTooLarge};
    bytes.resize(static_cast<std::size_t>(size_));
    return readAt(0, bytes);
}

ExistingFile lookAtExisting(const std::string& path, std::size_t most) {
    ExistingFile existing;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        existing.kind = errno == ENOENT ? ExistingFile::nothing : ExistingFile::unreachable;
        return existing;
    }
    if (!S_ISREG(st.st_mode)) {
        existing.kind = ExistingFile::notRegularFile;
        return existing;
    }
    InputFile file;
    if (const Result opened = file.open(path); !opened.ok()) {
        existing.kind = opened.outcome == Outcome::notRegularFile ? ExistingFile::notRegularFile
                                                                  : ExistingFile::unreadable;
        return existing;
    }
    existing.size = file.size();
    existing.start.resize(static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), most)));
    existing.kind =
        file.readAt(0, existing.start).ok() ? ExistingFile::regularFile : ExistingFile::unreadable;
    return existing;
}

bool mayHoldAKiv(const ExistingFile& existing) {
    if (existing.kind == ExistingFile::unreadable) return false;
    if (existing.kind != ExistingFile::regularFile) return true;
    const KivHeader& header = kivHeader();
    return existing.size == 0 || (existing.start.size() >= header.size() &&
                                  std::equal(header.begin(), header.end(), existing.start.begin()));
}

Result readKivFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    InputFile file;
    if (const Result opened = file.open(path); !opened.ok()) return opened;
    if (file.size() < KIV_FILE_SIZE && file.size() > 0) {
        // A KIV's header that ends early, or runs into the end of the file:
        // a KIV file cut short (a copy that did not finish).
        std::vector<std::uint8_t> head(std::min<std::uint64_t>(file.size(), KIV_HEADER_SIZE));
        if (const Result read = file.readAt(0, head); !read.ok()) return read;
        if (std::equal(head.begin(), head.end(), kivHeader().begin())) {
            return Result(Outcome::kivTruncated, 0, {}, file.size());
        }
    }
    if (file.size() != KIV_FILE_SIZE) return {Outcome::notKiv};
    bytes.resize(KIV_FILE_SIZE);
    if (const Result read = file.readAt(0, bytes); !read.ok()) return read;
    return isKivContainer(bytes) ? Result{} : Result{Outcome::notKiv};
}

namespace {

// A read that failed: the system's error as a read error.
Result readFailure(Result io) {
    return io.outcome == Outcome::systemError ? Result{Outcome::readFailed, io.error} : io;
}

}  // namespace

Result loadBitmap(const std::string& path, RowStorage& storage, InputBitmap& bitmap) {
    InputFile file;
    if (const Result opened = file.open(path); !opened.ok()) return opened;
    if (file.size() == 0) return {Outcome::fileEmpty};

    std::uint8_t head[BITMAP_HEADER_BYTES] = {};
    const std::size_t headBytes =
        file.size() < BITMAP_HEADER_BYTES ? static_cast<std::size_t>(file.size()) : sizeof head;
    if (const Result read = file.readAt(0, {head, headBytes}); !read.ok()) return readFailure(read);

    if (const Result check = checkBitmapHeader({head, headBytes}, file.size(), bitmap.header);
        !check.ok()) {
        return check;
    }

    // Not zeroed first: every byte is read from the file.
    const std::size_t bytes = pixelBytes(bitmap.header);
    storage = RowStorage(new std::uint8_t[bytes]);
    const std::span<std::uint8_t> rows(storage.get(), bytes);
    if (const Result read = file.readAt(bitmap.header.pixelOffset, rows); !read.ok()) {
        return readFailure(read);
    }
    bitmap.rows = rows;
    return {};
}

}  // namespace linpal7
