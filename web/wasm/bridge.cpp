// What the page's worker calls in WebAssembly: one session holds a fitted
// picture and everything made from it (the KIV file, the screen it shows,
// the figures, the cartridge), so an option change converts again without
// fitting again. The page owns the session; nothing here is global.
//
// The worker asks placePicture() where the picture goes (the one fit that
// img2kiv follows too), then hands the window of the picture it keeps in
// strips of its own pixels (red, green, blue, alpha laid on black, as the
// browser decoded them): shrinkStrip() box-shrinks each as libjpeg's
// shrink on decode and vips_reduce's box shrink do for img2kiv, and
// resampleWindow() resamples the rest with libvips' kernels, rounding as
// libvips rounds, into the fitted picture (512 pixels a line, top line
// first). A picture taken as it is, and a window the worker has the
// browser shrink (a large one), are drawn into pictureBuffer() instead.
// Then it calls
// convertFittedPicture() with the options,
// which converts through conversion/picture_conversion as img2kiv does
// (the picture controls applied there, on the fitted picture); a failure
// comes in failure()'s words, the project's own. The screen is shown
// first: measureFigures() works out the figures afterwards, and
// slideshow() makes the cartridge of one or several KIV files the page
// holds. optionWords() hands the page the words and numbers it passes in.
//
// Built with -pthread (bridge-threads.js, for a page that is cross-origin
// isolated), a session's fidelity engine shares its work with a pool of
// threads, as img2kiv's does; the bytes are the same on any number.
#include <emscripten/emscripten.h>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cartridge/cartridge.hpp"
#include "conversion/conversion_options.hpp"
#include "conversion/picture_conversion.hpp"
#include "engine/fidelity/fidelity_picture.hpp"
#include "engine/fidelity/worker_pool.hpp"
#include "formats/picture_fit.hpp"
#include "formats/screen_model.hpp"

