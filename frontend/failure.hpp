// Every way a run can end without its file, and what the user is told.
#pragma once

#include <cstdio>
#include <string>

namespace linpal7 {

enum class Failure {
    none,
    usage,              // no arguments
    emptyInput,         // cannot be opened, not a regular file, or empty
    notBitmap,          // no "BM" signature
    unsupportedBitmap,  // not 24-bit, 512 wide, at most 424 rows
    truncatedInput,     // rows missing at the end of the file
    sameFile,           // the output path names the input
    cannotWrite,        // writing the output failed
    noSlotForColour,    // engine invariant: no free slot for a new colour
    noSlotForFiller,    // engine invariant: no free slot for a filler record
};

// Exit statuses: 0 only when the output has been written.
inline constexpr int EXIT_WRITTEN = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

// The usage block, eight lines.
extern const char* const USAGE_TEXT;

// The failure's message line without its newline (cannotWrite appends the
// detail: "cannot write <detail>"), and its exit status.
std::string failureMessage(Failure failure, const std::string& detail = {});
int exitStatusOf(Failure failure);

// Prints the failure's message (the usage block for usage) to out and
// returns its exit status.
int reportFailure(std::FILE* out, Failure failure, const std::string& detail = {});

}  // namespace linpal7
