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

// An old output that a KIV file may replace, and that a test can tell from
// a new one: the KIV header, then "old" (a KIV file cut short).
std::vector<std::uint8_t> oldKivFile();
// The same for an output named `name`: for a .bmp or .png name, a screen's
// bitmap (512 x 424) cut short after its headers, then "old", as kiv2bmp
// replaces only its own kind of picture; else oldKivFile().
std::vector<std::uint8_t> oldOutputFor(const std::string& name);

std::vector<std::uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace linpal7::test