namespace {

using namespace linpal7;

constexpr std::size_t RGBA = 4;

// What fitNumbers() holds, in this order (FIT_NUMBER_WORDS names them for
// the page).
enum FitNumber {
    FIT_LINES,
    FIT_AS_IT_IS,  // 1 when every pixel is taken as it is
    FIT_ENLARGES,  // 1 when the window is enlarged on either axis
    FIT_SOURCE_X,  // the window, in the picture's own pixels
    FIT_SOURCE_Y,
    FIT_SOURCE_WIDTH,
    FIT_SOURCE_HEIGHT,
    FIT_TARGET_X,  // where it lands on the screen
    FIT_TARGET_Y,
    FIT_TARGET_WIDTH,
    FIT_TARGET_HEIGHT,
    FIT_STRIP_X,  // the window's whole pixels, as the worker hands them in strips
    FIT_STRIP_Y,
    FIT_STRIP_WIDTH,
    FIT_STRIP_HEIGHT,
    FIT_STRIP_LINES,  // a strip's lines: whole boxes of the first shrink
    FIT_NUMBERS
};
constexpr const char* FIT_NUMBER_WORDS[FIT_NUMBERS] = {
    "lines",        "asItIs",     "enlarges",    "sourceX",     "sourceY",      "sourceWidth",
    "sourceHeight", "targetX",    "targetY",     "targetWidth", "targetHeight", "stripX",
    "stripY",       "stripWidth", "stripHeight", "stripLines"};

// Pixels of one strip of the window the worker hands in (16 MB of them).
constexpr std::int64_t STRIP_PIXELS = std::int64_t{1} << 22;
// The largest window kept after the box shrink: the box leaves less than
// four times the screen on an axis it shrinks; more is a stretch of a
// sliver, which the browser's canvas draws.
constexpr int MAX_WINDOW_WIDTH = LINE_PIXELS * 8;
constexpr int MAX_WINDOW_HEIGHT = SCREEN_LINES * 8;

// How the window's own pixels become the fitted picture.
struct Resample {
    int x = 0, y = 0, width = 0, height = 0;  // the window, in the picture's whole pixels
    int boxX = 1, boxY = 1;                   // the box shrink, pixels and lines a box
    int windowWidth = 0, windowHeight = 0;    // the window after it
    double scaleX = 1, scaleY = 1;            // then the resampling's scale
    FitRect target;
    int lines = 0;
};

// The window as it reaches WebAssembly, in strips of its own pixels, and
// how it is brought onto the screen as libvips brings it for img2kiv: a
// box shrink by whole factors first (a JPEG's shrink on decode, where
// libjpeg's DCT scaling is a clean low-pass that the box's average of
// each block stands for; then, on an axis shrunk by 4 or more,
// vips_reduce's own box shrink at img2kiv's gap of 2), then one
// resampling to the target.
Resample planResample(const PictureFit& f, std::int64_t w, std::int64_t h) {
    Resample r;
    const PictureWindow source = f.pictureWindow(w, h);
    const auto whole = [](double at, std::int64_t side) {
        return int(std::clamp(double(std::llround(at)), 0.0, double(side)));
    };
    r.x = whole(source.x, w);
    r.y = whole(source.y, h);
    r.width = std::max(1, whole(source.x + source.width, w) - r.x);
    r.height = std::max(1, whole(source.y + source.height, h) - r.y);
    const int shrink = std::max(1, f.jpegShrink);
    const int decodedWidth = shrink > 1 ? f.window.width : r.width;
    const int decodedHeight = shrink > 1 ? f.window.height : r.height;
    // vips_reduceh and vips_reducev box-shrink by floor(in / out / gap)
    // before their kernel (vips_shrink, the last box cut by the edge).
    const auto gapBox = [](int in, int out) {
        return out < in ? std::max(1, int(std::floor(double(in) / out / 2.0))) : 1;
    };
    const int gx = gapBox(decodedWidth, f.target.width),
              gy = gapBox(decodedHeight, f.target.height);
    r.boxX = shrink * gx;
    r.boxY = shrink * gy;
    r.windowWidth = (r.width + r.boxX - 1) / r.boxX;
    r.windowHeight = (r.height + r.boxY - 1) / r.boxY;
    r.scaleX = double(f.target.width) * gx / decodedWidth;
    r.scaleY = double(f.target.height) * gy / decodedHeight;
    r.target = f.target;
    r.lines = f.lines;
    return r;
}

// The option's value for the number the page passes in: the index of its
// word in the table (optionWords() lists them in that order); nothing for
// a number past the table.
template <class T, std::size_t N>
std::optional<T> valueAt(const Word<T> (&words)[N], int index) {
    if (index < 0 || std::size_t(index) >= N) return std::nullopt;
    return words[index].value;
}

// {"word": index, ...}
template <class T, std::size_t N>
std::string indexOf(const Word<T> (&words)[N]) {
    std::string text = "{";
    for (std::size_t i = 0; i < N; ++i) {
        text += (i > 0 ? ", \"" : "\"") + std::string(words[i].word) + "\": " + std::to_string(i);
    }
    return text + "}";
}

struct Session {
    explicit Session(int threads) : pool(threads) {}
    // The fidelity engine's work areas, kept from one conversion to the
    // next, and its threads (none but the caller's in a module without
    // threads).
    std::unique_ptr<fidelity::FidelityConversion> fidelity =
        std::make_unique<fidelity::FidelityConversion>();
    fidelity::WorkerPool pool;
    double fit[FIT_NUMBERS] = {};
    std::string fitRefusal;
    Resample resample;
    std::vector<std::uint8_t> strip;   // a strip of the window's own pixels
    std::vector<std::uint8_t> window;  // the window box-shrunk, to be resampled
    std::vector<std::uint8_t> rgba;    // the fitted picture
    std::vector<std::uint8_t> rows;    // the same in blue, green, red
    InputBitmap bitmap;
    KivFile kiv{};
    Screen screen;
    std::vector<std::uint8_t> screenRgba =
        std::vector<std::uint8_t>(std::size_t{LINE_PIXELS} * SCREEN_LINES * RGBA);
    // The picture the converter aimed at (fitted, the controls applied),
    // shown beside the screen; black below its lines.
    std::vector<std::uint8_t> pictureRgba =
        std::vector<std::uint8_t>(std::size_t{LINE_PIXELS} * SCREEN_LINES * RGBA);
    std::vector<std::uint8_t> kivs;  // KIV files one after the other, for slideshow()
    std::vector<std::uint8_t> cartridge;
    std::string figures;
    std::string failure;
};

void toScreenRgba(const Screen& screen, std::vector<std::uint8_t>& out) {
    for (std::size_t p = 0, q = 0; p + 2 < screen.size(); p += 3, q += RGBA) {
        out[q] = screen[p + 2];
        out[q + 1] = screen[p + 1];
        out[q + 2] = screen[p];
        out[q + 3] = 255;
    }
}

}  // namespace

