#include "tools/img2kiv/options.hpp"

#include <getopt.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "system/shown_name.hpp"

#include "system/option_suggestion.hpp"

namespace linpal7::img2kiv {

const char* const USAGE = "usage: img2kiv [OPTIONS] IMAGE...\n";
const char* const HELP =
    "\n"
    "Converts each IMAGE (JPEG, PNG, WebP, TIFF, GIF, HEIF or Windows bitmap) into a\n"
    "KIV file for the MSX2's screen 7 (512 x 424, 16 of 512 colours on every line),\n"
    "named after it with its last extension replaced by .KIV.\n"
    "\n"
    "Options:\n"
    "  --engine fidelity       the best picture the format holds (default)\n"
    "  --engine classic        linpal7's classic engine, byte for byte\n"
    "  --dither diffuse        error diffusion within each field (default)\n"
    "  --dither none           every pixel in its nearest shown colour\n"
    "  --dither-strength P     how much of the error diffusion passes on, 0-100 %\n"
    "                          (default 100; 0 is --dither none)\n"
    "  --effort N              time traded for quality, 0 (diffusion alone) to 4\n"
    "                          (default 2; each step about doubles the refinement)\n"
    "  --fit crop              fill the screen, cut out the middle (default)\n"
    "  --fit pad               the whole picture, bars of the --background colour\n"
    "  --fit stretch           the whole picture, squeezed to the screen\n"
    "  --crop-at WHERE         what a crop keeps: centre (default; center too),\n"
    "                          attention (what draws the eye), entropy (the most\n"
    "                          detail), or the top, bottom, left or right of the\n"
    "                          picture\n"
    "  --pixel-aspect X        width : height of a screen pixel: 8:7 (default), 8/7,\n"
    "                          1.25, or 1 for square pixels\n"
    "  --background R,G,B      what transparent parts and pad bars show (default\n"
    "                          0,0,0)\n"
    "  --brightness N          add N percent of white, -100 to 100 (default 0)\n"
    "  --contrast N            scale the distance from mid-grey by N percent, 0 to\n"
    "                          400 (default 100)\n"
    "  --gamma G               raise each value (0 to 1) to the power 1/G, 0.1 to 10:\n"
    "                          above 1 lifts the mid-tones (default 1)\n"
    "  --saturation N          scale each colour's distance from its grey by N\n"
    "                          percent, 0 (grey) to 400 (default 100)\n"
    "  -o, --output PATH       the output file (one IMAGE) or a folder: an existing\n"
    "                          one, or DIR/ (a trailing slash), made if not there\n"
    "      --msx-names         names an MSX-DOS disk takes: 8 characters, upper case\n"
    "                          (UBUNTU-M.KIV; a clash in one folder UBUNTU~2.KIV)\n"
    "  -j, --jobs N            convert N pictures at once (default: one per core)\n"
    "  -q, --quiet             no progress line, no closing \"N written\" line\n"
    "  -n, --no-clobber        never replace a KIV file or preview that exists: that\n"
    "                          picture is skipped, and said so\n"
    "      --preview           also write NAME-preview.png: the screen, in its shape\n"
    "      --psnr              print the figures against the fitted picture, one line\n"
    "                          each: \"IMAGE: psnr N.NN dB\", blurred psnr, field psnr,\n"
    "                          flicker\n"
    "      --fail-on none      convert a damaged picture as far as it can be read,\n"
    "                          and say so (by default it is refused)\n"
    "      --fail-on warning   refuse a picture on every warning that libvips fails\n"
    "                          on at its warning level\n"
    "  -h, --help              print this text\n"
    "      --version           print the version\n"
    "\n"
    "An option's value follows it (--fit pad, -j 4) or is joined to it (--fit=pad,\n"
    "-j4); short options go together (-qo out.KIV); after --, every argument is an\n"
    "IMAGE. --dither, --dither-strength and --effort are the fidelity engine's and\n"
    "are refused with --engine classic.\n"
    "\n"
    "A picture already 512 pixels wide and at most 424 high is taken pixel for\n"
    "pixel, as linpal7 takes it, unless --fit is given. No input is ever written\n"
    "over: a picture whose KIV file or preview would replace an input (through\n"
    "links too), or a file that an earlier picture writes, is refused; so is one\n"
    "whose KIV file would replace a file that is not a KIV file (by its bytes).\n"
    "\n"
    "Exit status: 0 when every file was written, 1 when any failed (the others are\n"
    "still written), 2 on wrong arguments, 3 when none failed but -n skipped some,\n"
    "128 + the signal when ended by SIGINT\n"
    "(130), SIGTERM (143), SIGHUP (129) or SIGPIPE (141): what was written stays\n"
    "whole and no temporary file is left; a second Ctrl-C ends at once.\n"
    "\n"
    "Examples:\n"
    "  img2kiv photo.jpg                 writes photo.KIV\n"
    "  img2kiv -o disk/ holiday/*.jpg    one KIV file each, in disk/\n"
    "  img2kiv --msx-names -o disk/ *.jpg\n"
    "                                    the same, under names an MSX-DOS disk\n"
    "                                    takes (UBUNTU-M.KIV)\n";

namespace {

// Options without a short letter get ids above every character.
enum OptionId : int {
    OPT_HELP = 'h',
    OPT_JOBS = 'j',
    OPT_OUTPUT = 'o',
    OPT_QUIET = 'q',
    OPT_NO_CLOBBER = 'n',
    OPT_ENGINE = 256,
    OPT_DITHER,
    OPT_FIT,
    OPT_PIXEL_ASPECT,
    OPT_BACKGROUND,
    OPT_PREVIEW,
    OPT_PSNR,
    OPT_VERSION,
    OPT_DITHER_STRENGTH,
    OPT_MSX_NAMES,
    OPT_BRIGHTNESS,
    OPT_CONTRAST,
    OPT_GAMMA,
    OPT_SATURATION,
    OPT_CROP_AT,
    OPT_FAIL_ON,
    OPT_EFFORT,
};

struct OptionRow {
    const char* name;   // the long name, without "--"
    int id;             // a short letter, or an id above 255
    bool takesValue;
    bool fidelityOnly;  // meaningless to the classic engine, so refused with it
};

constexpr OptionRow OPTION_TABLE[] = {
    {"engine", OPT_ENGINE, true, false},
    {"dither", OPT_DITHER, true, true},
    {"fit", OPT_FIT, true, false},
    {"pixel-aspect", OPT_PIXEL_ASPECT, true, false},
    {"background", OPT_BACKGROUND, true, false},
    {"output", OPT_OUTPUT, true, false},
    {"jobs", OPT_JOBS, true, false},
    {"quiet", OPT_QUIET, false, false},
    {"no-clobber", OPT_NO_CLOBBER, false, false},
    {"preview", OPT_PREVIEW, false, false},
    {"psnr", OPT_PSNR, false, false},
    {"help", OPT_HELP, false, false},
    {"version", OPT_VERSION, false, false},
    {"dither-strength", OPT_DITHER_STRENGTH, true, true},
    {"msx-names", OPT_MSX_NAMES, false, false},
    {"brightness", OPT_BRIGHTNESS, true, false},
    {"contrast", OPT_CONTRAST, true, false},
    {"gamma", OPT_GAMMA, true, false},
    {"saturation", OPT_SATURATION, true, false},
    {"crop-at", OPT_CROP_AT, true, false},
    {"fail-on", OPT_FAIL_ON, true, false},
    {"effort", OPT_EFFORT, true, true},
};
constexpr std::size_t OPTION_COUNT = std::size(OPTION_TABLE);

const OptionRow* rowOf(int id) {
    for (const OptionRow& row : OPTION_TABLE) {
        if (row.id == id) return &row;
    }
    return nullptr;
}

// The option as the user would write it: "-j" when typed short, "--jobs"
// when typed long.
std::string nameOf(const OptionRow& row, bool typedLong) {
    if (!typedLong && row.id < 256) return std::string{'-', static_cast<char>(row.id)};
    return std::string("--") + row.name;
}

// The engines, dithers, fits and crop places under the words the page's
// menus use too (conversion/conversion_options); the rest are img2kiv's.
constexpr Word<FailOn> FAIL_ON_LEVELS[] = {{"none", FailOn::none}, {"warning", FailOn::warning}};
// Other spellings taken as well, never listed: ImageMagick's users type
// "center".
constexpr Word<CropAt> CROP_PLACE_SPELLINGS[] = {{"center", CropAt::centre}};

template <class T, std::size_t N>
std::optional<T> choose(const Word<T> (&choices)[N], const char* typed) {
    for (const Word<T>& c : choices) {
        if (std::strcmp(c.word, typed) == 0) return c.value;
    }
    return std::nullopt;
}

// "8:7", "8/7", "1.25" or "1": a ratio from 1/4 to 4.
std::optional<double> parseRatio(const char* text) {
    char* end = nullptr;
    const double a = std::strtod(text, &end);
    if (end == text) return std::nullopt;
    double value = a;
    if (*end == '/' || *end == ':') {
        const char* rest = end + 1;
        const double b = std::strtod(rest, &end);
        if (end == rest || !(b > 0)) return std::nullopt;
        value = a / b;
    }
    if (*end != '\0' || !(value >= 0.25 && value <= 4.0)) return std::nullopt;
    return value;
}

// "R,G,B", each 0-255.
std::optional<std::array<std::uint8_t, 3>> parseColour(const char* text) {
    std::array<std::uint8_t, 3> rgb{};
    const char* p = text;
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        if (end == p || v < 0 || v > 255 || *end != (i < 2 ? ',' : '\0')) return std::nullopt;
        rgb[i] = static_cast<std::uint8_t>(v);
        p = end + 1;
    }
    return rgb;
}

// A number in `range`, which is checked there (conversion/conversion_options)
// and nowhere else.
std::optional<double> parseNumber(const char* text, const NumberRange& range) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !range.holds(v)) return std::nullopt;
    return v;
}

