// kiv2bmp: draws a KIV file as the MSX2 screen shows it, as a 24-bit bitmap
// or a PNG file, the whole frame or one field alone, optionally with its
// fidelity to the source picture.
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "formats/bitmap_writer.hpp"
#include "formats/kiv_container.hpp"
#include "formats/kiv_rules.hpp"
#include "formats/png_file.hpp"
#include "formats/screen_metrics.hpp"
#include "system/exit_status.hpp"
#include "system/file_input.hpp"
#include "system/file_output.hpp"
#include "system/option_suggestion.hpp"
#include "system/shown_name.hpp"
#include "tools/kiv2bmp/compare_source.hpp"

namespace {

using namespace linpal7;

constexpr const char* USAGE =
    "usage: kiv2bmp [-n] [--field 0|1] IN.KIV OUT.bmp|OUT.png [--compare SOURCE]\n"
    "       kiv2bmp IN.KIV --compare SOURCE\n";
// Printed after the usage line.
constexpr const char* HELP =
    "\n"
    "Draws the MSX2 screen 7 picture of a KIV file as a 512 x 424 picture, each\n"
    "line in the palette the file gives it, as the hardware shows it: a 24-bit\n"
    "Windows bitmap when OUT ends in .bmp, a PNG file when it ends in .png (in\n"
    "any case); any other name is refused. An OUT that exists is replaced only if\n"
    "it is empty or such a picture of 512 x 424: any other file, say the photo\n"
    "the KIV file was made from, is kept.\n"
    "\n"
    "Options:\n"
    "  --compare SOURCE      also print how close the screen is to the picture it\n"
    "                        was converted from: psnr, blurred psnr (a blur of 1\n"
    "                        pixel, as the eye at viewing distance mixes a\n"
    "                        dither), field psnr (each field alone, as a CRT\n"
    "                        shows it) and flicker (how far the two fields'\n"
    "                        blurred brightness differs beyond the picture's own);\n"
    "                        without OUT, only print them. SOURCE is a bitmap as\n"
    "                        linpal7 takes it, a PNG 512 pixels wide and at most\n"
    "                        424 high, or, where img2kiv is installed, any\n"
    "                        picture img2kiv reads, fitted as img2kiv fits it by\n"
    "                        default\n"
    "  --field 0|1           draw that field alone, each of its lines twice: what\n"
    "                        a CRT shows for one sixtieth of a second\n"
    "  -n, --no-clobber      never replace an OUT that exists: it is kept, and\n"
    "                        kiv2bmp says it skipped it (exit status 3)\n"
    "  -h, --help            print this text\n"
    "      --version         print the version\n"
    "\n"
    "A KIV file that breaks the format's rules is still drawn, with a warning:\n"
    "an MSX2 would show it otherwise than the preview.\n"
    "\n"
    "Exit status: 0 when the picture was drawn (or the figures printed), 1 when a\n"
    "file cannot be read or written or is not a KIV file, 2 on wrong arguments, 3\n"
    "when -n kept an OUT that was there, 128 + N when signal N (SIGINT, SIGTERM,\n"
    "SIGHUP, SIGPIPE) ends it.\n"
    "\n"
    "Examples:\n"
    "  kiv2bmp photo.KIV photo-preview.png --compare photo.bmp\n"
    "  kiv2bmp holiday.KIV --compare holiday.jpg\n";

struct Arguments {
    std::string input, output, source;
    int field = -1;  // -1: the whole frame
    bool noClobber = false;  // -n: never replace an existing OUT
};

enum class OutputFormat { bitmap, png };

// The format the output's name asks for: ".bmp" or ".png", in any case.
std::optional<OutputFormat> outputFormatOf(const std::string& path) {
    if (path.size() < 4) return std::nullopt;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (tail == ".bmp") return OutputFormat::bitmap;
    if (tail == ".png") return OutputFormat::png;
    return std::nullopt;
}

int usageError(const std::string& why) {
    std::fprintf(stderr, "kiv2bmp: %s\nTry 'kiv2bmp --help'.\n", oneLine(why).c_str());
    return EXIT_USAGE;
}


// ok when the arguments are complete; Outcome::answered after printing the
// help text or the version; Outcome::argumentsRefused with what is wrong.
Result parseArguments(int argc, char** argv, Arguments& args) {
    enum { VERSION = 256 };
    static const option LONG_OPTIONS[] = {
        {"compare", required_argument, nullptr, 'c'},
        {"field", required_argument, nullptr, 'f'},
        {"help", no_argument, nullptr, 'h'},
        {"no-clobber", no_argument, nullptr, 'n'},
        {"version", no_argument, nullptr, VERSION},
        {nullptr, 0, nullptr, 0},
    };
    // The two paths in the order given; false for a third.
    const auto addPath = [&](const char* path) {
        std::string& slot = args.input.empty() ? args.input : args.output;
        if (!slot.empty()) return false;
        slot = path;
        return true;
    };
    const auto refused = [](std::string why) {
        return Result{Outcome::argumentsRefused, 0, std::move(why)};
    };
    opterr = 0;
    // "-" first: options and the two paths may come in any order, as the
    // README always wrote them (IN OUT --compare SRC).
    for (int c; (c = getopt_long(argc, argv, "-:hn", LONG_OPTIONS, nullptr)) != -1;) {
        switch (c) {
            case 1:
                if (!addPath(optarg)) {
                    return refused(std::string("one picture at a time: '") + optarg +
                                   "' is one too many");
                }
                break;
            case 'c':
                args.source = optarg;
                break;
            case 'n':
                args.noClobber = true;
                break;
            case 'f':
                if (std::strcmp(optarg, "0") == 0 || std::strcmp(optarg, "1") == 0) {
                    args.field = optarg[0] - '0';
                } else {
                    return refused(std::string("--field: '") + optarg + "' is not one of 0, 1");
                }
                break;
            case 'h':
                std::fputs(USAGE, stdout);
                std::fputs(HELP, stdout);
                return {Outcome::answered};
            case VERSION:
                std::printf("kiv2bmp %s\n", LINPAL7_VERSION);
                return {Outcome::answered};
            case ':':
                return refused("option '" + optionName(argv[optind - 1]) + "' needs a value");
            default:
                return refused(refusedOption(argv[optind - 1], LONG_OPTIONS));
        }
    }
    // Anything after "--" is a path too.
    for (; optind < argc; ++optind) {
        if (!addPath(argv[optind])) {
            return refused(std::string("one picture at a time: '") + argv[optind] +
                           "' is one too many");
        }
    }
    if (args.input.empty()) return refused("which KIV file? Give IN.KIV and OUT.bmp");
    if (args.output.empty() && args.source.empty()) {
        return refused("where to? Give OUT.bmp or OUT.png, or --compare SOURCE");
    }
    if (!args.output.empty() && !outputFormatOf(args.output)) {
        return refused(args.output + ": which format? Give a name that ends in .bmp or .png");
    }
    return {};
}

// The bytes that tell a picture's kind and size: a PNG's signature and
// IHDR, a bitmap's file header and the size in its info header.
constexpr std::size_t PICTURE_HEAD_BYTES = 26;

std::uint32_t bigEndian(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
std::int32_t littleEndian(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::int32_t>(std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 |
                                     std::uint32_t{b[at + 2]} << 16 |
                                     std::uint32_t{b[at + 3]} << 24);
}

// Whether OUT may be replaced: nothing there (or a device, written as it
// is, or a name the write itself refuses), an empty file, or a screen's picture as kiv2bmp draws it, a PNG or a
// bitmap of 512 x 424. Any other picture is more likely the photo a KIV file
// was made from ("kiv2bmp photo.KIV photo.png") than an old drawing.
bool mayReplace(const ExistingFile& there) {
    if (there.kind == ExistingFile::unreadable) return false;
    if (there.kind != ExistingFile::regularFile || there.size == 0) return true;
    const std::vector<std::uint8_t>& b = there.start;
    if (b.size() < PICTURE_HEAD_BYTES) return false;
    static constexpr std::uint8_t PNG_START[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                                 0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    if (std::equal(std::begin(PNG_START), std::end(PNG_START), b.begin())) {
        return bigEndian(b, 16) == LINE_PIXELS && bigEndian(b, 20) == SCREEN_LINES;
    }
    const std::int32_t lines = littleEndian(b, 22);
    return b[0] == 'B' && b[1] == 'M' && littleEndian(b, 18) == static_cast<int>(LINE_PIXELS) &&
           (lines == static_cast<int>(SCREEN_LINES) || lines == -static_cast<int>(SCREEN_LINES));
}

int fail(const std::string& path, const std::string& reason) {
    std::fprintf(stderr, "kiv2bmp: %s: %s\n", shownName(path).c_str(), oneLine(reason).c_str());
    return EXIT_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
    // One output, written by this thread: its temporaries are removed by a
    // signal that ends the run.
    Temporaries temporaries(OUTPUT_TEMPORARY_SLOTS);
    EndingSignals signals(temporaries, nullptr, "kiv2bmp");
    signals.start();
    Arguments args;
    if (const Result parsed = parseArguments(argc, argv, args); !parsed.ok()) {
        return parsed.outcome == Outcome::answered ? EXIT_WRITTEN : usageError(describe(parsed));
    }

    std::vector<std::uint8_t> kiv;
    if (const Result read = readKivFile(args.input, kiv); !read.ok()) {
        return fail(args.input, describe(read));
    }

    if (!args.output.empty()) {
        for (const std::string* other : {&args.input, &args.source}) {
            if (!other->empty() && isSameFile(*other, args.output)) {
                return fail(args.output, "would write over the input " + shownName(*other));
            }
        }
    }

    if (!args.output.empty() && !args.noClobber &&
        !mayReplace(lookAtExisting(args.output, PICTURE_HEAD_BYTES))) {
        return fail(args.output, "not a 512 x 424 picture as kiv2bmp draws it: kept; to replace "
                                 "it, delete it first");
    }

    kiv2bmp::ComparisonSource source;
    if (!args.source.empty()) {
        if (const Result why = kiv2bmp::loadComparisonSource(args.source, source); !why.ok()) {
            return fail(args.source, describe(why));
        }
    }

    // Drawn all the same, as the file says; the warning tells that the
    // machine would not show this.
    if (const Result rules = checkKivRules(kiv); !rules.ok()) {
        std::fprintf(stderr,
                     "kiv2bmp: %s: warning: %s; an MSX2 would show it otherwise than this "
                     "preview\n",
                     shownName(args.input).c_str(), describe(rules).c_str());
    }

    const Screen screen = drawScreen(kiv);
    bool skipped = false;  // -n kept the OUT that was there
    if (!args.output.empty()) {
        const Screen alone = args.field < 0 ? Screen{} : fieldAlone(screen, args.field);
        const Screen& shown = args.field < 0 ? screen : alone;
        std::vector<std::uint8_t> file;
        if (outputFormatOf(args.output) == OutputFormat::png) {
            if (const Result encoded = encodePng(LINE_PIXELS, SCREEN_LINES, shown, file);
                !encoded.ok()) {
                return fail(args.output, describe(encoded));
            }
        } else {
            file = encodeBitmap(LINE_PIXELS, SCREEN_LINES, shown);
        }
        const Result written = replaceFile(
            args.output, file, {.temporaries = &temporaries, .noClobber = args.noClobber});
        if (written.outcome == Outcome::outputExists) {
            std::fprintf(stderr, "kiv2bmp: %s: skipped: already exists\n",
                         shownName(args.output).c_str());
            skipped = true;
        } else if (!written.ok()) {
            // A FIFO whose reader left: ended as SIGPIPE would end it.
            if (written == systemFailure(EPIPE)) signals.endAsSignalled(SIGPIPE);
            return fail(args.output, "cannot write: " + describe(written));
        }
    }

    if (!args.source.empty()) {
        std::fputs(figureLines(measureScreen(screen, source.picture)).c_str(), stdout);
        std::fflush(stdout);
        if (std::ferror(stdout) != 0 && errno == EPIPE) signals.endAsSignalled(SIGPIPE);
    }
    signals.finish();
    return skipped ? EXIT_SKIPPED : EXIT_WRITTEN;
}
