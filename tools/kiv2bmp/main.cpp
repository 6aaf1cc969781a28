// kiv2bmp: draws a KIV file as the MSX2 screen shows it, as a 24-bit bitmap,
// optionally with its fidelity to the source picture.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "formats/bitmap_writer.hpp"
#include "formats/file_io.hpp"
#include "formats/kiv_container.hpp"
#include "formats/screen_metrics.hpp"
#include "formats/exit_status.hpp"

namespace {

using namespace linpal7;


constexpr const char* USAGE = "usage: kiv2bmp IN.KIV OUT.bmp [--compare SOURCE.bmp]\n";
// Printed after the usage line.
constexpr const char* HELP =
    "\n"
    "Draws the MSX2 screen 7 picture of a KIV file as a 512 x 424 24-bit bitmap,\n"
    "each line in the palette the file gives it, as the hardware shows it.\n"
    "\n"
    "  --compare SOURCE.bmp  also print how close the screen is to the picture it\n"
    "                        was converted from: psnr, blurred psnr (a blur of 1\n"
    "                        pixel, as the eye at viewing distance mixes a\n"
    "                        dither), field psnr (each field alone, as a CRT\n"
    "                        shows it) and flicker (how far the two fields'\n"
    "                        blurred brightness differs beyond the picture's own)\n"
    "  --help                print this text\n"
    "  --version             print the version\n";

struct Arguments {
    std::string input, output, source;
};

// Nothing when the arguments are complete; otherwise the status to exit with
// at once, after the help text (0) or the usage line (EXIT_USAGE).
std::optional<int> parseArguments(int argc, char** argv, Arguments& args) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--version") {
            std::printf("kiv2bmp %s\n", LINPAL7_VERSION);
            return EXIT_WRITTEN;
        }
        if (a == "--help") {
            std::fputs(USAGE, stdout);
            std::fputs(HELP, stdout);
            return EXIT_WRITTEN;
        }
        if (a == "--compare" && i + 1 < argc && args.source.empty()) {
            args.source = argv[++i];
        } else if (a.starts_with("--") || positional.size() == 2) {
            std::fputs(USAGE, stderr);
            return EXIT_USAGE;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) {
        std::fputs(USAGE, stderr);
        return EXIT_USAGE;
    }
    args.input = positional[0];
    args.output = positional[1];
    return std::nullopt;
}

// The temporary file under way: a signal that ends the run removes it. Global
// because a signal handler reaches nothing else.
Temporaries temporaries;
void endOnSignal(int number) {
    endAfterSignal(temporaries, number);
}

int fail(const std::string& message) {
    std::fprintf(stderr, "kiv2bmp: %s\n", message.c_str());
    return EXIT_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
    catchEndingSignals(endOnSignal);
    Arguments args;
    if (const auto status = parseArguments(argc, argv, args)) return *status;

    std::vector<std::uint8_t> kiv;
    std::string reason;
    switch (readKivFile(args.input, kiv, reason)) {
        case KivRead::ok:
            break;
        case KivRead::cannotRead:
            return fail("cannot read " + args.input + ": " + reason);
        case KivRead::notKiv:
            return fail(args.input + " is not a KIV file");
    }

    for (const std::string* other : {&args.input, &args.source}) {
        if (!other->empty() && isSameFile(*other, args.output)) {
            return fail(args.output + " would overwrite " + *other);
        }
    }

    const Screen screen = drawScreen(kiv);

    RowStorage sourceRows;
    InputBitmap source;
    if (!args.source.empty()) {
        int error = 0;
        if (const BitmapCheck check = loadBitmap(args.source, sourceRows, source, error);
            check != BitmapCheck::ok) {
            return fail(args.source + ": " + describeBitmapProblem(check, source.header, error));
        }
    }

    const auto bitmap = encodeBitmap(LINE_PIXELS, SCREEN_LINES, screen);
    if (const int error = replaceFile(args.output, bitmap, temporaries); error != 0) {
        return fail(args.output + ": cannot write it: " + describeWriteError(error));
    }

    if (!args.source.empty()) {
        std::fputs(figureLines(measureScreen(screen, source)).c_str(), stdout);
    }
    return EXIT_WRITTEN;
}
