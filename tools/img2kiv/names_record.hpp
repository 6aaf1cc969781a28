// The record an output folder keeps of the MSX-DOS names that img2kiv
// --msx-names gave there (".img2kiv-names"), so that a picture converted
// again replaces its own KIV file and never another's.
//
// The folder is locked for the whole run (an exclusive flock, the one that
// pairs a KIV file with its preview), from reading the folder and its record
// to writing the record again: two runs into one folder take turns, so the
// second sees the first's files and names its own around them.
//
// The record is a text file, a line per name:
//     NAME.KIV<tab>/the/picture's/real/path
//     NAME.KIV SIZE SHA-256
// the second line (no tab, so that earlier versions skip it) being the
// identity of the KIV file that the run wrote: its size and the SHA-256 of
// the picture's path, a NUL and the file's bytes. Size and content survive
// what a FAT card's inode numbers and times do not (a remount, another
// time zone), and a line copied from another picture's entry does not match.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/file_output.hpp"
#include "system/temporary_files.hpp"

namespace linpal7::img2kiv {

inline constexpr const char* MSX_NAME_RECORD = ".img2kiv-names";
// MSX-DOS takes 8 characters before the extension.
inline constexpr std::size_t MSX_STEM_LENGTH = 8;
// Besides upper-case letters and digits, what MSX-DOS allows in a file name.
inline constexpr std::string_view MSX_PUNCTUATION = "!#$%&'()-@^_{}~";
// Names MSX-DOS keeps for its devices, whatever the extension: CON.KIV
// would be the console.
inline constexpr std::string_view MSX_DEVICE_NAMES[] = {"AUX", "CON", "LST", "NUL", "PRN"};
// The most a record is read of: a line of about 300 bytes per picture, for
// 50,000 pictures. A larger one (or /dev/zero) is not ours and not read.
inline constexpr std::uint64_t MAX_NAME_RECORD_BYTES = 16u << 20;

// Whether c may stand in an MSX-DOS name as img2kiv writes it (upper case).
bool isMsxNameCharacter(char c);
// Whether stem is a device's name (CON, NUL, ...).
bool isMsxDeviceName(std::string_view stem);
// Whether name is one img2kiv gives: 1 to 8 of those characters, not a
// device's, then ".KIV".
bool isMsxKivName(std::string_view name);

// Which KIV file img2kiv wrote for a picture.
struct KivIdentity {
    std::uint64_t size = 0;
    std::array<std::uint8_t, 32> digest{};
    bool operator==(const KivIdentity&) const = default;
};

// A name in the record: the picture that made it and, from this version
// on, the identity of the file it wrote (an entry of an earlier version
// has none, and never lets a picture replace the file).
struct NameEntry {
    std::string picture;
    std::optional<KivIdentity> identity;
    bool operator==(const NameEntry&) const = default;
};
using NameRecord = std::map<std::string, NameEntry>;  // by "NAME.KIV"

// The entries a record's text holds: lines that are neither kind, or that
// name what MSX-DOS cannot take, are left out.
NameRecord parseNameRecord(std::string_view text);
std::string formatNameRecord(const NameRecord& record);

// One output folder of a --msx-names run, locked while this lives.
class NamesFolder {
public:
    // Waits for the folder's lock (another run into it finishes first),
    // calling waiting first if it has to wait, then opens it.
    explicit NamesFolder(const std::string& folder, const std::function<void()>& waiting = {});
    NamesFolder(const NamesFolder&) = delete;
    NamesFolder& operator=(const NamesFolder&) = delete;
    ~NamesFolder();

    // The folder as the outputs are written ("" for the current one).
    const std::string& path() const { return path_; }

    // The names of the KIV files (".KIV" in any case) there, in upper
    // case, as MSX-DOS, which knows no case, sees them, into names; the
    // system's error if the folder cannot be opened or listed.
    Result kivFiles(std::vector<std::string>& names) const;

    // Reads the record. Taken only if it is a regular file (not through a
    // link), the running user's, of at most MAX_NAME_RECORD_BYTES; else
    // Outcome::recordNotUsed with the reason, for one warning line, and the
    // run neither reads nor writes it. No record there is an empty one.
    Result readRecord(NameRecord& record);

    // The identity of the KIV file name as it is now for picture: nothing
    // unless it is a regular file in this folder (not a link) of a KIV
    // file's size.
    std::optional<KivIdentity> identify(const std::string& name, const std::string& picture) const;
    // Whether name is the file an earlier run wrote for entry's picture.
    bool isOwnFile(const std::string& name, const NameEntry& entry) const;

    // Puts record in place (a temporary beside it renamed over it, in this
    // folder, never through a link), unless readRecord refused the one
    // there. Outcome::outputNotWritten with the reason when it could not.
    Result writeRecord(const NameRecord& record, Temporaries& temporaries) const;
    bool recordRefused() const { return refused_; }

private:
    std::string path_;
    std::unique_ptr<FolderLock> lock_;
    int fd_ = -1;
    int openErrno_ = 0;
    bool refused_ = false;
};

}  // namespace linpal7::img2kiv