// A picture control's option and the range its value takes.
struct ControlRange {
    int id;
    const NumberRange& range;
};
constexpr ControlRange CONTROL_RANGES[] = {
    {OPT_BRIGHTNESS, BRIGHTNESS_RANGE},
    {OPT_CONTRAST, CONTRAST_RANGE},
    {OPT_GAMMA, GAMMA_RANGE},
    {OPT_SATURATION, SATURATION_RANGE},
};

constexpr long MAX_JOBS = 1024;

std::optional<int> parseJobs(const char* text) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < 1 || n > MAX_JOBS) return std::nullopt;
    return static_cast<int>(n);
}

std::optional<int> parsePercent(const char* text) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end == text) return std::nullopt;
    if (*end == '%') ++end;  // "50%" as well as "50"
    if (*end != '\0' || !DITHER_STRENGTH_RANGE.holds(double(n))) return std::nullopt;
    return static_cast<int>(n);
}

std::string wrongValue(const std::string& option, const char* typed, const std::string& valid) {
    return option + ": '" + typed + "' is " + valid;
}
std::string wrongValue(const std::string& option, const char* typed, const NumberRange& range) {
    return wrongValue(option, typed, std::string("not ") + range.what);
}

// What getopt_long refused (':' a missing value, '?' anything else), with
// `typed` the last word it read.
std::string whatIsWrong(int c, const char* typed, const option* longOptions) {
    const bool typedLong = std::strncmp(typed, "--", 2) == 0;
    const OptionRow* row = optopt != 0 ? rowOf(optopt) : nullptr;
    if (c == ':' && row != nullptr) return "option '" + nameOf(*row, typedLong) + "' needs a value";
    // A known option refused: only a long one given a value it does not take.
    if (row != nullptr) return "option '--" + std::string(row->name) + "' takes no value";
    if (optopt != 0) return std::string("unknown option '-") + static_cast<char>(optopt) + "'";
    const std::string name(typed, std::strcspn(typed, "="));
    // getopt_long takes any unambiguous start of a long name; a start that
    // fits several is refused the same way as an unknown one.
    std::string fits;
    int count = 0;
    for (const OptionRow& r : OPTION_TABLE) {
        if (typedLong && std::strncmp(r.name, name.c_str() + 2, name.size() - 2) == 0) {
            fits += std::string(count++ == 0 ? "" : ", ") + "--" + r.name;
        }
    }
    if (count > 1) return "option '" + name + "' is ambiguous: " + fits;
    if (typedLong) return unknownLongOption(name, longOptions);
    return "unknown option '" + name + "'";
}

