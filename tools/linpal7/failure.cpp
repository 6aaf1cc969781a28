#include "tools/linpal7/failure.hpp"

#include <cerrno>
#include <cstring>

#include "formats/file_io.hpp"

namespace linpal7 {

const char* const USAGE_TEXT =
    "\n"
    "picture converter for MSX screen 7 by Plovrek V0.90\n"
    "\n"
    "usage:\n"
    "LINPAL7 image.BMP\n"
    "\n"
    "must be 24-bit bitmap, width=512, height<=424\n"
    "\n";

namespace {

struct FailureReport {
    Failure failure;
    const char* message;  // printed as one line; cannotWrite appends its detail
    int status;
};

constexpr FailureReport REPORTS[] = {
    {Failure::none, "", EXIT_WRITTEN},
    {Failure::usage, "", EXIT_USAGE},
    {Failure::emptyInput, "empty input file", EXIT_FAILED},
    {Failure::notBitmap, "infile is not a 'BM'", EXIT_FAILED},
    {Failure::unsupportedBitmap, "must be 24-bit bitmap, width=512, height<=424", EXIT_FAILED},
    {Failure::truncatedInput, "infile is truncated", EXIT_FAILED},
    {Failure::sameFile, "infile and outfile are the same file", EXIT_FAILED},
    {Failure::cannotWrite, "cannot write ", EXIT_FAILED},
    {Failure::noSlotForColour, "ugh", EXIT_FAILED},
    {Failure::noSlotForFiller, "ugh2", EXIT_FAILED},
};

// The table is indexed by the enumeration.
constexpr bool reportsInEnumOrder() {
    int i = 0;
    for (const FailureReport& report : REPORTS) {
        if (static_cast<int>(report.failure) != i++) return false;
    }
    return i == static_cast<int>(Failure::noSlotForFiller) + 1;
}
static_assert(reportsInEnumOrder(), "REPORTS lists every failure in the enumeration's order");

const FailureReport& reportOf(Failure failure) {
    return REPORTS[static_cast<int>(failure)];
}

std::string openReason(const FailureDetail& d) {
    std::string reason = describeBitmapProblem(d.check, d.header, d.systemError);
    if (d.argumentCount > 1 && d.systemError == ENOENT) {
        reason +=
            " (linpal7 converts one picture and joins its arguments with spaces, so a name "
            "with spaces needs no quotes; img2kiv converts many pictures at once)";
    }
    return reason;
}

}  // namespace

std::string failureMessage(Failure failure, const std::string& detail) {
    return reportOf(failure).message + detail;
}

int exitStatusOf(Failure failure) {
    return reportOf(failure).status;
}

std::string failureExplanation(Failure failure, const FailureDetail& d) {
    const std::string& in = d.inputPath;
    switch (failure) {
        case Failure::none:
        case Failure::usage:
            return {};
        case Failure::emptyInput:
            return in + ": " + openReason(d);
        case Failure::notBitmap:
        case Failure::unsupportedBitmap:
        case Failure::truncatedInput:
            return in + ": " + describeBitmapProblem(d.check, d.header, d.systemError);
        case Failure::sameFile:
            return in + ": its output " + d.outputPath + " is the input itself";
        case Failure::cannotWrite:
            return d.outputPath + ": " + describeWriteError(d.systemError);
        case Failure::noSlotForColour:
        case Failure::noSlotForFiller:
            return in + ": an internal check of the palette engine failed (\"" +
                   failureMessage(failure) + "\"); please report it with this picture";
    }
    return in;
}

int reportFailure(std::FILE* out, std::FILE* err, Failure failure, const FailureDetail& detail) {
    if (failure == Failure::usage) {
        std::fputs(USAGE_TEXT, out);
    } else if (failure != Failure::none) {
        const std::string extra = failure == Failure::cannotWrite
                                      ? detail.outputPath + ": " +
                                            describeWriteError(detail.systemError)
                                      : std::string();
        std::fprintf(out, "%s\n", failureMessage(failure, extra).c_str());
        std::fflush(out);
        if (err != nullptr) {
            std::fprintf(err, "linpal7: %s\n", failureExplanation(failure, detail).c_str());
        }
    }
    return exitStatusOf(failure);
}

}  // namespace linpal7
