// Writing 24-bit bitmaps: 40-byte info header, bottom-up rows at offset 54.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace linpal7 {

// A bitmap file of `lines` rows of `width` pixels from blue, green, red bytes
// given top line first. Rows are padded to a multiple of four bytes.
std::vector<std::uint8_t> encodeBitmap(int width, int lines,
                                       std::span<const std::uint8_t> bgrTopFirst);

}  // namespace linpal7
