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

std::string openReason(const Result& input, const FailureDetail& d) {
    std::string reason = describe(input);
    if (d.argumentCount > 1 && input == systemFailure(ENOENT)) {
        reason +=
            " (linpal7 converts one picture and joins its arguments with spaces, so a name "
            "with spaces needs no quotes; img2kiv converts many pictures at once)";
    }
    return reason;
}

void printFailure(std::FILE* out, std::FILE* err, const std::string& message,
                  const std::string& explanation) {
    std::fprintf(out, "%s\n", message.c_str());
    std::fflush(out);
    if (err != nullptr) std::fprintf(err, "linpal7: %s\n", oneLine(explanation).c_str());
}

}  // namespace

std::string inputMessage(const Result& input) {
    switch (input.outcome) {
        case Outcome::notBitmap:
            return "infile is not a 'BM'";
        case Outcome::bitmapUnsupported:
            return "must be 24-bit bitmap, width=512, height<=424";
        case Outcome::bitmapTruncated:
        case Outcome::readFailed:
        case Outcome::fileShrank:
            return "infile is truncated";
        case Outcome::outputIsInput:
            return "infile and outfile are the same file";
        case Outcome::noSlotForColour:
            return "ugh";
        case Outcome::noSlotForFiller:
            return "ugh2";
        default:
            // Not opened (missing, a folder, not a regular file), or empty.
            return "empty input file";
    }
}

std::string inputExplanation(const Result& input, const FailureDetail& d) {
    const std::string in = shownName(d.inputPath);
    switch (input.outcome) {
        case Outcome::notBitmap:
        case Outcome::bitmapUnsupported:
        case Outcome::bitmapTruncated:
        case Outcome::readFailed:
        case Outcome::fileShrank:
        case Outcome::outputIsInput:
            return in + ": " + describe(input);
        case Outcome::noSlotForColour:
        case Outcome::noSlotForFiller:
            return in + ": an internal check of the palette engine failed (\"" +
                   inputMessage(input) + "\"); please report it with this picture";
        default:
            return in + ": " + openReason(input, d);
    }
}

int reportUsage(std::FILE* out) {
    std::fputs(USAGE_TEXT, out);
    return EXIT_USAGE;
}

int reportInputFailure(std::FILE* out, std::FILE* err, const Result& input,
                       const FailureDetail& detail) {
    printFailure(out, err, inputMessage(input), inputExplanation(input, detail));
    return EXIT_FAILED;
}

int reportWriteFailure(std::FILE* out, std::FILE* err, const Result& written,
                       const FailureDetail& detail) {
    const std::string why = shownName(detail.outputPath) + ": " + describe(written);
    printFailure(out, err, "cannot write " + why, why);
    return EXIT_FAILED;
}

}  // namespace linpal7
