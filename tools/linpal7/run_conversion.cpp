#include "tools/linpal7/run_conversion.hpp"

#include <sys/stat.h>

#include <memory>

#include "engine/classic/convert_picture.hpp"
#include <signal.h>

#include <cerrno>

#include "system/file_input.hpp"
#include "system/file_output.hpp"
#include "tools/linpal7/output_name.hpp"

namespace linpal7 {

std::string joinArguments(const std::vector<std::string>& arguments) {
    std::string path;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) path += ' ';
        path += arguments[i];
    }
    return path;
}

namespace {

// How reading the picture ended, and the classic engine's internal checks,
// each with its own message line.
Failure failureOf(const Result& ended) {
    switch (ended.outcome) {
        case Outcome::ok:
            return Failure::none;
        case Outcome::notBitmap:
            return Failure::notBitmap;
        case Outcome::bitmapUnsupported:
            return Failure::unsupportedBitmap;
        case Outcome::bitmapTruncated:
        case Outcome::readFailed:
        case Outcome::fileShrank:
            return Failure::truncatedInput;
        case Outcome::noSlotForFiller:
            return Failure::noSlotForFiller;
        case Outcome::noSlotForColour:
            return Failure::noSlotForColour;
        default:
            // Not opened (missing, a folder, not a regular file), or empty.
            return Failure::emptyInput;
    }
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

int runConversion(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err,
                  Temporaries& temporaries) {
    FailureDetail detail;
    detail.inputPath = joinArguments(arguments);
    detail.argumentCount = static_cast<int>(arguments.size());
    if (detail.inputPath.empty()) return reportFailure(out, err, Failure::usage, detail);

    // The options a person tries first; a file of that very name is still a
    // picture to convert, as it always was.
    const std::string& word = detail.inputPath;
    if ((word == "--help" || word == "-h") && !exists(word)) {
        std::fputs(USAGE_TEXT, out);
        std::fputs(HELP_TEXT, out);
        return EXIT_WRITTEN;
    }
    if (word == "--version" && !exists(word)) {
        std::fprintf(out, "linpal7 %s\n", LINPAL7_VERSION);
        return EXIT_WRITTEN;
    }

    RowStorage rows;
    InputBitmap bitmap;
    detail.io = loadBitmap(detail.inputPath, rows, bitmap);
    if (const Failure f = failureOf(detail.io); f != Failure::none) {
        return reportFailure(out, err, f, detail);
    }

    detail.outputPath = makeOutputName(detail.inputPath);
    if (isSameFile(detail.inputPath, detail.outputPath)) {
        return reportFailure(out, err, Failure::sameFile, detail);
    }

    // Default-initialised: the container is written whole by the passes.
    const auto conversion = std::make_unique_for_overwrite<Conversion>();
    writeHeader(conversion->container);
    for (int field = 0; field < FIELD_COUNT; ++field) {
        std::fprintf(out, "field %d...\n", field);
        std::fflush(out);
        // The reader of the progress lines gone (linpal7 x.bmp | head -1): the
        // run ends as SIGPIPE would end it, which stays blocked here for the
        // thread that takes the ending signals.
        if (std::ferror(out) != 0 && errno == EPIPE) return EXIT_SIGNALLED + SIGPIPE;
        if (const Result stop = convertField(bitmap, field, *conversion); !stop.ok()) {
            return reportFailure(out, err, failureOf(stop), detail);
        }
    }

    detail.io = replaceFile(detail.outputPath, conversion->container, {.temporaries = &temporaries});
    if (!detail.io.ok()) {
        return reportFailure(out, err, Failure::cannotWrite, detail);
    }
    return EXIT_WRITTEN;
}

}  // namespace linpal7
