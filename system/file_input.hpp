// Reading inputs: a picture or KIV file opened once, its bytes read from
// that one open file, so that a file renamed over meanwhile is never mixed
// with the one that was opened.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/bitmap_reader.hpp"
#include "formats/outcome.hpp"

namespace linpal7 {

// The largest picture file the programs read whole before decoding it
// (img2kiv, and kiv2bmp --compare as img2kiv takes it): a bitmap of 24
// million pixels at four bytes a pixel, or a JPEG of many times the pixels
// the screen needs.
inline constexpr std::uint64_t MAX_PICTURE_FILE_BYTES = 160'000'000;

// An open regular file. Opening never blocks, so a FIFO or a device given as
// input is refused (Outcome::notRegularFile) rather than waited on; a folder
// is EISDIR.
class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    Result open(const std::string& path);
    // The size when it was opened.
    std::uint64_t size() const { return size_; }
    // Fills out from offset: Outcome::fileShrank if the file ends first, the
    // errno of a failed read as it came.
    Result readAt(std::uint64_t offset, std::span<std::uint8_t> out) const;
    // The whole file as it was opened, into bytes: Outcome::fileEmpty for no
    // bytes, Outcome::fileTooLarge beyond mostBytes (nothing read then).
    Result readWhole(std::vector<std::uint8_t>& bytes, std::uint64_t mostBytes) const;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// What is at a name about to be written, so that a program can keep a file
// that is not one of its own: nothing (or a link to nothing), a name that
// cannot be followed (a loop of links, a folder that cannot be searched:
// the write itself then fails and says why), something that is not a
// regular file (a device, a FIFO, a folder: never read here), a regular
// file (through links) with its size and first bytes, or one that cannot
// be read.
struct ExistingFile {
    enum Kind { nothing, unreachable, notRegularFile, regularFile, unreadable };
    Kind kind = nothing;
    std::uint64_t size = 0;
    std::vector<std::uint8_t> start;  // the first bytes, up to the `most` asked for
};
ExistingFile lookAtExisting(const std::string& path, std::size_t most);

// Whether an existing file is a KIV file, or at least starts as one (a
// damaged or cut one), or is empty: a file a KIV file may replace.
bool mayHoldAKiv(const ExistingFile& existing);

// Reads a whole KIV file into bytes: Outcome::notKiv unless it has the KIV
// size and header.
Result readKivFile(const std::string& path, std::vector<std::uint8_t>& bytes);

// Reads and checks the bitmap file at path; storage receives its pixel rows
// and bitmap views them, and bitmap's header holds what was read of it also
// on failure. The first failure, in this order: the open's (EISDIR for a
// folder, Outcome::notRegularFile for a FIFO or device), Outcome::fileEmpty,
// checkBitmapHeader's, Outcome::readFailed or Outcome::fileShrank.
// Only the rows the picture needs are read, whatever follows them.
Result loadBitmap(const std::string& path, RowStorage& storage, InputBitmap& bitmap);

}  // namespace linpal7
