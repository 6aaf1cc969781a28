#include "tools/img2kiv/batch.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/classic/convert_picture.hpp"
#include "formats/file_io.hpp"
#include "formats/screen_metrics.hpp"
#include "formats/screen_model.hpp"

namespace linpal7::img2kiv {

const char* const USAGE = "usage: img2kiv [OPTIONS] IMAGE...\n";
const char* const HELP =
    "\n"
    "Converts each IMAGE (JPEG, PNG, WebP, TIFF, GIF, HEIF or Windows bitmap) into a\n"
    "KIV file for the MSX2's screen 7 (512 x 424, 16 of 512 colours on every line),\n"
    "named after it with its last extension replaced by .KIV.\n"
    "\n"
    "  --engine fidelity    the best picture the format holds (default)\n"
    "  --engine classic     linpal7's classic engine, byte for byte\n"
    "  --dither diffuse     error diffusion down the whole frame (default)\n"
    "  --dither none        every pixel in its nearest shown colour\n"
    "  --fit crop           fill the screen, cut out the middle (default)\n"
    "  --fit pad            the whole picture, black bars\n"
    "  --fit stretch        the whole picture, squeezed to the screen\n"
    "  --pixel-aspect X     width : height of a screen pixel (default 8/7; 1 square)\n"
    "  --background R,G,B   what transparent parts lie on (default 0,0,0)\n"
    "  -o PATH              the output file (one IMAGE) or an existing folder\n"
    "  -j N                 convert N pictures at once (default: one per core)\n"
    "  -q                   no progress line\n"
    "  --preview            also write NAME-preview.png: the screen, in its shape\n"
    "  --psnr               print the figures against the fitted picture, one line\n"
    "                       each: \"IMAGE: psnr N.NN dB\", blurred psnr, field psnr,\n"
    "                       flicker\n"
    "  --help               print this text\n"
    "  --version            print the version\n"
    "\n"
    "A picture already 512 pixels wide and at most 424 high is taken pixel for\n"
    "pixel. Exit status: 0 when every file was written, 1 when any failed (the\n"
    "others are still written), 2 on wrong arguments, 130 or 143 when interrupted.\n"
    "\n"
    "Examples:\n"
    "  img2kiv photo.jpg                 writes photo.KIV\n"
    "  img2kiv -o disk/ holiday/*.jpg    one KIV file each, in disk/\n";

namespace {

int usageError(std::FILE* err, const std::string& why) {
    std::fprintf(err, "img2kiv: %s\n%s", why.c_str(), USAGE);
    return EXIT_USAGE;
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "8/7", "1.25" or "1": a positive ratio.
std::optional<double> parseRatio(const std::string& text) {
    char* end = nullptr;
    const double a = std::strtod(text.c_str(), &end);
    double value = a;
    if (*end == '/') {
        const char* rest = end + 1;
        const double b = std::strtod(rest, &end);
        if (end == rest || b <= 0) return std::nullopt;
        value = a / b;
    }
    if (end == text.c_str() || *end != '\0' || !(value >= 0.25 && value <= 4.0)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::array<std::uint8_t, 3>> parseColour(const std::string& text) {
    std::array<std::uint8_t, 3> rgb{};
    const char* p = text.c_str();
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        if (end == p || v < 0 || v > 255 || *end != (i < 2 ? ',' : '\0')) return std::nullopt;
        rgb[i] = static_cast<std::uint8_t>(v);
        p = end + 1;
    }
    return rgb;
}

// Set from the signal thread, read by the workers between the steps of a
// picture.
struct Stop {
    std::atomic<int> signal{0};
    bool requested() const { return signal.load() != 0; }
};

struct Outcome {
    std::string failure;  // empty when written
    std::string psnr;     // the figures' lines to print, if asked for
    bool interrupted = false;
};

Outcome convertOne(const std::string& picture, const std::string& output, const Options& options,
                   const Stop& stop) {
    Outcome outcome;
    ScreenPicture screen;
    if (std::string why = loadScreenPicture(picture, options.shape, screen); !why.empty()) {
        outcome.failure = why;
        return outcome;
    }
    if (isSameFile(picture, output)) {
        outcome.failure = "its output " + output + " is the picture itself";
        return outcome;
    }
    if (stop.requested()) {
        outcome.interrupted = true;
        return outcome;
    }
    const InputBitmap& bitmap = screen.bitmap;
    const KivFile* container = nullptr;
    std::unique_ptr<Conversion> classic;
    std::unique_ptr<fidelity::FidelityConversion> best;
    if (options.engine == Engine::classic) {
        classic = std::make_unique<Conversion>();
        if (convertPicture(bitmap, *classic) != EngineStop::none) {
            outcome.failure = "an internal check of the classic engine failed; please report it";
            return outcome;
        }
        container = &classic->container;
    } else {
        best = std::make_unique<fidelity::FidelityConversion>();
        fidelity::convertFidelity(bitmap, {options.dither}, *best);
        container = &best->container;
    }

    std::vector<std::uint8_t> png;
    Screen shown;
    if (options.preview || options.psnr) shown = drawScreen(*container);
    if (options.preview) {
        if (std::string why = encodePreviewPng(shown, options.shape.pixelAspect, png);
            !why.empty()) {
            outcome.failure = "cannot draw the preview: " + why;
            return outcome;
        }
    }
    if (stop.requested()) {
        outcome.interrupted = true;
        return outcome;
    }
    if (const int e = replaceFile(output, *container); e != 0) {
        outcome.failure = "cannot write " + output + ": " + std::strerror(e);
        return outcome;
    }
    if (options.preview) {
        const std::string name = previewNameFor(output);
        if (const int e = replaceFile(name, png); e != 0) {
            outcome.failure = "cannot write " + name + ": " + std::strerror(e);
            return outcome;
        }
    }
    if (options.psnr) outcome.psnr = figureLines(measureScreen(shown, bitmap), picture + ": ");
    return outcome;
}

// The line on standard error while a batch runs on a terminal.
class Progress {
public:
    Progress(std::FILE* err, std::size_t total, bool shown)
        : err_(err), total_(total), shown_(shown), start_(std::chrono::steady_clock::now()) {}

    // Prints a message line (an error), then the progress line again.
    void message(const std::string& line) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (shown_) std::fputs("\r\033[K", err_);
        std::fputs(line.c_str(), err_);
        draw();
    }
    void done() {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        draw();
    }
    void end() {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (shown_ && drawn_) std::fputs("\n", err_);
    }

private:
    void draw() {
        if (!shown_) return;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
        const double left = rate > 0 ? static_cast<double>(total_ - done_) / rate : 0;
        std::fprintf(err_, "\r\033[Kimg2kiv: %zu/%zu files, %.1f files/s, %.0f s left", done_,
                     total_, rate, left);
        std::fflush(err_);
        drawn_ = true;
    }

    std::FILE* err_;
    std::size_t total_;
    bool shown_;
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::size_t done_ = 0;
    bool drawn_ = false;
};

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
        } else if (a == "-q") {
            options.quiet = true;
        } else if (a == "--preview") {
            options.preview = true;
        } else if (a == "--psnr") {
            options.psnr = true;
        } else if (!hasValue) {
            return usageError(err, "unknown option or missing value: '" + a + "'");
        } else if (a == "--engine") {
            const std::string& v = arguments[++i];
            if (v == "fidelity") {
                options.engine = Engine::fidelity;
            } else if (v == "classic") {
                options.engine = Engine::classic;
            } else {
                return usageError(err, "unknown engine '" + v + "'");
            }
        } else if (a == "--dither") {
            const std::string& v = arguments[++i];
            if (v == "diffuse") {
                options.dither = fidelity::Dither::diffuse;
            } else if (v == "none") {
                options.dither = fidelity::Dither::none;
            } else {
                return usageError(err, "unknown dithering '" + v + "'");
            }
        } else if (a == "--fit") {
            const std::string& v = arguments[++i];
            if (v == "crop") {
                options.shape.fit = Fit::crop;
            } else if (v == "pad") {
                options.shape.fit = Fit::pad;
            } else if (v == "stretch") {
                options.shape.fit = Fit::stretch;
            } else {
                return usageError(err, "unknown fit '" + v + "'");
            }
        } else if (a == "--pixel-aspect") {
            const auto ratio = parseRatio(arguments[++i]);
            if (!ratio) {
                return usageError(err, "--pixel-aspect " + arguments[i] +
                                           ": a ratio such as 8/7 or 1, from 1/4 to 4");
            }
            options.shape.pixelAspect = *ratio;
        } else if (a == "--background") {
            const auto colour = parseColour(arguments[++i]);
            if (!colour) {
                return usageError(err, "--background " + arguments[i] +
                                           ": three values 0-255 such as 255,255,255");
            }
            options.shape.background = *colour;
        } else if (a == "-j") {
            const std::string& v = arguments[++i];
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            if (end == v.c_str() || *end != '\0' || n < 1 || n > 1024) {
                return usageError(err, "-j " + v + ": a number of pictures, 1 or more");
            }
            options.jobs = static_cast<int>(n);
        } else if (a == "-o") {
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

std::string previewNameFor(const std::string& kiv) {
    std::filesystem::path name(kiv);
    name.replace_extension();
    return name.string() + "-preview.png";
}

int runImg2kiv(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err) {
    // Every thread, libvips' too, starts with SIGINT and SIGTERM blocked;
    // one thread takes them and asks the workers to stop between steps, so
    // that no file is ever left half written.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Options options;
    if (const auto status = parseOptions(arguments, options, out, err)) return *status;
    const bool intoFolder = !options.output.empty() && isFolder(options.output);
    const std::size_t total = options.pictures.size();
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int jobs =
        static_cast<int>(std::min<std::size_t>(options.jobs > 0 ? options.jobs : cores, total));
    setVipsThreads(jobs > 1 ? 1 : cores);

    Stop stop;
    std::atomic<bool> finished{false};
    std::thread signalThread([&] {
        const timespec wait{0, 50'000'000};
        while (!finished.load()) {
            const int s = sigtimedwait(&stopSignals, nullptr, &wait);
            if (s > 0) stop.signal.store(s);
        }
    });

    Progress progress(err, total, total > 1 && !options.quiet && ::isatty(::fileno(err)) != 0);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> anyFailed{false};
    std::mutex outMutex;
    // Every picture's output, worked out first: two pictures that would
    // write the same file (photo.jpg and photo.png) must not overwrite each
    // other, so the later one is refused.
    std::vector<std::string> outputs(total);
    std::vector<std::string> clashes(total);
    std::map<std::string, std::size_t> firstWith;
    for (std::size_t i = 0; i < total; ++i) {
        const std::string& picture = options.pictures[i];
        outputs[i] = options.output.empty() ? kivNameFor(picture)
                     : intoFolder           ? kivNameFor(picture, options.output)
                                            : options.output;
        const auto [at, isNew] =
            firstWith.emplace(std::filesystem::path(outputs[i]).lexically_normal().string(), i);
        if (!isNew) {
            clashes[i] = "its output " + outputs[i] + " is also " + options.pictures[at->second] +
                         "'s; give one of them another name";
        }
    }

    auto work = [&] {
        for (std::size_t i = next++; i < total && !stop.requested(); i = next++) {
            const std::string& picture = options.pictures[i];
            Outcome outcome;
            if (clashes[i].empty()) {
                outcome = convertOne(picture, outputs[i], options, stop);
            } else {
                outcome.failure = clashes[i];
            }
            if (outcome.interrupted) break;
            if (!outcome.failure.empty()) {
                anyFailed = true;
                progress.message("img2kiv: " + picture + ": " + outcome.failure + "\n");
            } else if (!outcome.psnr.empty()) {
                const std::lock_guard<std::mutex> lock(outMutex);
                std::fputs(outcome.psnr.c_str(), out);
                std::fflush(out);
            }
            progress.done();
        }
    };
    std::vector<std::thread> workers;
    for (int j = 1; j < jobs; ++j)
        workers.emplace_back(work);
    work();
    for (std::thread& t : workers)
        t.join();
    progress.end();
    finished = true;
    signalThread.join();

    if (const int s = stop.signal.load(); s != 0) return EXIT_SIGNALLED + s;
    return anyFailed ? EXIT_FAILED : EXIT_WRITTEN;
}

}  // namespace linpal7::img2kiv
