// The browser test's judge of a KIV file the page made from a picture:
// whether it keeps the format's rules, and how close the screens it and
// img2kiv's KIV file show are to the picture as img2kiv fits it (with its
// crop and picture controls); and, given the picture the page fitted, how
// close that is to img2kiv's.
//
//   web_figures PICTURE FIT PAGE.KIV IMG2KIV.KIV [PAGE-PICTURE.rgba] [IMG2KIV OPTIONS]
//
// PAGE-PICTURE.rgba is the page's fitted picture as its canvas shows it:
// red, green, blue, alpha, 512 x 424. The options are img2kiv's for the
// picture as the test gave them to it (--crop-at, --brightness, ...), read
// by img2kiv's own parser. It prints one line of JSON: {"rules": "ok" or
// the breach, "page": {...}, "img2kiv": {...}}, each with psnr and field
// psnr in dB, and with the page's picture "fitted": {"psnr": dB, "bias":
// the page's levels less img2kiv's, on average, "apart": the largest
// difference}. Exit 0 when everything could be read, 1 otherwise, 2 on
// wrong arguments.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/kiv_rules.hpp"
#include "formats/picture_controls.hpp"
#include "formats/screen_metrics.hpp"
#include "formats/screen_model.hpp"
#include "system/file_input.hpp"
#include "tools/img2kiv/options.hpp"
#include "tools/img2kiv/picture_source.hpp"

namespace {

using namespace linpal7;

std::string number(const std::optional<double>& value) {
    if (!value) return "null";
    if (std::isinf(*value)) return "1e999";
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", *value);
    return text;
}

std::string figuresOf(const std::vector<std::uint8_t>& kiv, const InputBitmap& picture) {
    const ScreenFigures figures = measureScreen(drawScreen(kiv), picture);
    return "{\"psnr\": " + number(figures.psnr) + ", \"fieldPsnr\": " + number(figures.fieldPsnr) +
           "}";
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The page's fitted picture (red, green, blue, alpha, 512 x 424) against
// img2kiv's (blue, green, red rows of its lines), every channel of every
// line img2kiv's has.
std::string fittedFigures(const std::vector<std::uint8_t>& page,
                          std::span<const std::uint8_t> rows) {
    double squares = 0, sum = 0;
    int apart = 0;
    const std::size_t pixels = rows.size() / 3;
    for (std::size_t p = 0; p < pixels; ++p) {
        for (int c = 0; c < 3; ++c) {
            const int d = int(page[p * 4 + std::size_t(c)]) - int(rows[p * 3 + std::size_t(2 - c)]);
            squares += double(d) * d;
            sum += d;
            apart = std::max(apart, std::abs(d));
        }
    }
    const double n = double(pixels) * 3, mse = squares / n;
    const std::optional<double> psnr =
        mse > 0 ? std::optional<double>(10 * std::log10(255.0 * 255.0 / mse))
                : std::optional<double>(INFINITY);
    return "{\"psnr\": " + number(psnr) + ", \"bias\": " + number(sum / n) +
           ", \"apart\": " + std::to_string(apart) + "}";
}

}  // namespace

int main(int argc, char** argv) {
    img2kiv::Options options;
    std::vector<std::string> arguments;
    const bool fitted = argc >= 6 && argv[5][0] != '-';
    if (argc >= 5) {
        arguments = {"--fit", argv[2]};
        arguments.insert(arguments.end(), argv + (fitted ? 6 : 5), argv + argc);
        arguments.insert(arguments.end(), {"--", argv[1]});
    }
    const Result parsed = argc < 5 ? Result{} : img2kiv::parseOptions(arguments, options, stdout);
    if (!parsed.ok()) return img2kiv::exitStatusOf(parsed, stderr);
    if (argc < 5 || options.pictures.size() != 1) {
        std::fprintf(stderr,
                     "usage: web_figures PICTURE crop|pad|stretch PAGE.KIV IMG2KIV.KIV "
                     "[PAGE-PICTURE.rgba] [IMG2KIV OPTIONS]\n");
        return 2;
    }
    const std::string& path = options.pictures.front();
    img2kiv::ScreenPicture picture;
    if (const Result why = img2kiv::loadScreenPicture(path, options.shape, picture); !why.ok()) {
        std::fprintf(stderr, "web_figures: %s: %s\n", path.c_str(), describe(why).c_str());
        return 1;
    }
    // The picture the conversion aims at: the controls are the conversion's.
    applyPictureControls(options.conversion.controls, picture.rows);
    std::vector<std::uint8_t> kivs[2];
    for (int i = 0; i < 2; ++i) {
        if (const Result read = readKivFile(argv[3 + i], kivs[i]); !read.ok()) {
            std::fprintf(stderr, "web_figures: %s: %s\n", argv[3 + i], describe(read).c_str());
            return 1;
        }
    }
    std::string fittedText;
    if (fitted) {
        std::ifstream in(argv[5], std::ios::binary);
        const std::vector<std::uint8_t> page{std::istreambuf_iterator<char>(in),
                                             std::istreambuf_iterator<char>()};
        if (!in || page.size() != std::size_t{LINE_PIXELS} * SCREEN_LINES * 4) {
            std::fprintf(stderr,
                         "web_figures: %s: not 512 x 424 pixels of red, green, blue, alpha\n",
                         argv[5]);
            return 1;
        }
        fittedText = ", \"fitted\": " + fittedFigures(page, picture.rows);
    }
    const Result rules = checkKivRules(kivs[0]);
    std::printf("{\"rules\": %s, \"page\": %s, \"img2kiv\": %s%s}\n",
                quoted(describe(rules)).c_str(), figuresOf(kivs[0], picture.bitmap).c_str(),
                figuresOf(kivs[1], picture.bitmap).c_str(), fittedText.c_str());
    return 0;
}