// getopt_long's tables, made from OPTION_TABLE.
struct GetoptTables {
    option longOptions[OPTION_COUNT + 1] = {};
    std::string shortOptions = "-:";  // pictures in order among the options; ':' for a missing value
};

GetoptTables getoptTables() {
    GetoptTables tables;
    for (std::size_t i = 0; i < OPTION_COUNT; ++i) {
        const OptionRow& row = OPTION_TABLE[i];
        tables.longOptions[i] = {row.name, row.takesValue ? required_argument : no_argument,
                                 nullptr, row.id};
        if (row.id < 256) {
            tables.shortOptions += static_cast<char>(row.id);
            if (row.takesValue) tables.shortOptions += ':';
        }
    }
    return tables;
}

// The arguments as main() has them, which getopt_long wants: the program's
// name first, then every argument, then a null.
struct MainArguments {
    explicit MainArguments(const std::vector<std::string>& arguments) {
        words.reserve(arguments.size() + 1);
        words.emplace_back("img2kiv");
        words.insert(words.end(), arguments.begin(), arguments.end());
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }

    std::vector<std::string> words;
    std::vector<char*> argv;
};

// Arguments that cannot be carried out, and why.
Result refused(std::string why) {
    return {Outcome::argumentsRefused, 0, std::move(why)};
}

