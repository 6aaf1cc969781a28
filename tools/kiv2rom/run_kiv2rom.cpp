#include "tools/kiv2rom/run_kiv2rom.hpp"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cartridge/cartridge.hpp"
#include "formats/kiv_container.hpp"
#include "formats/kiv_rules.hpp"
#include "system/exit_status.hpp"
#include "system/file_input.hpp"
#include "system/file_output.hpp"
#include "system/option_suggestion.hpp"
#include "system/shown_name.hpp"

namespace linpal7::kiv2rom {

namespace {

constexpr const char* USAGE = "usage: kiv2rom [OPTIONS] [-o OUT.rom] IN.KIV...\n";
constexpr const char* HELP =
    "\n"
    "Writes a cartridge image (ASCII16 MegaROM) that shows the KIV pictures on any\n"
    "MSX2 or later from power-on: one picture in 128 KB; several, up to 37, as a\n"
    "slideshow in the smallest of 256 KB, 512 KB, 1, 2 or 4 MB that holds them.\n"
    "On the MSX2, space or cursor right shows the next picture, cursor left the\n"
    "previous one. In openMSX (which finds the ASCII16 mapper itself):\n"
    "  openmsx -machine C-BIOS_MSX2 -cart OUT.rom\n"
    "or on a real machine from a flash cartridge that emulates ASCII16.\n"
    "\n"
    "Options:\n"
    "  -o, --output OUT.rom  the cartridge image; without it, the last argument if\n"
    "                        it ends in .rom (or, of exactly two, if it is not\n"
    "                        named .KIV and is not a KIV file: 'kiv2rom IN.KIV\n"
    "                        OUT', which replaces OUT only if it is a cartridge\n"
    "                        kiv2rom made), else the first picture's name with\n"
    "                        .rom\n"
    "      --hz 50|60        refresh rate; default: the machine's own (as its\n"
    "                        BIOS set it: 50 Hz on most European machines)\n"
    "      --seconds N       also a new picture by itself every N seconds (1-1000),\n"
    "                        counted from the start of its loading: the screen is\n"
    "                        dark while it loads, about 0.6 s of them\n"
    "  -n, --no-clobber      never replace an OUT.rom that exists: it is kept, and\n"
    "                        kiv2rom says it skipped it (exit status 3)\n"
    "  -h, --help            print this text\n"
    "      --version         print the version\n"
    "\n"
    "Every picture must keep the KIV format's rules (as img2kiv and linpal7 write\n"
    "it); one that breaks them is refused with where. Exit status: 0 when the\n"
    "cartridge was written, 1 when a file could not be read or written, 2 on wrong\n"
    "arguments, 3 when -n kept an OUT.rom that was there, 128 + N when signal N\n"
    "(SIGINT, SIGTERM, SIGHUP, SIGPIPE) ends it.\n"
    "\n"
    "Examples:\n"
    "  kiv2rom photo.KIV photo.rom\n"
    "  kiv2rom --seconds 10 -o holiday.rom beach.KIV harbour.KIV dunes.KIV\n";
// The text above names the most pictures a cartridge holds and its largest
// size in words.
static_assert(ROM_MAX_PICTURES == 37 && ROM_MAX_SIZE == std::size_t{4} << 20,
              "kiv2rom's help names the cartridge's most pictures and size");

int usageError(std::FILE* err, const std::string& why) {
    std::fprintf(err, "kiv2rom: %s\nTry 'kiv2rom --help'.\n", oneLine(why).c_str());
    return EXIT_USAGE;
}


int fail(std::FILE* err, const std::string& path, const std::string& why) {
    std::fprintf(err, "kiv2rom: %s: %s\n", shownName(path).c_str(), oneLine(why).c_str());
    return EXIT_FAILED;
}

bool endsWithNoCase(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() &&
           std::equal(tail.begin(), tail.end(), s.end() - static_cast<std::ptrdiff_t>(tail.size()),
                      [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

std::optional<int> number(const char* text, int low, int high) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || n < low || n > high) return std::nullopt;
    return static_cast<int>(n);
}

// A regular file (through links) with the KIV size and header; a device or
// FIFO named as the output is never opened to find out.
bool isKivFile(const std::string& path) {
    const ExistingFile there = lookAtExisting(path, KIV_FILE_SIZE);
    return there.kind == ExistingFile::regularFile && there.size == KIV_FILE_SIZE &&
           isKivContainer(there.start);
}

// Why what is at `path` (through links) may not be replaced by a cartridge,
// or nothing when it is not there or is a cartridge kiv2rom made. A device,
// FIFO or folder is never opened to find out.
std::string whyNotReplaced(const std::string& path) {
    const ExistingFile there = lookAtExisting(path, ROM_MAX_SIZE);
    switch (there.kind) {
        case ExistingFile::nothing:
        case ExistingFile::unreachable:  // the write says why
            return {};
        case ExistingFile::notRegularFile:
            return "not a regular file, so not written to; to write to it, name it with -o";
        case ExistingFile::regularFile:
            if (there.size == there.start.size() && isKivCartridge(there.start)) return {};
            break;
        case ExistingFile::unreadable:
            break;
    }
    return "not a cartridge made by kiv2rom, so not replaced; to replace it, name it with -o";
}

// What the command line asks for.
struct Request {
    std::vector<std::string> inputs;  // the pictures, in order, and the output among them
    std::string out;                  // -o's, or empty
    ShowOptions show;
    bool noClobber = false;  // -n: never replace an OUT.rom that exists
};

// Reads the options into request, the other arguments into its inputs.
// Returns the exit status when the run ends here: --help, --version, or an
// option refused.
std::optional<int> parseArguments(const std::vector<std::string>& arguments, Request& request,
                                  std::FILE* out, std::FILE* err) {
    enum { HZ = 256, SECONDS, VERSION };
    const option longOptions[] = {
        {"output", required_argument, nullptr, 'o'}, {"hz", required_argument, nullptr, HZ},
        {"seconds", required_argument, nullptr, SECONDS}, {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, VERSION},   {"no-clobber", no_argument, nullptr, 'n'},
        {nullptr, 0, nullptr, 0},
    };
    // getopt_long wants argv as main() has it.
    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.emplace_back("kiv2rom");
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());
    opterr = 0;
    optind = 0;  // glibc: start afresh, whatever an earlier parse left behind
    for (;;) {
        const int c = getopt_long(argc, argv.data(), ":hno:", longOptions, nullptr);
        if (c == -1) break;
        switch (c) {
            case 'h':
                std::fputs(USAGE, out);
                std::fputs(HELP, out);
                return EXIT_WRITTEN;
            case VERSION:
                std::fprintf(out, "kiv2rom %s\n", LINPAL7_VERSION);
                return EXIT_WRITTEN;
            case 'o':
                request.out = optarg;
                break;
            case 'n':
                request.noClobber = true;
                break;
            case HZ:
                if (std::strcmp(optarg, "50") == 0 || std::strcmp(optarg, "60") == 0) {
                    request.show.hz = std::atoi(optarg);
                } else {
                    return usageError(err, std::string("--hz '") + optarg + "': 50 or 60");
                }
                break;
            case SECONDS:
                if (const auto n = number(optarg, 1, MAX_SECONDS)) {
                    request.show.seconds = *n;
                } else {
                    return usageError(err, std::string("--seconds '") + optarg +
                                               "': a whole number of seconds from 1 to " +
                                               std::to_string(MAX_SECONDS));
                }
                break;
            case ':':
                return usageError(err,
                                  "option '" + optionName(argv[optind - 1]) + "' needs a value");
            default:
                return usageError(err, refusedOption(argv[optind - 1], longOptions));
        }
    }
    request.inputs.assign(argv.begin() + optind, argv.begin() + argc);
    return std::nullopt;
}

// The output, when -o does not name it: the last argument if it ends in
// .rom, or, of exactly two, if it is neither named nor made as a KIV file
// ("kiv2rom IN.KIV OUT"); otherwise the first picture's name. An output
// taken from the arguments leaves the inputs. Returns the exit status when
// the output named that way may not be replaced.
std::optional<int> chooseOutput(Request& request, std::FILE* err) {
    if (!request.out.empty()) return std::nullopt;
    std::vector<std::string>& inputs = request.inputs;
    const std::string& last = inputs.back();
    if (inputs.size() >= 2 && endsWithNoCase(last, ".rom")) {
        request.out = last;
        inputs.pop_back();
    } else if (inputs.size() == 2 && !endsWithNoCase(last, ".kiv") && !isKivFile(last)) {
        // A name of any kind is taken at its word only for a new file or
        // an old cartridge of ours: "kiv2rom IN.KIV notes.txt" is more
        // likely a slip than a wish to lose the notes, and "kiv2rom
        // IN.KIV Game" than one to lose a game's ROM.
        if (const std::string why = whyNotReplaced(last); !why.empty()) {
            return usageError(err, last + ": " + why);
        }
        request.out = last;
        inputs.pop_back();
    } else {
        request.out = std::filesystem::path(inputs.front()).replace_extension(".rom").string();
    }
    return std::nullopt;
}

// Reads every picture into kivs, in order. Returns the exit status when one
// cannot be read, breaks the rules, or is the output itself.
std::optional<int> readPictures(const Request& request,
                                std::vector<std::vector<std::uint8_t>>& kivs, std::FILE* err) {
    kivs.assign(request.inputs.size(), {});
    for (std::size_t i = 0; i < request.inputs.size(); ++i) {
        const std::string& in = request.inputs[i];
        if (const Result read = readKivFile(in, kivs[i]); !read.ok()) {
            return fail(err, in, describe(read));
        }
        // The viewer shows only what keeps the rules as the preview draws it.
        if (const Result rules = checkKivRules(kivs[i]); !rules.ok()) {
            return fail(err, in, describe(rules));
        }
        if (isSameFile(in, request.out)) {
            return fail(err, request.out, "would overwrite the KIV file it is made from");
        }
    }
    return std::nullopt;
}

}  // namespace

int runKiv2rom(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err) {
    // One output, written by this thread: its temporaries are removed by a
    // signal that ends the run.
    Temporaries temporaries(OUTPUT_TEMPORARY_SLOTS);
    EndingSignals signals(temporaries, nullptr, "kiv2rom");
    signals.start();
    Request request;
    if (const auto status = parseArguments(arguments, request, out, err)) return *status;
    if (request.inputs.empty()) {
        std::fputs(USAGE, err);
        std::fputs("Try 'kiv2rom --help'.\n", err);
        return EXIT_USAGE;
    }
    if (const auto status = chooseOutput(request, err)) return *status;
    if (request.inputs.size() > ROM_MAX_PICTURES) {
        return usageError(err, std::to_string(request.inputs.size()) +
                                   " pictures do not fit in a cartridge: " +
                                   std::to_string(ROM_MAX_PICTURES) + " fit in its " +
                                   std::to_string(ROM_MAX_SIZE >> 20) + " MB");
    }
    std::vector<std::vector<std::uint8_t>> kivs;
    if (const auto status = readPictures(request, kivs, err)) return *status;

    const std::vector<std::span<const std::uint8_t>> pictures(kivs.begin(), kivs.end());
    const Result written =
        replaceFile(request.out, buildCartridge(pictures, request.show),
                    {.temporaries = &temporaries, .noClobber = request.noClobber});
    if (written.outcome == Outcome::outputExists) {
        std::fprintf(err, "kiv2rom: %s: skipped: already exists\n", shownName(request.out).c_str());
        return EXIT_SKIPPED;
    }
    if (!written.ok()) {
        if (written == systemFailure(EPIPE)) signals.endAsSignalled(SIGPIPE);
        return fail(err, request.out, "cannot write it: " + describe(written));
    }
    signals.finish();
    return EXIT_WRITTEN;
}

}  // namespace linpal7::kiv2rom
