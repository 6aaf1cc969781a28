// Bitmap files built in memory for the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace linpal7::test {

using Bytes = std::vector<std::uint8_t>;

struct Bgr {
    std::uint8_t b, g, r;
};

// Pixel of display column x and line y (0 = top line).
using PixelFn = std::function<Bgr(int x, int y)>;

struct BitmapLayout {
    bool topDown = false;         // negative height, rows top first
    std::uint32_t infoSize = 40;  // 124 as ImageMagick writes by default
    std::size_t trailingBytes = 0;
};

// A 512-wide 24-bit bitmap of `lines` rows with the pixel data right after
// the info header.
std::vector<std::uint8_t> makeBitmap(int lines, const PixelFn& pixel, BitmapLayout layout = {});

void putLe16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value);
void putLe32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value);

// Pixels of every kind: random bytes from a fixed seed.
PixelFn randomPixels(std::uint32_t seed);
// A smooth picture with many colours per line, like a photo's gradients.
PixelFn gradientPixels();

std::vector<std::uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace linpal7::test
