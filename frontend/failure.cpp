#include "frontend/failure.hpp"

#include <cassert>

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

const FailureReport& reportOf(Failure failure) {
    const FailureReport& report = REPORTS[static_cast<int>(failure)];
    assert(report.failure == failure);
    return report;
}

}  // namespace

std::string failureMessage(Failure failure, const std::string& detail) {
    return reportOf(failure).message + detail;
}

int exitStatusOf(Failure failure) {
    return reportOf(failure).status;
}

int reportFailure(std::FILE* out, Failure failure, const std::string& detail) {
    if (failure == Failure::usage) {
        std::fputs(USAGE_TEXT, out);
    } else if (failure != Failure::none) {
        std::fprintf(out, "%s\n", failureMessage(failure, detail).c_str());
    }
    return exitStatusOf(failure);
}

}  // namespace linpal7
