// Writing outputs so that none is ever left partial: a regular file is
// replaced through a temporary file beside it, a link's target is replaced
// with the link kept, a device or FIFO is written as it is.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "formats/outcome.hpp"
#include "system/temporary_files.hpp"

namespace linpal7 {

// Links followed from an output path before it counts as a loop: the
// kernel's own limit.
inline constexpr int MAX_LINK_HOPS = 40;

// Follows path through symbolic links, relative ones from the link's own
// folder, until it names something that is not a link, or nothing: path
// becomes that name, st its lstat, exists whether it is there. ELOOP after
// MAX_LINK_HOPS links. What this reaches is what replaceFile replaces, so a
// caller that compares outputs compares the same names.
Result followLinks(std::string& path, struct stat& st, bool& exists);

// True if both paths exist and name the same file (same device and inode),
// through links or not.
bool isSameFile(const std::string& a, const std::string& b);

// The slots of Temporaries that one output may hold at once: its temporary,
// and the name it reserves or the old file it keeps (WriteOptions).
inline constexpr std::size_t OUTPUT_TEMPORARY_SLOTS = 2;

struct WriteOptions {
    // Where the temporary files are registered while they exist, so that a
    // signal that ends the program removes them. An output holds one slot,
    // and a second while it is put in place with noClobber on a file system
    // without hard links (FAT), or while commit(true) keeps the old file.
    Temporaries* temporaries = nullptr;
    // Never replace a file that is there (Outcome::outputExists, nothing
    // written): the new one is put in place by a rename that refuses an
    // existing name (where the file system has none, a hard link, or an
    // exclusive create that reserves the name for the rename), so a file
    // made meanwhile by another program is kept too. A device or FIFO is
    // written all the same: nothing is replaced.
    bool noClobber = false;
};

// One output made ready and then put in place, so that two of them (a
// picture and its companion file) can appear together or not at all.
class PendingOutput {
public:
    PendingOutput() = default;
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;
    // Removes whatever is still temporary: an output never put in place
    // leaves nothing behind.
    ~PendingOutput();

    // Makes bytes ready to be put at path, refusing what is not a file:
    // - a regular file, or a name that does not exist yet: a new temporary
    //   file beside it, written and flushed to disk. An existing file's
    //   permission bits carry over; a new file gets 0666 less the umask.
    // - a symbolic link: as above beside the file it leads to (through any
    //   chain of links), and the link stays. A link to a name that does not
    //   exist creates that file, as a shell's redirection would.
    // - a character device or a FIFO, or a link to one (/dev/stdout to a
    //   pipe too): opened, to be written as it is. A FIFO that no process
    //   reads is refused (Outcome::fifoWithoutReader) rather than waited on.
    // - a folder (EISDIR), a socket or a block device: refused.
    Result prepare(const std::string& path, std::span<const std::uint8_t> bytes,
                   const WriteOptions& options = {});
    // Puts the bytes in place: the temporary renamed over the file, or the
    // bytes written to the device. With keepOld, the file replaced is kept
    // under a temporary name until this output ends, for restore().
    Result commit(bool keepOld = false);
    // After commit(true): puts the file that was there back, or removes the
    // new one if there was none. Nothing for a device or FIFO.
    Result restore();
    // After commit(true): whether a file was there, which restore() puts back.
    bool replacedAFile() const { return hadOld_; }
    // The folder the output lands in (with its slash, "" for the current
    // one), or nothing for a device or FIFO.
    std::optional<std::string> folder() const;

private:
    Result keepOldFile();

    std::string target_;  // the name renamed over (a link's end), or the device
    std::string temporary_;
    std::string kept_;     // the old file, kept by commit(true)
    bool hadOld_ = false;  // commit(true) found a file there
    bool committed_ = false;
    int deviceFd_ = -1;
    std::span<const std::uint8_t> bytes_;
    WriteOptions options_;
    std::optional<TemporaryClaim> claim_, keptClaim_;
};

// prepare and commit in one: path holds either its old contents or all of
// the new ones.
Result replaceFile(const std::string& path, std::span<const std::uint8_t> bytes,
                   const WriteOptions& options = {});

// An exclusive advisory lock (flock) on a folder, held while it lives: two
// programs that put a pair of files in place in that folder take turns.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder);
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

private:
    int fd_ = -1;
};

// The name of the temporary file that a write to the file named name (no
// folder) tries at the given attempt (1, 2, ...): name + "." + pid + "-" +
// attempt + ".tmp", with name cut short (at a character's start) so that the
// whole stays within nameMax bytes.
std::string temporaryName(const std::string& name, long pid, unsigned attempt, std::size_t nameMax);

}  // namespace linpal7
