#include "formats/bitmap_writer.hpp"

#include <algorithm>

namespace linpal7 {

namespace {

void putLittle(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

constexpr std::size_t PIXEL_OFFSET = 54;
constexpr std::uint32_t INFO_HEADER_SIZE = 40;
constexpr std::uint32_t PIXELS_PER_METRE = 2835;  // 72 dpi, what most tools write

}  // namespace

std::vector<std::uint8_t> encodeBitmap(int width, int lines,
                                       std::span<const std::uint8_t> bgrTopFirst) {
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    const std::size_t paddedRow = (rowBytes + 3) / 4 * 4;
    const std::size_t pixelBytes = paddedRow * static_cast<std::size_t>(lines);
    std::vector<std::uint8_t> bytes(PIXEL_OFFSET + pixelBytes, 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    putLittle(bytes, 2, static_cast<std::uint32_t>(bytes.size()), 4);
    putLittle(bytes, 10, PIXEL_OFFSET, 4);
    putLittle(bytes, 14, INFO_HEADER_SIZE, 4);
    putLittle(bytes, 18, static_cast<std::uint32_t>(width), 4);
    putLittle(bytes, 22, static_cast<std::uint32_t>(lines), 4);
    putLittle(bytes, 26, 1, 2);   // planes
    putLittle(bytes, 28, 24, 2);  // bits per pixel
    putLittle(bytes, 34, static_cast<std::uint32_t>(pixelBytes), 4);
    putLittle(bytes, 38, PIXELS_PER_METRE, 4);
    putLittle(bytes, 42, PIXELS_PER_METRE, 4);
    for (int y = 0; y < lines; ++y) {
        const auto from = bgrTopFirst.begin() + static_cast<std::ptrdiff_t>(y * rowBytes);
        std::copy(from, from + static_cast<std::ptrdiff_t>(rowBytes),
                  bytes.begin() +
                      static_cast<std::ptrdiff_t>(PIXEL_OFFSET + (lines - 1 - y) * paddedRow));
    }
    return bytes;
}

}  // namespace linpal7