// An option that names one of a few words: `value` as typed after `name`.
// Outcome::argumentsRefused when the word is none of them.
Result takeWord(int id, const std::string& name, const char* value, Options& options) {
    const auto refuse = [&](const std::string& words) {
        return refused(wrongValue(name, value, "not one of " + words));
    };
    switch (id) {
        case OPT_ENGINE: {
            const auto engine = choose(ENGINE_WORDS, value);
            if (!engine) return refuse(wordsOf(ENGINE_WORDS));
            options.conversion.engine = *engine;
            break;
        }
        case OPT_DITHER: {
            const auto dither = choose(DITHER_WORDS, value);
            if (!dither) return refuse(wordsOf(DITHER_WORDS));
            options.conversion.fidelity.dither = *dither;
            break;
        }
        case OPT_FIT: {
            const auto fit = choose(FIT_WORDS, value);
            if (!fit) return refuse(wordsOf(FIT_WORDS));
            options.shape.fit = *fit;
            options.shape.fitGiven = true;
            break;
        }
        case OPT_CROP_AT: {
            auto place = choose(CROP_PLACE_WORDS, value);
            if (!place) place = choose(CROP_PLACE_SPELLINGS, value);
            if (!place) return refuse(wordsOf(CROP_PLACE_WORDS));
            options.shape.cropAt = *place;
            break;
        }
        case OPT_FAIL_ON: {
            const auto level = choose(FAIL_ON_LEVELS, value);
            if (!level) return refuse(wordsOf(FAIL_ON_LEVELS));
            options.shape.failOn = *level;
            break;
        }
    }
    return {};
}

// An option whose value is a number, a ratio or a colour: `value` as typed
// after `name`. Outcome::argumentsRefused when it is not one or is out of
// its range.
Result takeNumber(int id, const std::string& name, const char* value, Options& options) {
    switch (id) {
        case OPT_PIXEL_ASPECT: {
            const auto ratio = parseRatio(value);
            if (!ratio) {
                return refused(wrongValue(name, value,
                                          "not a ratio such as 8:7, 8/7, 1.25 or 1, "
                                          "from 1/4 to 4"));
            }
            options.shape.pixelAspect = *ratio;
            break;
        }
        case OPT_BACKGROUND: {
            const auto colour = parseColour(value);
            if (!colour) {
                return refused(
                    wrongValue(name, value, "not three values 0-255 such as 255,255,255"));
            }
            options.shape.background = *colour;
            break;
        }
        case OPT_DITHER_STRENGTH: {
            const auto percent = parsePercent(value);
            if (!percent) return refused(wrongValue(name, value, DITHER_STRENGTH_RANGE));
            options.conversion.fidelity.ditherStrength = *percent;
            break;
        }
        case OPT_EFFORT: {
            char* end = nullptr;
            const long effort = std::strtol(value, &end, 10);
            if (end == value || *end != '\0' || !EFFORT_RANGE.holds(double(effort))) {
                return refused(wrongValue(name, value, EFFORT_RANGE));
            }
            options.conversion.fidelity.effort = static_cast<int>(effort);
            break;
        }
        case OPT_BRIGHTNESS:
        case OPT_CONTRAST:
        case OPT_GAMMA:
        case OPT_SATURATION: {
            const ControlRange& range =
                *std::find_if(std::begin(CONTROL_RANGES), std::end(CONTROL_RANGES),
                              [&](const ControlRange& r) { return r.id == id; });
            const auto number = parseNumber(value, range.range);
            if (!number) return refused(wrongValue(name, value, range.range));
            PictureControls& controls = options.conversion.controls;
            (id == OPT_BRIGHTNESS ? controls.brightness
             : id == OPT_CONTRAST ? controls.contrast
             : id == OPT_GAMMA    ? controls.gamma
                                  : controls.saturation) = *number;
            break;
        }
        case OPT_JOBS: {
            const auto jobs = parseJobs(value);
            if (!jobs) {
                return refused(wrongValue(
                    name, value, "not a number of pictures from 1 to " + std::to_string(MAX_JOBS)));
            }
            options.jobs = *jobs;
            break;
        }
    }
    return {};
}

