// The MSX2's colours: three bits each of blue, green and red, 512 in all, and
// how the screen shows a level.
//
// A colour code packs the three levels into 9 bits:
//
//   bit  8 7 6 | 5 4 3 | 2 1 0
//        blue  | green | red
//
// so code 0 is black and code 511 white. Tables indexed by colour code have
// CODE_COUNT entries; NO_COLOUR (-1) stands for an empty palette slot.
#pragma once

#include <cstdint>

namespace linpal7 {

using ColourCode = std::int16_t;
inline constexpr ColourCode NO_COLOUR = -1;

// Levels per component, and colour codes in all.
inline constexpr int LEVEL_COUNT = 8;
inline constexpr int CODE_COUNT = LEVEL_COUNT * LEVEL_COUNT * LEVEL_COUNT;

// The code of a triple of 3-bit levels, and the levels of a code.
constexpr ColourCode codeOf(int blue, int green, int red) {
    return static_cast<ColourCode>(blue << 6 | green << 3 | red);
}
constexpr int blueOf(ColourCode c) {
    return (c >> 6) & 7;
}
constexpr int greenOf(ColourCode c) {
    return (c >> 3) & 7;
}
constexpr int redOf(ColourCode c) {
    return c & 7;
}

// Sum of the squared level differences, 0 to 147.
constexpr int colourDistance(ColourCode a, ColourCode b) {
    const int db = blueOf(a) - blueOf(b), dg = greenOf(a) - greenOf(b), dr = redOf(a) - redOf(b);
    return db * db + dg * dg + dr * dr;
}

// What the screen shows for a level: the video chip's DAC spreads the eight
// levels evenly from black to full, round(level * 255 / 7) as an 8-bit value
// (0, 36, 73, 109, 146, 182, 219, 255).
constexpr std::uint8_t levelTo8Bit(int level) {
    return static_cast<std::uint8_t>((level * 255 + 3) / 7);
}

}  // namespace linpal7
