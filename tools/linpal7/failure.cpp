#include "tools/linpal7/failure.hpp"

#include <cerrno>
#include <cstring>

#include "formats/outcome.hpp"
#include "system/shown_name.hpp"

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

// --help prints the usage block and then this.
const char* const HELP_TEXT =
    "Converts one Windows bitmap (24 bits per pixel, uncompressed, 512 pixels\n"
    "wide, at most 424 lines) into a KIV file for the MSX2's screen 7: even\n"
    "lines to field 0, odd lines to field 1, every line in 16 of the 512\n"
    "colours. All arguments together form the picture's path, so a path with\n"
    "blanks needs no quotes. The KIV file is written beside it, its extension\n"
    "of one to three characters replaced by .KIV (image.BMP -> image.KIV).\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this text (unless a file of that name exists)\n"
    "      --version  print the version (likewise)\n"
    "\n"
    "Messages go to standard output, one line each; a failure also writes\n"
    "\"linpal7: PATH: REASON\" on standard error. The output is left as it was\n"
    "on every failure.\n"
    "\n"
    "Exit status: 0 when the KIV file was written, 1 when the picture cannot be\n"
    "read or converted or the output cannot be written, 2 without arguments,\n"
    "128 + N when signal N (SIGINT, SIGTERM, SIGHUP, SIGPIPE) ends it.\n"
    "\n"
    "Example:\n"
    "  linpal7 photo.bmp    writes photo.KIV\n"
    "\n"
    "Pictures of any other kind or size: img2kiv.\n";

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
    std::string reason = describe(d.io);
    if (d.argumentCount > 1 && d.io == systemFailure(ENOENT)) {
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
    const std::string in = shownName(d.inputPath);
    switch (failure) {
        case Failure::none:
        case Failure::usage:
            return {};
        case Failure::emptyInput:
            return in + ": " + openReason(d);
        case Failure::notBitmap:
        case Failure::unsupportedBitmap:
        case Failure::truncatedInput:
            return in + ": " + describe(d.io);
        case Failure::sameFile:
            return in + ": its output " + shownName(d.outputPath) + " is the input itself";
        case Failure::cannotWrite:
            return shownName(d.outputPath) + ": " + describe(d.io);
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
                                      ? shownName(detail.outputPath) + ": " +
                                            describe(detail.io)
                                      : std::string();
        std::fprintf(out, "%s\n", failureMessage(failure, extra).c_str());
        std::fflush(out);
        if (err != nullptr) {
            std::fprintf(err, "linpal7: %s\n", oneLine(failureExplanation(failure, detail)).c_str());
        }
    }
    return exitStatusOf(failure);
}

}  // namespace linpal7
