// What an MSX2 shows for a KIV file: the one model of the screen that the
// preview draws, the engines aim at and the viewer cartridge keeps on the
// real video chip.
//
//   - Field 0 on the even display lines, field 1 on the odd ones.
//   - A field's whole palette is on screen for its lines 0 and 1.
//   - Before each later line, its two change records take effect, in order.
//   - Pixel x of a line shows the palette entry of its 4-bit slot.
//   - Each 3-bit level shows as round(level * 255 / 7) (levelTo8Bit).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "formats/colour_code.hpp"
#include "formats/screen_geometry.hpp"

namespace linpal7 {

// Blue, green, red bytes of every pixel, top line first: 512 x 424.
using Screen = std::vector<std::uint8_t>;
inline constexpr std::size_t SCREEN_BYTES = std::size_t{LINE_PIXELS} * SCREEN_LINES * 3;

// The colour code of every pixel, top line first: 512 x 424.
using ScreenCodes = std::vector<ColourCode>;

// The colour each pixel of a container (checked with isKivContainer) shows.
ScreenCodes screenCodes(std::span<const std::uint8_t> kiv);

// The same as 8-bit blue, green, red.
Screen drawScreen(std::span<const std::uint8_t> kiv);

// What a CRT shows for one sixtieth of a second: one field's lines alone,
// each shown twice (display lines 2k and 2k + 1 both show the field's line k).
Screen fieldAlone(const Screen& screen, int field);

}  // namespace linpal7
