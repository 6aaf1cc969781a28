#include "formats/screen_model.hpp"

#include <algorithm>

#include "formats/field_stream.hpp"
#include "formats/kiv_container.hpp"

namespace linpal7 {

ScreenCodes screenCodes(std::span<const std::uint8_t> kiv) {
    ScreenCodes codes(std::size_t{LINE_PIXELS} * SCREEN_LINES, 0);
    for (int field = 0; field < FIELD_COUNT; ++field) {
        PaletteReplay replay(paletteStreamOf(kiv, field));
        const auto plane = pixelPlaneOf(kiv, field);
        for (int line = 0; line < FIELD_LINES; ++line) {
            const Palette& palette = replay.paletteOfLine(line);
            ColourCode* out = &codes[std::size_t(FIELD_COUNT * line + field) * LINE_PIXELS];
            for (int x = 0; x < LINE_PIXELS; ++x)
                out[x] = palette[slotOfPixel(plane, line, x)];
        }
    }
    return codes;
}

Screen drawScreen(std::span<const std::uint8_t> kiv) {
    const ScreenCodes codes = screenCodes(kiv);
    Screen screen(SCREEN_BYTES);
    std::uint8_t* out = screen.data();
    for (const ColourCode c : codes) {
        *out++ = levelTo8Bit(blueOf(c));
        *out++ = levelTo8Bit(greenOf(c));
        *out++ = levelTo8Bit(redOf(c));
    }
    return screen;
}

Screen fieldAlone(const Screen& screen, int field) {
    Screen alone(screen.size());
    const std::size_t stride = std::size_t{LINE_PIXELS} * 3;
    for (int y = 0; y < SCREEN_LINES; ++y) {
        const std::size_t from = static_cast<std::size_t>(y / 2 * 2 + field) * stride;
        std::copy_n(&screen[from], stride, &alone[static_cast<std::size_t>(y) * stride]);
    }
    return alone;
}

}  // namespace linpal7
