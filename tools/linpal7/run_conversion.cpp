#include "tools/linpal7/run_conversion.hpp"

#include <sys/stat.h>

#include <memory>

#include "engine/classic/convert_picture.hpp"
#include <signal.h>

#include <cerrno>

#include "system/file_input.hpp"
#include "system/file_output.hpp"
#include "system/shown_name.hpp"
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
    if (detail.inputPath.empty()) return reportUsage(out);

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
    if (const Result read = loadBitmap(detail.inputPath, rows, bitmap); !read.ok()) {
        return reportInputFailure(out, err, read, detail);
    }

    detail.outputPath = makeOutputName(detail.inputPath);
    if (isSameFile(detail.inputPath, detail.outputPath)) {
        return reportInputFailure(
            out, err, {Outcome::outputIsInput, 0, shownName(detail.outputPath)}, detail);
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
            return reportInputFailure(out, err, stop, detail);
        }
    }

    if (const Result written =
            replaceFile(detail.outputPath, conversion->container, {.temporaries = &temporaries});
        !written.ok()) {
        return reportWriteFailure(out, err, written, detail);
    }
    return EXIT_WRITTEN;
}

}  // namespace linpal7
