// What the page's worker calls in WebAssembly: one session holds a fitted
// picture and everything made from it (the KIV file, the screen it shows,
// the figures, the cartridge), so an option change converts again without
// fitting again. The page owns the session; nothing here is global.
//
// The worker writes the fitted picture as the canvas gives it (red, green,
// blue, alpha, 512 pixels a line, top line first, alpha already laid on
// black) into pictureBuffer(), then calls convertPicture() with the picture
// controls, which are applied here on the fitted picture as img2kiv applies
// them. The screen is shown first: measureFigures() works out the figures
// afterwards, and slideshow() makes the cartridge of one or several KIV
// files the page holds.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/classic/convert_picture.hpp"
#include "engine/fidelity/fidelity_picture.hpp"
#include "formats/kiv_rules.hpp"
#include "formats/picture_controls.hpp"
#include "formats/screen_metrics.hpp"
#include "formats/screen_model.hpp"
#include "cartridge/cartridge.hpp"

namespace {

using namespace linpal7;

// What convertPicture() answers; the page words each one.
enum class ConvertResult : int {
    done = 0,
    noLines = 1,        // the picture has no lines, or more than the screen
    engineFailed = 2,   // an internal check of the classic engine failed
    rulesBroken = 3,    // the KIV file breaks a rule of the format (breach())
};

constexpr int ENGINE_CLASSIC = 1;
constexpr int DITHER_NONE = 1;
constexpr std::size_t RGBA = 4;

struct Session {
    std::vector<std::uint8_t> rgba;  // the fitted picture, as the canvas gave it
    std::vector<std::uint8_t> rows;  // the same in blue, green, red
    InputBitmap bitmap;
    std::unique_ptr<fidelity::FidelityConversion> fidelity;
    std::unique_ptr<Conversion> classic;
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
    std::string breach;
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

EMSCRIPTEN_KEEPALIVE Session* createSession() {
    return new Session;
}

// Room for a fitted picture of `lines` lines (1 to 424), 512 pixels each.
EMSCRIPTEN_KEEPALIVE std::uint8_t* pictureBuffer(Session* session, int lines) {
    if (lines < 1 || lines > SCREEN_LINES) return nullptr;
    session->rgba.assign(std::size_t(lines) * LINE_PIXELS * RGBA, 0);
    return session->rgba.data();
}

// Converts the picture in pictureBuffer(), with the picture controls
// applied, with one engine; `strength` is the dithering's strength in
// percent (fidelity engine only). The figures are against the picture with
// the controls applied, as img2kiv's are.
EMSCRIPTEN_KEEPALIVE int convertPicture(Session* session, int engine, int dither, int strength,
                                        double brightness, double contrast, double gamma,
                                        double saturation) {
    Session& s = *session;
    s.screen.clear();  // no figures for a conversion that fails
    const std::size_t lines = s.rgba.size() / (LINE_PIXELS * RGBA);
    if (lines < 1 || lines > SCREEN_LINES) return int(ConvertResult::noLines);
    s.rows.resize(lines * BITMAP_ROW_BYTES);
    for (std::size_t p = 0, q = 0; q < s.rows.size(); p += RGBA, q += 3) {
        s.rows[q] = s.rgba[p + 2];
        s.rows[q + 1] = s.rgba[p + 1];
        s.rows[q + 2] = s.rgba[p];
    }
    applyPictureControls({brightness, contrast, gamma, saturation}, s.rows);
    s.bitmap = {};
    s.bitmap.header.lines = static_cast<int>(lines);
    s.bitmap.header.topDown = true;
    s.bitmap.rows = s.rows;

    if (engine == ENGINE_CLASSIC) {
        // A fresh conversion each time, as the programs make one a picture.
        s.classic = std::make_unique<Conversion>();
        if (convertPicture(s.bitmap, *s.classic) != EngineStop::none) {
            return int(ConvertResult::engineFailed);
        }
        s.kiv = s.classic->container;
    } else {
        fidelity::FidelityOptions options;
        options.dither = dither == DITHER_NONE ? fidelity::Dither::none : fidelity::Dither::diffuse;
        options.ditherStrength = strength < 0 ? 0 : strength > 100 ? 100 : strength;
        s.fidelity = std::make_unique<fidelity::FidelityConversion>();
        fidelity::convertFidelity(s.bitmap, options, *s.fidelity);
        s.kiv = s.fidelity->container;
    }
    s.cartridge.clear();
    s.figures.clear();
    // Nothing is offered for download that would not show on the machine.
    if (const auto breach = checkKivRules(s.kiv)) {
        s.breach = describeBreach(*breach);
        return int(ConvertResult::rulesBroken);
    }
    s.breach.clear();
    s.screen = drawScreen(s.kiv);
    toScreenRgba(s.screen, s.screenRgba);
    std::fill(s.pictureRgba.begin(), s.pictureRgba.end(), std::uint8_t{0});
    for (std::size_t p = 0, q = 0; p < s.rows.size(); p += 3, q += RGBA) {
        s.pictureRgba[q] = s.rows[p + 2];
        s.pictureRgba[q + 1] = s.rows[p + 1];
        s.pictureRgba[q + 2] = s.rows[p];
    }
    for (std::size_t q = 3; q < s.pictureRgba.size(); q += RGBA) s.pictureRgba[q] = 255;
    return int(ConvertResult::done);
}

// The figures of the last conversion, against the picture it converted
// (the most costly part, so it runs after the screen is shown).
EMSCRIPTEN_KEEPALIVE const char* measureFigures(Session* session) {
    Session& s = *session;
    s.figures = s.screen.empty() ? std::string{} : figureLines(measureScreen(s.screen, s.bitmap));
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

// How many pictures one cartridge holds.
EMSCRIPTEN_KEEPALIVE int cartridgeCapacity() {
    return static_cast<int>(ROM_MAX_PICTURES);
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
EMSCRIPTEN_KEEPALIVE const char* breach(Session* session) {
    return session->breach.c_str();
}

}  // extern "C"