// One option that getopt_long took, typed as `name`, with its value if it
// takes one. Not ok when the run ends here: Outcome::answered for --help
// and --version, Outcome::argumentsRefused for a value refused.
Result takeOption(int id, const std::string& name, const char* value, Options& options,
                  std::FILE* out) {
    switch (id) {
        case OPT_HELP:
            std::fputs(USAGE, out);
            std::fputs(HELP, out);
            return {Outcome::answered};
        case OPT_VERSION:
            std::fprintf(out, "img2kiv %s\n", LINPAL7_VERSION);
            return {Outcome::answered};
        case OPT_NO_CLOBBER:
            options.noClobber = true;
            break;
        case OPT_QUIET:
            options.quiet = true;
            break;
        case OPT_PREVIEW:
            options.preview = true;
            break;
        case OPT_PSNR:
            options.psnr = true;
            break;
        case OPT_MSX_NAMES:
            options.msxNames = true;
            break;
        case OPT_OUTPUT:
            options.output = value;
            break;
        case OPT_ENGINE:
        case OPT_DITHER:
        case OPT_FIT:
        case OPT_CROP_AT:
        case OPT_FAIL_ON:
            return takeWord(id, name, value, options);
        default:
            return takeNumber(id, name, value, options);
    }
    return {};
}

// The options that each make sense but not together, once all are read;
// fidelityOnlyGiven as typed, in order: Outcome::argumentsRefused for a run
// that ends here.
Result refuseCombinations(const Options& options, const std::vector<std::string>& fidelityOnlyGiven,
                          bool cropAtGiven) {
    if (options.conversion.engine == Engine::classic && !fidelityOnlyGiven.empty()) {
        return refused(fidelityOnlyGiven.front() +
                       " is the fidelity engine's; the classic engine (linpal7's, "
                       "byte for byte) does not take it");
    }
    if (cropAtGiven && options.shape.fit != Fit::crop) {
        return refused(std::string("--crop-at picks what a crop keeps; --fit ") +
                       (options.shape.fit == Fit::pad ? "pad" : "stretch") +
                       " keeps the whole picture");
    }
    if (options.pictures.empty()) return refused("no pictures given");
    return {};
}

}  // namespace

int usageError(std::FILE* err, const std::string& why) {
    std::fprintf(err, "img2kiv: %s\nTry 'img2kiv --help'.\n", oneLine(why).c_str());
    return EXIT_USAGE;
}

int exitStatusOf(const Result& parsed, std::FILE* err) {
    return parsed.outcome == Outcome::answered ? EXIT_WRITTEN : usageError(err, describe(parsed));
}

Result parseOptions(const std::vector<std::string>& arguments, Options& options, std::FILE* out) {
    const GetoptTables tables = getoptTables();
    MainArguments args(arguments);
    std::vector<std::string> fidelityOnlyGiven;
    bool cropAtGiven = false;
    opterr = 0;
    optind = 0;  // glibc: start afresh, whatever an earlier parse left behind
    for (;;) {
        int longIndex = -1;
        const int c = getopt_long(args.argc(), args.argv.data(), tables.shortOptions.c_str(),
                                  tables.longOptions, &longIndex);
        if (c == -1) break;
        if (c == 1) {
            options.pictures.emplace_back(optarg);
            continue;
        }
        if (c == ':' || c == '?') {
            return refused(whatIsWrong(c, args.argv[optind - 1], tables.longOptions));
        }
        const OptionRow& row = *rowOf(c);
        const std::string name = nameOf(row, longIndex >= 0);
        if (row.fidelityOnly) fidelityOnlyGiven.push_back(name);
        if (Result taken = takeOption(c, name, optarg, options, out); !taken.ok()) return taken;
        if (c == OPT_CROP_AT) cropAtGiven = true;
    }
    // After "--", everything is a picture.
    for (; optind < args.argc(); ++optind)
        options.pictures.emplace_back(args.argv[optind]);
    return refuseCombinations(options, fidelityOnlyGiven, cropAtGiven);
}

}  // namespace linpal7::img2kiv
