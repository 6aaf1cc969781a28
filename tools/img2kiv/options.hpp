// img2kiv's command line: what the user asked for, parsed by getopt_long.
//
// To add an option: a field in Options, a row in the option table of
// options.cpp (its long name, short letter, whether it takes a value and
// whether it means anything to the classic engine), a case that sets the
// field, and its line in HELP.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "conversion/conversion_options.hpp"
#include "formats/outcome.hpp"
#include "system/exit_status.hpp"
#include "tools/img2kiv/picture_source.hpp"

namespace linpal7::img2kiv {

using ::linpal7::Engine;

struct Options {
    // --engine, --dither and what else the fidelity engine takes, and the
    // picture controls (--brightness, --contrast, --gamma, --saturation)
    ConversionOptions conversion;
    ShapeOptions shape;                  // --fit, --pixel-aspect, --background, --fail-on
    std::string output;                  // -o: the file (one picture) or a folder (several)
    int jobs = 0;                        // -j: pictures converted at once; 0 for one per core
    bool quiet = false;                  // -q: no progress line
    bool preview = false;                // --preview
    bool psnr = false;                   // --psnr
    bool msxNames = false;               // --msx-names
    bool noClobber = false;              // -n: never replace an existing KIV file or preview
    std::vector<std::string> pictures;   // in the order given
};

extern const char* const USAGE;
extern const char* const HELP;

// Parses the arguments (without the program's name) into `options`: ok
// when the program should go on; Outcome::answered after printing the help
// or the version to `out`; Outcome::argumentsRefused with what is wrong.
// It may be called any number of times in one process.
Result parseOptions(const std::vector<std::string>& arguments, Options& options, std::FILE* out);

// The status to exit with at once for arguments parseOptions did not take:
// EXIT_WRITTEN after the help or the version, EXIT_USAGE after one line
// saying what is wrong and "Try 'img2kiv --help'." on `err`.
int exitStatusOf(const Result& parsed, std::FILE* err);

// A usage error: "img2kiv: WHY" and the pointer to --help on `err`; returns
// EXIT_USAGE.
int usageError(std::FILE* err, const std::string& why);

}  // namespace linpal7::img2kiv
