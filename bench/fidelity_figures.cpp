// Picture quality of both engines on the bitmaps given, against the bounds
// of the screen: PSNR and blurred PSNR (Gaussian, sigma 1) of
//   nearest   every pixel in the nearest of all 512 colours (no palette limit)
//   classic   the classic engine
//   fidelity  the fidelity engine without dithering
//   diffused  the fidelity engine with error diffusion
//
//   fidelity_figures PICTURE...   (any picture img2kiv reads, fitted as it fits them)
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/classic/convert_picture.hpp"
#include "engine/fidelity/fidelity_picture.hpp"
#include "engine/fidelity/line_cells.hpp"
#include "formats/kiv_rules.hpp"
#include "tools/img2kiv/picture_source.hpp"
#include "formats/screen_metrics.hpp"

namespace {

using namespace linpal7;

Screen nearestOf512(const InputBitmap& bitmap) {
    Screen screen(SCREEN_BYTES, 0);
    for (int y = 0; y < bitmap.header.lines / 2 * 2; ++y) {
        const auto row = rowOf(bitmap, y);
        for (std::size_t i = 0; i < row.size(); ++i) {
            screen[std::size_t(y) * LINE_PIXELS * 3 + i] =
                levelTo8Bit(fidelity::nearestLevel(row[i]));
        }
    }
    return screen;
}

// Every pixel from all 512 colours with the same serpentine diffusion: what
// dithering could reach with no palette limit.
Screen diffusedOf512(const InputBitmap& bitmap) {
    Screen screen(SCREEN_BYTES, 0);
    const int lines = bitmap.header.lines / 2 * 2;
    std::vector<int> here((LINE_PIXELS + 2) * 3), below((LINE_PIXELS + 2) * 3, 0);
    for (int y = 0; y < lines; ++y) {
        here = below;
        std::fill(below.begin(), below.end(), 0);
        const auto row = rowOf(bitmap, y);
        const int step = y % 2 == 0 ? 1 : -1;
        for (int n = 0; n < LINE_PIXELS; ++n) {
            const int x = step > 0 ? n : LINE_PIXELS - 1 - n;
            const int at = 3 * (x + 1);
            for (int i = 0; i < 3; ++i) {
                const int v = 16 * row[3 * x + i] + here[at + i] + 8;
                const int want = std::clamp(v >= 0 ? v / 16 : -((-v + 15) / 16), 0, 255);
                const int shown = levelTo8Bit(fidelity::nearestLevel(want));
                screen[std::size_t(y) * LINE_PIXELS * 3 + 3 * x + i] =
                    static_cast<std::uint8_t>(shown);
                const int e = want - shown;
                here[at + 3 * step + i] += 7 * e;
                below[at - 3 * step + i] += 3 * e;
                below[at + i] += 5 * e;
                below[at + 3 * step + i] += e;
            }
        }
    }
    return screen;
}

void print(const char* what, const Screen& screen, const InputBitmap& bitmap) {
    std::printf("  %-9s psnr %6.2f dB   blurred %6.2f dB\n", what, *screenPsnr(screen, bitmap),
                *blurredPsnr(screen, bitmap));
}

}  // namespace

int main(int argc, char** argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        img2kiv::ScreenPicture picture;
        const std::string why = img2kiv::loadScreenPicture(argv[i], {}, picture);
        const InputBitmap& bitmap = picture.bitmap;
        if (!why.empty() || bitmap.header.lines < 2) {
            std::fprintf(stderr, "%s: not a picture to measure: %s\n", argv[i], why.c_str());
            status = 1;
            continue;
        }
        std::printf("%s\n", argv[i]);
        print("nearest", nearestOf512(bitmap), bitmap);
        print("diff-512", diffusedOf512(bitmap), bitmap);

        const auto classic = std::make_unique<Conversion>();
        convertPicture(bitmap, *classic);
        print("classic", drawScreen(classic->container), bitmap);

        for (const auto dither : {fidelity::Dither::none, fidelity::Dither::diffuse}) {
            const auto conversion = std::make_unique<fidelity::FidelityConversion>();
            fidelity::convertFidelity(bitmap, {dither}, *conversion);
            if (const auto breach = checkKivRules(conversion->container)) {
                std::printf("  BREAKS A RULE: %s\n", describeBreach(*breach).c_str());
                status = 1;
            }
            print(dither == fidelity::Dither::none ? "fidelity" : "diffused",
                  drawScreen(conversion->container), bitmap);
        }
    }
    return status;
}
