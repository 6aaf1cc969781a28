// File access for the converter and its tools: reading a whole input that is
// a regular file, and replacing an output so that it is never left partial.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace linpal7 {

// An open, non-empty regular file. Opening never blocks, so a FIFO or a
// device given as input is refused rather than waited on.
class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // 0 when open; EISDIR for a folder, NOT_REGULAR_FILE for a FIFO, device
    // or socket; otherwise the errno of the failed open.
    int open(const std::string& path);
    static constexpr int NOT_REGULAR_FILE = -1;
    std::uint64_t size() const { return size_; }
    // Fills out from offset; false on a read error or if the file ends first.
    bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) const;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// What InputFile::open's result means, for a line that names the file:
// "not a regular file" or the system's text for the errno.
std::string describeOpenError(int error);

// How reading a KIV file can end.
enum class KivRead {
    ok,
    cannotRead,  // reason says why
    notKiv,      // not 111160 bytes with the KIV header
};
// Reads a whole KIV file into bytes.
KivRead readKivFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& reason);

// True if both paths exist and name the same file (same device and inode),
// through links or not.
bool isSameFile(const std::string& a, const std::string& b);

// Writes bytes to a new temporary file beside path, flushes it to disk and
// renames it over path, so that path holds either its old contents or all of
// the new ones. An existing file's permission bits carry over; a new file
// gets 0666 less the umask. Returns 0, or the errno of the first failure,
// after removing the temporary file.
int replaceFile(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace linpal7
