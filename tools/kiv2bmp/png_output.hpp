// The preview as a PNG file: 8-bit RGB, no interlacing, the default
// compression, so a picture viewer or a web page shows it as it is.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace linpal7::kiv2bmp {

// The PNG file of a picture of `width` x `lines` pixels given as blue,
// green, red bytes, top line first; empty if libspng refuses it (it never
// does for a picture of this size).
std::vector<std::uint8_t> encodePng(int width, int lines, std::span<const std::uint8_t> bgr);

}  // namespace linpal7::kiv2bmp
