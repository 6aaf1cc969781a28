// The browser test's judge of a KIV file the page made from a picture:
// whether it keeps the format's rules, and how close the screens it and
// img2kiv's KIV file show are to the picture as img2kiv fits it (with its
// crop and picture controls).
//
//   web_figures PICTURE FIT PAGE.KIV IMG2KIV.KIV [IMG2KIV OPTIONS]
//
// The options are img2kiv's for the picture as the test gave them to it
// (--crop-at, --brightness, ...), read by img2kiv's own parser. It
// prints one line of JSON: {"rules": "ok" or the breach, "page": {...},
// "img2kiv": {...}}, each with psnr and field psnr in dB. Exit 0 when
// everything could be read, 1 otherwise, 2 on wrong arguments.
#include <cmath>
#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
    img2kiv::Options options;
    std::vector<std::string> arguments;
    if (argc >= 5) {
        arguments = {"--fit", argv[2]};
        arguments.insert(arguments.end(), argv + 5, argv + argc);
        arguments.insert(arguments.end(), {"--", argv[1]});
    }
    const Result parsed = argc < 5 ? Result{} : img2kiv::parseOptions(arguments, options, stdout);
    if (!parsed.ok()) return img2kiv::exitStatusOf(parsed, stderr);
    if (argc < 5 || options.pictures.size() != 1) {
        std::fprintf(stderr,
                     "usage: web_figures PICTURE crop|pad|stretch PAGE.KIV IMG2KIV.KIV "
                     "[IMG2KIV OPTIONS]\n");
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
    const Result rules = checkKivRules(kivs[0]);
    std::printf("{\"rules\": %s, \"page\": %s, \"img2kiv\": %s}\n",
                quoted(describe(rules)).c_str(),
                figuresOf(kivs[0], picture.bitmap).c_str(),
                figuresOf(kivs[1], picture.bitmap).c_str());
    return 0;
}
