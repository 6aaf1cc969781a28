// File access for the converter and its tools: reading a whole input that is
// a regular file, and replacing an output so that it is never left partial.
#pragma once

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// What a failed open or read means, for a line that names the file: "not a
// regular file" for NOT_REGULAR_FILE, "the file shrank while it was read"
// for 0 (a read that found the file shorter than it was), otherwise the
// system's text for the errno.
std::string describeOpenError(int error);

// How reading a KIV file can end.
enum class KivRead {
    ok,
    cannotRead,  // systemError says why (see describeOpenError)
    notKiv,      // not 111160 bytes with the KIV header
};
// Reads a whole KIV file into bytes.
KivRead readKivFile(const std::string& path, std::vector<std::uint8_t>& bytes, int& systemError);

// Follows path through symbolic links, relative ones from the link's own
// folder, until it names something that is not a link, or nothing: path
// becomes that name, st its lstat, exists whether it is there. Returns 0,
// or the errno that stopped it (ELOOP after 40 links). What this reaches is
// what replaceFile replaces, so a caller that compares outputs compares
// the same names.
int followLinks(std::string& path, struct stat& st, bool& exists);

// True if both paths exist and name the same file (same device and inode),
// through links or not.
bool isSameFile(const std::string& a, const std::string& b);

// The temporary files a program has under way, so that a signal that ends it
// can remove them. The program owns one (a signal handler reaches it, so it
// lives as long as the program) and passes it to replaceFile; every writer
// holds one slot while it writes, so as many threads as there are slots write
// at once and a further one waits for a slot. Every member is a lock-free
// atomic or a fixed buffer: removeTemporaries runs in a signal handler or in
// a thread that waits for signals.
inline constexpr std::size_t TEMPORARY_SLOTS = 64;
inline constexpr std::size_t TEMPORARY_PATH_BYTES = 4096;  // PATH_MAX on Linux
struct Temporaries {
    // A slot's state: FREE, or held by a writer from its claim to its return:
    // CLAIMED (no name yet, or one being written), LIVE (path names the file
    // it creates or has created), REMOVING and REMOVED (by removeTemporaries).
    enum : int { FREE, CLAIMED, LIVE, REMOVING, REMOVED };
    std::array<std::atomic<int>, TEMPORARY_SLOTS> state{};
    std::array<std::array<char, TEMPORARY_PATH_BYTES>, TEMPORARY_SLOTS> path{};
};
static_assert(std::atomic<int>::is_always_lock_free, "slot states must be signal-safe");

// Removes every temporary file registered in temporaries; returns how many it
// removed. A write under way in another thread then makes no temporary file
// and returns ECANCELED. For a program that is ending: async-signal-safe.
int removeTemporaries(Temporaries& temporaries) noexcept;

// For a program's handler of a signal that ends it: removes the temporaries,
// then ends the process at once with EXIT_SIGNALLED + number. Async-signal-safe.
[[noreturn]] void endAfterSignal(Temporaries& temporaries, int number) noexcept;

// Installs handler for SIGINT, SIGTERM, SIGHUP and SIGPIPE, each of the four
// blocked while it runs. A signal that was ignored when the program started
// (SIGHUP under nohup, say) stays ignored. Returns 0 or the errno of sigaction.
int catchEndingSignals(void (*handler)(int));

// What replaceFile returns besides 0 and errno values (negative, so never
// one of them).
inline constexpr int OUTPUT_IS_SOCKET = -2;
inline constexpr int OUTPUT_IS_BLOCK_DEVICE = -3;
inline constexpr int FIFO_WITHOUT_READER = -4;

// The reason replaceFile's result gives, for a line that names the output:
// the three codes above in words, otherwise the system's text for the errno.
std::string describeWriteError(int error);

// Writes bytes to path, so that it never replaces what is not a file:
// - a regular file, or a name that does not exist yet: the bytes go to a new
//   temporary file beside it, flushed to disk and renamed over it, so that
//   path holds either its old contents or all of the new ones. An existing
//   file's permission bits carry over; a new file gets 0666 less the umask.
// - a symbolic link: the file it leads to (through any chain of links,
//   relative ones read from the link's own folder) is written as above and
//   the link stays. A link to a name that does not exist creates that file,
//   as a shell's redirection would, if its folder exists.
// - a character device or a FIFO, or a link to one (/dev/stdout to a pipe
//   too): written directly, as it is. A FIFO that no process reads is refused
//   (FIFO_WITHOUT_READER) rather than waited on.
// - a folder (EISDIR), a socket or a block device: refused, nothing written.
// Returns 0, or the first failure's errno or code above, after removing the
// temporary file. With temporaries, the temporary file is registered there
// while it exists.
int replaceFile(const std::string& path, std::span<const std::uint8_t> bytes);
int replaceFile(const std::string& path, std::span<const std::uint8_t> bytes,
                Temporaries& temporaries);

// As above, with ready called once the bytes are ready to be put in place
// (the temporary file written and flushed, or the device or FIFO opened) and
// before they are: a non-zero result cancels the write (the temporary file
// is removed, nothing reaches the device) and is returned. A second file
// written from ready appears with this one or, if it fails, leaves this one
// as it was: a picture and its companion file, both or neither.
int replaceFile(const std::string& path, std::span<const std::uint8_t> bytes,
                Temporaries& temporaries, const std::function<int()>& ready);

// The name of the temporary file that a write to the file named name (no
// folder) tries at the given attempt (1, 2, ...): name + "." + pid + "-" +
// attempt + ".tmp", with name cut short (at a character's start) so that the
// whole stays within nameMax bytes.
std::string temporaryName(const std::string& name, long pid, unsigned attempt, std::size_t nameMax);

}  // namespace linpal7
