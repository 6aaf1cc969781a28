// Every way a run can end without its file, and what the user is told: the
// fixed message line on standard output (scripts read it), and one line on
// standard error that names the file and says what was wrong with it.
#pragma once

#include <cstdio>
#include <string>

#include "formats/outcome.hpp"
#include "system/exit_status.hpp"

namespace linpal7 {

// The usage block, eight lines.
extern const char* const USAGE_TEXT;
extern const char* const HELP_TEXT;

// What the explanation of a failure draws on.
struct FailureDetail {
    std::string inputPath;
    std::string outputPath;
    int argumentCount = 1;  // words the input path was joined from
};

// The message line, without its newline, for how reading, checking or
// converting the picture ended: "empty input file" (it could not be
// opened, or is empty), "infile is not a 'BM'", "must be 24-bit bitmap,
// width=512, height<=424", "infile is truncated" (also a read error),
// "infile and outfile are the same file" (Outcome::outputIsInput), "ugh"
// and "ugh2" (the classic engine's internal checks).
std::string inputMessage(const Result& input);

// "PATH: REASON" for the line on standard error.
std::string inputExplanation(const Result& input, const FailureDetail& detail);

// Prints the usage block to out; returns the exit status for it.
int reportUsage(std::FILE* out);

// Prints the input's message line to out and its explanation, after
// "linpal7: ", to err unless err is null; returns the exit status.
int reportInputFailure(std::FILE* out, std::FILE* err, const Result& input,
                       const FailureDetail& detail);

// The output could not be written: "cannot write OUT: REASON" on out and
// "linpal7: OUT: REASON" on err unless err is null; returns the exit status.
int reportWriteFailure(std::FILE* out, std::FILE* err, const Result& written,
                       const FailureDetail& detail);

}  // namespace linpal7
