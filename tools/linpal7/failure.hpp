// Every way a run can end without its file, and what the user is told: the
// fixed message line on standard output (scripts read it), and one line on
// standard error that names the file and says what was wrong with it.
#pragma once

#include <cstdio>
#include <string>

#include "formats/outcome.hpp"
#include "system/exit_status.hpp"

namespace linpal7 {

enum class Failure {
    none,
    usage,              // no arguments
    emptyInput,         // cannot be opened, not a regular file, or empty
    notBitmap,          // no "BM" signature
    unsupportedBitmap,  // not 24-bit, 512 wide, at most 424 rows
    truncatedInput,     // rows missing at the end of the file, or a read error
    sameFile,           // the output path names the input
    cannotWrite,        // writing the output failed
    noSlotForColour,    // engine invariant: no free slot for a new colour
    noSlotForFiller,    // engine invariant: no free slot for a filler record
};

// The usage block, eight lines.
extern const char* const USAGE_TEXT;
extern const char* const HELP_TEXT;

// What the explanation of a failure draws on.
struct FailureDetail {
    std::string inputPath;
    std::string outputPath;
    int argumentCount = 1;  // words the input path was joined from
    Result io;  // how the picture's reading and check, or the write, ended
};

// The failure's message line without its newline (cannotWrite appends the
// detail: "cannot write <detail>"), and its exit status.
std::string failureMessage(Failure failure, const std::string& detail = {});
int exitStatusOf(Failure failure);

// "PATH: REASON" for the line on standard error.
std::string failureExplanation(Failure failure, const FailureDetail& detail);

// Prints the failure's message (the usage block for usage) to out and its
// explanation, after "linpal7: ", to err unless err is null; returns the
// exit status.
int reportFailure(std::FILE* out, std::FILE* err, Failure failure, const FailureDetail& detail);

}  // namespace linpal7
