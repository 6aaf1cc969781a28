// The screen that an MSX2 shows for a KIV file, drawn on the PC.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "formats/bitmap_reader.hpp"

namespace linpal7 {

inline constexpr int SCREEN_WIDTH = 512;
inline constexpr int SCREEN_LINES = 424;

// Blue, green, red bytes of every pixel, top line first.
using Screen = std::vector<std::uint8_t>;

// A 3-bit palette level as an 8-bit value, round(level * 255 / 7).
constexpr std::uint8_t levelTo8Bit(int level) {
    return static_cast<std::uint8_t>((level * 255 + 3) / 7);
}

// Draws both fields of a container (checked with isKivContainer): field 0 on
// the even display lines, field 1 on the odd ones, each line in the palette
// that the field's stream defines for it.
Screen drawScreen(std::span<const std::uint8_t> kiv);

// PSNR in dB of the screen against the source picture over the lines the
// converter converts, all three channels; none if there are no such lines,
// infinity if they match exactly.
std::optional<double> screenPsnr(const Screen& screen, const InputBitmap& source);

}  // namespace linpal7
