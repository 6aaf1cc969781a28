#include "tools/img2kiv/batch.hpp"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "engine/convert_picture.hpp"
#include "formats/bitmap_reader.hpp"
#include "formats/file_io.hpp"

namespace linpal7::img2kiv {

const char* const USAGE =
    "usage: img2kiv [--engine fidelity|classic] [--dither diffuse|none] [-o PATH] IMAGE...\n";
const char* const HELP =
    "\n"
    "Converts each IMAGE into a KIV file for the MSX2's screen 7 (512 x 424, 16 of\n"
    "512 colours on every line), named after it with its extension replaced by .KIV.\n"
    "\n"
    "  --engine fidelity  the best picture the format holds (default)\n"
    "  --engine classic   linpal7's line engine, byte for byte\n"
    "  --dither diffuse   error diffusion down the whole frame (default)\n"
    "  --dither none      every pixel in its nearest shown colour\n"
    "  -o PATH            the output file (one IMAGE) or an existing folder\n"
    "  --help             print this text\n"
    "  --version          print the version\n"
    "\n"
    "Exit status: 0 when every file was written, 1 when any failed (the others are\n"
    "still written), 2 on wrong arguments.\n";

namespace {

int usageError(std::FILE* err, const std::string& why) {
    std::fprintf(err, "img2kiv: %s\n%s", why.c_str(), USAGE);
    return EXIT_USAGE;
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Converts one picture; returns its failure, or an empty string.
std::string convertOne(const std::string& picture, const std::string& output,
                       const Options& options) {
    RowStorage rows;
    InputBitmap bitmap;
    int error = 0;
    if (const BitmapCheck check = loadBitmap(picture, rows, bitmap, error);
        check != BitmapCheck::ok) {
        return describeBitmapProblem(check, bitmap.header, error);
    }
    if (isSameFile(picture, output)) return "its output " + output + " is the picture itself";

    const KivFile* container = nullptr;
    std::unique_ptr<Conversion> classic;
    std::unique_ptr<fidelity::FidelityConversion> best;
    if (options.engine == Engine::classic) {
        classic = std::make_unique<Conversion>();
        if (convertPicture(bitmap, *classic) != EngineStop::none) {
            return "an internal check of the line engine failed; please report it";
        }
        container = &classic->container;
    } else {
        best = std::make_unique<fidelity::FidelityConversion>();
        fidelity::convertFidelity(bitmap, {options.dither}, *best);
        container = &best->container;
    }
    if (const int e = replaceFile(output, *container); e != 0) {
        return "cannot write " + output + ": " + std::strerror(e);
    }
    return {};
}

}  // namespace

std::optional<int> parseOptions(const std::vector<std::string>& arguments, Options& options,
                                std::FILE* out, std::FILE* err) {
    bool onlyPictures = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (onlyPictures || a.empty() || a[0] != '-' || a == "-") {
            options.pictures.push_back(a);
        } else if (a == "--") {
            onlyPictures = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(USAGE, out);
            std::fputs(HELP, out);
            return EXIT_WRITTEN;
        } else if (a == "--version") {
            std::fprintf(out, "img2kiv %s\n", LINPAL7_VERSION);
            return EXIT_WRITTEN;
        } else if (a == "--engine" && hasValue) {
            const std::string& v = arguments[++i];
            if (v == "fidelity") {
                options.engine = Engine::fidelity;
            } else if (v == "classic") {
                options.engine = Engine::classic;
            } else {
                return usageError(err, "unknown engine '" + v + "'");
            }
        } else if (a == "--dither" && hasValue) {
            const std::string& v = arguments[++i];
            if (v == "diffuse") {
                options.dither = fidelity::Dither::diffuse;
            } else if (v == "none") {
                options.dither = fidelity::Dither::none;
            } else {
                return usageError(err, "unknown dithering '" + v + "'");
            }
        } else if (a == "-o" && hasValue) {
            options.output = arguments[++i];
        } else {
            return usageError(err, "unknown option or missing value: '" + a + "'");
        }
    }
    if (options.pictures.empty()) return usageError(err, "no pictures given");
    if (options.pictures.size() > 1 && !options.output.empty() && !isFolder(options.output)) {
        return usageError(
            err, "-o " + options.output + ": with several pictures, -o names a folder that exists");
    }
    return std::nullopt;
}

std::string kivNameFor(const std::string& picture, const std::string& folder) {
    std::filesystem::path name(picture);
    name.replace_extension(".KIV");
    if (folder.empty()) return name.string();
    return (std::filesystem::path(folder) / name.filename()).string();
}

int runImg2kiv(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err) {
    Options options;
    if (const auto status = parseOptions(arguments, options, out, err)) return *status;
    const bool intoFolder = !options.output.empty() && isFolder(options.output);
    int status = EXIT_WRITTEN;
    for (const std::string& picture : options.pictures) {
        const std::string output = options.output.empty() ? kivNameFor(picture)
                                   : intoFolder           ? kivNameFor(picture, options.output)
                                                          : options.output;
        if (const std::string failure = convertOne(picture, output, options); !failure.empty()) {
            std::fprintf(err, "img2kiv: %s: %s\n", picture.c_str(), failure.c_str());
            status = EXIT_FAILED;
        }
    }
    return status;
}

}  // namespace linpal7::img2kiv
