// How a call that can fail ends, in every layer and program: one
// enumeration of outcomes, one function that puts each in words. A system
// call's errno is kept as it came (EIO stays EIO), beside the outcome that
// says it is one; the facts a failure's words need (a path, a rule's place,
// the decoder's own words) travel in Result::detail.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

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
    outputIsInput,        // an output that names its own input (detail: the output's name)
    readFailed,           // the system failed to read bytes an input has (errno says which)
    notBitmap,            // an input without the "BM" signature of a Windows bitmap
    bitmapUnsupported,    // a bitmap this reader does not take (detail: its field, in the
                          // file's terms)
    bitmapTruncated,      // a bitmap whose rows run past its end (detail: where they end)
    pictureHasNoPixels,   // a picture to fit with a side of no pixels
    pictureTooThin,       // a crop would magnify a sliver of it to fill the screen (detail:
                          // its size)
    pictureTooLarge,      // a side of more pixels than a fit takes (detail: its size)
    noPictureLines,       // a picture of no lines to convert
    pictureTooTall,       // a picture of more lines than the screen shows
    optionOutOfRange,     // a conversion's option outside its range (detail: which, and the range)
    noSlotForColour,      // the classic engine's check: mapping found no free slot for a new colour
    noSlotForFiller,      // the classic engine's check: no free slot to name in a filler record
    rulesBroken,          // a converted KIV file breaks a rule of the format (detail: the breach)
    kivRuleBroken,        // a KIV file read breaks a rule of the format (detail: where, and which)
    interrupted,          // a signal ended the work before it was done
    pictureRefused,       // a picture that cannot be taken (detail: why, in the decoder's
                          // words or the program's: its kind, its size, its damage)
    partNotLoaded,        // a part of the program that is loaded on need is not there
                          // (detail: which, and why)
    outputNotWritten,     // an output that could not be put in place (detail: which, why,
                          // and what became of the file written with it)
    argumentsRefused,     // arguments that cannot be carried out (detail: which, and why)
    answered,             // the arguments asked for the help or the version, given: nothing
                          // more to do
    outputRefused,        // one picture's output that may not be written (detail: which,
                          // and what it would replace)
    recordNotUsed,        // a record of a folder's names that is not taken (detail: which,
                          // and why)
};

struct Result {
    Outcome outcome = Outcome::ok;
    int error = 0;  // the errno, with Outcome::systemError and Outcome::readFailed
    // What the outcome alone does not say, in words, where it has a detail
    // (the option out of its range, the rule broken and where, the file it
    // concerns, the decoder's own words).
    std::string detail;
    std::uint64_t size = 0;  // the file's bytes, with Outcome::kivTruncated

    Result() = default;
    Result(Outcome what, int errorNumber = 0, std::string words = {}, std::uint64_t bytes = 0)
        : outcome(what), error(errorNumber), detail(std::move(words)), size(bytes) {}

    bool ok() const { return outcome == Outcome::ok; }
    bool operator==(const Result&) const = default;
};

inline Result systemFailure(int error) { return {Outcome::systemError, error}; }

// The outcome in words, for a line that names the file: the system's own
// text for an errno ("Input/output error"), otherwise this project's. Each
// outcome is worded here only: the programs print these words, and the page
// is handed them.
std::string describe(const Result& result);

}  // namespace linpal7
