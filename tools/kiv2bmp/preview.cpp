#include "tools/kiv2bmp/preview.hpp"

#include <cmath>
#include <limits>

#include "engine/line_state.hpp"
#include "formats/kiv_container.hpp"

namespace linpal7 {

Screen drawScreen(std::span<const std::uint8_t> kiv) {
    Screen screen(static_cast<std::size_t>(SCREEN_WIDTH) * SCREEN_LINES * 3, 0);
    for (int field = 0; field < 2; ++field) {
        PaletteReplay replay(paletteStreamOf(kiv, field));
        const auto plane = pixelPlaneOf(kiv, field);
        for (int line = 0; line < static_cast<int>(KIV_FIELD_LINES); ++line) {
            const auto& palette = replay.paletteOfLine(line);
            std::uint8_t* out =
                &screen[static_cast<std::size_t>(2 * line + field) * SCREEN_WIDTH * 3];
            for (int x = 0; x < SCREEN_WIDTH; ++x) {
                const ColourCode c = palette[slotOfPixel(plane, line, x)];
                *out++ = levelTo8Bit(blueOf(c));
                *out++ = levelTo8Bit(greenOf(c));
                *out++ = levelTo8Bit(redOf(c));
            }
        }
    }
    return screen;
}

std::optional<double> screenPsnr(const Screen& screen, const InputBitmap& source) {
    const int lines = source.header.lines / 2 * 2;
    if (lines == 0) return std::nullopt;
    std::uint64_t squaredError = 0;
    for (int y = 0; y < lines; ++y) {
        const auto row = rowOf(source, y);
        const std::uint8_t* shown = &screen[static_cast<std::size_t>(y) * SCREEN_WIDTH * 3];
        for (std::size_t i = 0; i < row.size(); ++i) {
            const int d = int{shown[i]} - int{row[i]};
            squaredError += static_cast<std::uint64_t>(d * d);
        }
    }
    if (squaredError == 0) return std::numeric_limits<double>::infinity();
    const double meanSquared =
        static_cast<double>(squaredError) / (static_cast<double>(lines) * SCREEN_WIDTH * 3);
    return 10.0 * std::log10(255.0 * 255.0 / meanSquared);
}

}  // namespace linpal7