extern "C" {

// A session converting on `threads` threads in all, the worker's own
// among them: as many as the module was started with (createBridge's
// `threads`), or fewer. A module without threads takes 1 whatever it is
// asked.
EMSCRIPTEN_KEEPALIVE Session* createSession(int threads) {
#ifndef __EMSCRIPTEN_PTHREADS__
    threads = 1;
#endif
    return new Session(std::max(threads, 1));
}

// How many threads a session converts on.
EMSCRIPTEN_KEEPALIVE int sessionThreads(Session* session) {
    return session->pool.threads();
}

// Converts a made-up picture of the whole screen (colours in gradients,
// with grain) with img2kiv's defaults and forgets it: the browser compiles
// a module's functions at their best only once they have run a while, so
// without this the first photo would be converted by code that is not yet
// at its best (chromium's first conversion of a 12-megapixel photo took
// 90 to 95 ms on 15 threads, the next ones about 60). The worker calls it
// once, before it says the module has started.
EMSCRIPTEN_KEEPALIVE void warmUp(Session* session) {
    Session& s = *session;
    std::vector<std::uint8_t> rows(std::size_t{SCREEN_LINES} * BITMAP_ROW_BYTES);
    std::uint32_t grain = 1;
    for (std::size_t y = 0, p = 0; y < SCREEN_LINES; ++y) {
        for (std::size_t x = 0; x < LINE_PIXELS; ++x, p += 3) {
            grain = grain * 1664525u + 1013904223u;  // a plain LCG: the same picture every time
            const int noise = static_cast<int>(grain >> 28) - 8;
            const int levels[3] = {static_cast<int>((x + y) % 256), static_cast<int>(y * 255 / SCREEN_LINES),
                                   static_cast<int>(x / 2)};
            for (std::size_t c = 0; c < 3; ++c)
                rows[p + c] = static_cast<std::uint8_t>(std::clamp(levels[c] + noise, 0, 255));
        }
    }
    InputBitmap bitmap;
    bitmap.header.lines = SCREEN_LINES;
    bitmap.header.topDown = true;
    bitmap.rows = rows;
    KivFile kiv{};
    (void)convertScreenPicture(rows, bitmap, ConversionOptions{}, kiv, {s.fidelity.get(), &s.pool});
}

// The words and numbers the page passes in, as one JSON object: for each
// of "pictureKinds", "fits", "cropPlaces", "engines" and "dithers", {word:
// the number to pass}, the words img2kiv's options take; and "fitNumbers",
// the names of what fitNumbers() holds, in its order. The page's menus name
// their choices by these words and take every number from here.
EMSCRIPTEN_KEEPALIVE const char* optionWords() {
    static const std::string words = [] {
        std::string names = "[";
        for (int i = 0; i < FIT_NUMBERS; ++i) {
            names += (i > 0 ? ", \"" : "\"") + std::string(FIT_NUMBER_WORDS[i]) + "\"";
        }
        return "{\"pictureKinds\": " + indexOf(PICTURE_KIND_WORDS) +
               ", \"fits\": " + indexOf(FIT_WORDS) +
               ", \"cropPlaces\": " + indexOf(CROP_PLACE_WORDS) +
               ", \"engines\": " + indexOf(ENGINE_WORDS) +
               ", \"dithers\": " + indexOf(DITHER_WORDS) + ", \"fitNumbers\": " + names + "]}";
    }();
    return words.c_str();
}

// Where a picture of width x height (upright) lands: `kind`, `fit` and
// `cropAt` numbers from optionWords() (a JPEG's and a WebP's windows fall
// where libjpeg's and libwebp's shrunk decodes put them for img2kiv);
// `fitGiven` as img2kiv's --fit. Returns 0, or 1 when the picture is
// refused (fitRefusal() says why); the numbers in fitNumbers().
EMSCRIPTEN_KEEPALIVE int placePicture(Session* session, double width, double height, int kind,
                                      int fit, int fitGiven, int cropAt) {
    Session& s = *session;
    const auto pictureKind = valueAt(PICTURE_KIND_WORDS, kind);
    const auto fitWord = valueAt(FIT_WORDS, fit);
    const auto place = valueAt(CROP_PLACE_WORDS, cropAt);
    if (!pictureKind || !fitWord || !place) {
        s.fitRefusal = "the page asked for a fit it does not know; please report it";
        return 1;
    }
    const FitOptions options{*fitWord, fitGiven != 0, *place};
    const auto w = std::int64_t(width), h = std::int64_t(height);
    const PictureFit f = linpal7::fitPicture(w, h, *pictureKind, options);
    s.fitRefusal = f.refusal.ok() ? std::string() : describe(f.refusal);
    if (f.refusal.outcome == Outcome::pictureTooThin) s.fitRefusal += "; try the pad fit";
    if (!f.refusal.ok()) return 1;
    const PictureWindow source = f.pictureWindow(w, h);
    s.resample = planResample(f, w, h);
    const Resample& r = s.resample;
    const std::int64_t stripBoxes =
        std::max<std::int64_t>(1, STRIP_PIXELS / (std::int64_t{r.width} * r.boxY));
    const double numbers[FIT_NUMBERS] = {
        double(f.lines), f.asItIs ? 1.0 : 0.0, r.scaleX > 1 || r.scaleY > 1 ? 1.0 : 0.0,
        source.x, source.y, source.width, source.height,
        double(f.target.x), double(f.target.y), double(f.target.width), double(f.target.height),
        double(r.x), double(r.y), double(r.width), double(r.height),
        double(std::min<std::int64_t>(stripBoxes * r.boxY, r.height))};
    std::copy(std::begin(numbers), std::end(numbers), s.fit);
    return 0;
}
EMSCRIPTEN_KEEPALIVE const double* fitNumbers(Session* session) {
    return session->fit;
}
EMSCRIPTEN_KEEPALIVE const char* fitRefusal(Session* session) {
    return session->fitRefusal.c_str();
}

// Room for the window after its box shrink, for the picture placePicture()
// placed last: 1, or 0 when it is larger than the module takes (the
// browser's canvas then fits the picture).
EMSCRIPTEN_KEEPALIVE int windowBuffer(Session* session) {
    Session& s = *session;
    const Resample& r = s.resample;
    if (r.windowWidth < 1 || r.windowHeight < 1 || r.windowWidth > MAX_WINDOW_WIDTH ||
        r.windowHeight > MAX_WINDOW_HEIGHT) {
        return 0;
    }
    s.window.assign(std::size_t(r.windowWidth) * r.windowHeight * RGBA, 0);
    return 1;
}

// Room for `lines` lines of the window's own pixels (red, green, blue,
// alpha laid on black), the strip that comes next.
EMSCRIPTEN_KEEPALIVE std::uint8_t* stripBuffer(Session* session, int lines) {
    Session& s = *session;
    if (s.window.empty() || lines < 1 || lines > s.resample.height) return nullptr;
    s.strip.resize(std::size_t(s.resample.width) * std::size_t(lines) * RGBA);
    return s.strip.data();
}

// The strip in stripBuffer(), its first line `top` lines into the window
// (a whole number of boxes down), box-shrunk into the window: each box's
// average, rounded to the nearest, as vips_shrink gives it (a box cut by
// the window's edge the average of the pixels it has). Written out rather
// than through stb_image_resize's box filter, which takes five times as
// long in floating point (55 ms against 11 ms for a 12-megapixel picture,
// natively): a 12-megapixel picture is fitted on every conversion of it.
// Returns 1, or 0 when the numbers do not fit.
EMSCRIPTEN_KEEPALIVE int shrinkStrip(Session* session, int top, int lines) {
    Session& s = *session;
    const Resample& r = s.resample;
    if (s.window.empty() || top < 0 || lines < 1 || top % r.boxY != 0 || top + lines > r.height ||
        s.strip.size() != std::size_t(r.width) * std::size_t(lines) * RGBA) {
        return 0;
    }
    const std::size_t in = std::size_t(r.width) * RGBA, out = std::size_t(r.windowWidth) * RGBA;
    std::uint8_t* into = s.window.data() + std::size_t(top / r.boxY) * out;
    if (r.boxX == 1 && r.boxY == 1) {
        std::copy(s.strip.begin(), s.strip.end(), into);
        return 1;
    }
    std::vector<std::uint32_t> sums(out);
    for (int y = 0; y < lines; y += r.boxY, into += out) {
        const int down = std::min(r.boxY, lines - y);
        std::fill(sums.begin(), sums.end(), 0u);
        for (int row = 0; row < down; ++row) {
            const std::uint8_t* from = s.strip.data() + std::size_t(y + row) * in;
            for (std::size_t x = 0, box = 0; x < in; box += RGBA) {
                const std::size_t end = std::min(in, x + std::size_t(r.boxX) * RGBA);
                for (; x < end; x += RGBA) {
                    for (std::size_t c = 0; c < RGBA; ++c) sums[box + c] += from[x + c];
                }
            }
        }
        for (int bx = 0; bx < r.windowWidth; ++bx) {
            const std::uint32_t n =
                std::uint32_t(down) * std::uint32_t(std::min(r.boxX, r.width - bx * r.boxX));
            for (std::size_t c = 0; c < RGBA; ++c) {
                const std::size_t at = std::size_t(bx) * RGBA + c;
                into[at] = std::uint8_t((sums[at] + n / 2) / n);
            }
        }
    }
    return 1;
}

// The window, box-shrunk, resampled onto the fitted picture at the fit's
// target, black around it, as libvips resizes it for img2kiv, rounding as
// it rounds. A window it shrinks on both axes goes through its Lanczos-3
// kernel, centre on centre, which Catmull-Rom, stb's sharpest kernel,
// comes closest to (48 to 52 dB apart at shrinks from 0.35 to 0.97, where
// Mitchell-Netravali comes 41 to 46 dB apart). One it enlarges on either
// axis goes, on an axis it enlarges or keeps, through its bicubic
// interpolator (Catmull-Rom), which samples output pixel X at input
// X / scale - 1/2, half an output pixel before where pixel centres meet;
// on an axis it shrinks, through Lanczos-3 and then that interpolator's
// half-pixel step, for which Mitchell-Netravali comes closest (51.5 dB
// against 50.5 for Catmull-Rom on a 530 x 1280 portrait cropped, its width
// shrunk by 0.97). Returns the picture's buffer, or nullptr when there is
// no window.
EMSCRIPTEN_KEEPALIVE std::uint8_t* resampleWindow(Session* session) {
    Session& s = *session;
    const Resample& r = s.resample;
    if (s.window.empty()) return nullptr;
    s.strip = {};
    s.rgba.assign(std::size_t(r.lines) * LINE_PIXELS * RGBA, 0);
    for (std::size_t p = 3; p < s.rgba.size(); p += RGBA) s.rgba[p] = 255;
    const bool enlarges = r.scaleX > 1 || r.scaleY > 1;
    const auto filter = [enlarges](double scale) {
        return !enlarges || scale >= 1 ? STBIR_FILTER_CATMULLROM : STBIR_FILTER_MITCHELL;
    };
    const float shift = enlarges ? -0.5f : 0.0f;
    const int done = stbir_resize_subpixel(
        s.window.data(), r.windowWidth, r.windowHeight, r.windowWidth * int(RGBA),
        s.rgba.data() + (std::size_t(r.target.y) * LINE_PIXELS + std::size_t(r.target.x)) * RGBA,
        r.target.width, r.target.height, LINE_PIXELS * int(RGBA), STBIR_TYPE_UINT8, int(RGBA),
        STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP, filter(r.scaleX),
        filter(r.scaleY), STBIR_COLORSPACE_LINEAR, nullptr, float(r.scaleX),
        float(r.scaleY), shift, shift);
    s.window = {};
    return done != 0 ? s.rgba.data() : nullptr;
}

// Room for a fitted picture of `lines` lines (1 to 424), 512 pixels each.
EMSCRIPTEN_KEEPALIVE std::uint8_t* pictureBuffer(Session* session, int lines) {
    if (lines < 1 || lines > SCREEN_LINES) return nullptr;
    session->rgba.assign(std::size_t(lines) * LINE_PIXELS * RGBA, 0);
    return session->rgba.data();
}

// Converts the fitted picture in pictureBuffer() as img2kiv converts it,
// with the picture controls applied: `engine` and `dither` numbers from
// optionWords(), `strength` the dithering's strength in percent (the
// fidelity engine at its default effort), the controls as img2kiv's
// options take them. Returns 0, or 1 when it failed (failure() says why,
// an option out of its range among the reasons). The figures are against
// the picture with the controls applied, as img2kiv's are.
EMSCRIPTEN_KEEPALIVE int convertFittedPicture(Session* session, int engine, int dither,
                                              int strength, double brightness, double contrast,
                                              double gamma, double saturation) {
    Session& s = *session;
    s.screen.clear();  // no figures for a conversion that fails
    s.cartridge.clear();
    s.figures.clear();
    s.failure.clear();
    const auto fail = [&](const Result& result) {
        s.failure = describe(result);
        return 1;
    };
    const auto engineWord = valueAt(ENGINE_WORDS, engine);
    const auto ditherWord = valueAt(DITHER_WORDS, dither);
    if (!engineWord || !ditherWord) {
        s.failure = "the page asked for an engine or a dither it does not know; please report it";
        return 1;
    }
    ConversionOptions options;
    options.engine = *engineWord;
    options.fidelity.dither = *ditherWord;
    options.fidelity.ditherStrength = strength;
    options.controls = {brightness, contrast, gamma, saturation};
    const std::size_t lines = s.rgba.size() / (LINE_PIXELS * RGBA);
    if (lines < 1) return fail({Outcome::noPictureLines});
    s.rows.resize(lines * BITMAP_ROW_BYTES);
    for (std::size_t p = 0, q = 0; q < s.rows.size(); p += RGBA, q += 3) {
        s.rows[q] = s.rgba[p + 2];
        s.rows[q + 1] = s.rgba[p + 1];
        s.rows[q + 2] = s.rgba[p];
    }
    s.bitmap = {};
    s.bitmap.header.lines = static_cast<int>(lines);
    s.bitmap.header.topDown = true;
    s.bitmap.rows = s.rows;
    if (const Result converted = convertScreenPicture(s.rows, s.bitmap, options, s.kiv,
                                                      {s.fidelity.get(), &s.pool});
        !converted.ok()) {
        return fail(converted);
    }
    s.screen = drawScreen(s.kiv);
    toScreenRgba(s.screen, s.screenRgba);
    std::fill(s.pictureRgba.begin(), s.pictureRgba.end(), std::uint8_t{0});
    for (std::size_t p = 0, q = 0; p < s.rows.size(); p += 3, q += RGBA) {
        s.pictureRgba[q] = s.rows[p + 2];
        s.pictureRgba[q + 1] = s.rows[p + 1];
        s.pictureRgba[q + 2] = s.rows[p];
    }
    for (std::size_t q = 3; q < s.pictureRgba.size(); q += RGBA) s.pictureRgba[q] = 255;
    return 0;
}

// The figures of the last conversion, against the picture it converted
// (the most costly part, so it runs after the screen is shown).
EMSCRIPTEN_KEEPALIVE const char* measureFigures(Session* session) {
    Session& s = *session;
    s.figures = s.screen.empty() ? std::string{} : conversionFigures(s.screen, s.bitmap);
    return s.figures.c_str();
}

// Room for `count` KIV files (1 to cartridgeCapacity()), one after the
// other, in the order the cartridge shows them.
EMSCRIPTEN_KEEPALIVE std::uint8_t* slideshowBuffer(Session* session, int count) {
    if (count < 1 || std::size_t(count) > ROM_MAX_PICTURES) return nullptr;
    session->kivs.assign(std::size_t(count) * KIV_FILE_SIZE, 0);
    return session->kivs.data();
}

// The cartridge of the KIV files in slideshowBuffer(), as kiv2rom makes it
// of the same files in the same order (at the machine's own refresh rate,
// the next picture on a key); its size, or 0 if a file is not a KIV file.
EMSCRIPTEN_KEEPALIVE int slideshow(Session* session) {
    Session& s = *session;
    std::vector<std::span<const std::uint8_t>> kivs;
    for (std::size_t at = 0; at + KIV_FILE_SIZE <= s.kivs.size(); at += KIV_FILE_SIZE) {
        kivs.emplace_back(s.kivs.data() + at, KIV_FILE_SIZE);
    }
    s.cartridge = buildCartridge(kivs, ShowOptions{});
    return static_cast<int>(s.cartridge.size());
}

// How many pictures one cartridge holds, and its largest size in MB.
EMSCRIPTEN_KEEPALIVE int cartridgeCapacity() {
    return static_cast<int>(ROM_MAX_PICTURES);
}

EMSCRIPTEN_KEEPALIVE int cartridgeMegabytes() {
    return static_cast<int>(ROM_MAX_SIZE >> 20);
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* kivFile(Session* session) {
    return session->kiv.data();
}
EMSCRIPTEN_KEEPALIVE int kivFileSize() {
    return static_cast<int>(KIV_FILE_SIZE);
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* cartridge(Session* session) {
    return session->cartridge.data();
}
EMSCRIPTEN_KEEPALIVE int cartridgeSize(Session* session) {
    return static_cast<int>(session->cartridge.size());
}
// The screen as shown, red, green, blue, alpha: 512 x 424.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* screenPixels(Session* session) {
    return session->screenRgba.data();
}
// The picture the last conversion aimed at, the same way.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* picturePixels(Session* session) {
    return session->pictureRgba.data();
}
// Why the last conversion failed, in the words img2kiv prints.
EMSCRIPTEN_KEEPALIVE const char* failure(Session* session) {
    return session->failure.c_str();
}

}  // extern "C"
