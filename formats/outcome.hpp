// How a call below the programs ends: one enumeration of outcomes, one
// function that puts each in words. A system call's errno is kept as it came
// (EIO stays EIO), beside the outcome that says it is one.
#pragma once

#include <cstdint>
#include <string>

namespace linpal7 {

enum class Outcome {
    ok,
    systemError,          // errno says which
    notRegularFile,       // an input that is a FIFO, a device or a socket
    fileEmpty,            // an input of no bytes
    fileShrank,           // an input that ended before the size it had when opened
    fileTooLarge,         // an input larger than the reader takes
    notKiv,               // not 111160 bytes with the KIV header
    kivTruncated,         // the KIV header, in fewer than 111160 bytes (Result::size)
    outputIsSocket,       // refused as an output, nothing written
    outputIsBlockDevice,  // refused as an output, nothing written
    fifoWithoutReader,    // a FIFO output that no process reads
    outputExists,         // a file already there, and the caller keeps what is there
};

struct Result {
    Outcome outcome = Outcome::ok;
    int error = 0;  // the errno, with Outcome::systemError
    std::uint64_t size = 0;  // the file's bytes, with Outcome::kivTruncated

    bool ok() const { return outcome == Outcome::ok; }
    bool operator==(const Result&) const = default;
};

inline Result systemFailure(int error) { return {Outcome::systemError, error}; }

// The outcome in words, for a line that names the file: the system's own
// text for an errno ("Input/output error"), otherwise this project's.
std::string describe(Result result);

}  // namespace linpal7
