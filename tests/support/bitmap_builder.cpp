#include "support/bitmap_builder.hpp"

#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>

#include "formats/kiv_container.hpp"

namespace linpal7::test {

void putLe16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
    bytes.at(at) = static_cast<std::uint8_t>(value);
    bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

void putLe32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

std::vector<std::uint8_t> makeBitmap(int lines, const PixelFn& pixel, BitmapLayout layout) {
    const std::size_t offset = 14 + layout.infoSize;
    const std::size_t rowBytes = 512 * 3;
    std::vector<std::uint8_t> bytes(offset + lines * rowBytes + layout.trailingBytes, 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    putLe32(bytes, 2, static_cast<std::uint32_t>(bytes.size()));
    putLe32(bytes, 10, static_cast<std::uint32_t>(offset));
    putLe32(bytes, 14, layout.infoSize);
    putLe32(bytes, 18, 512);
    putLe32(bytes, 22, static_cast<std::uint32_t>(layout.topDown ? -lines : lines));
    putLe16(bytes, 26, 1);
    putLe16(bytes, 28, 24);
    putLe32(bytes, 34, static_cast<std::uint32_t>(lines * rowBytes));
    for (int y = 0; y < lines; ++y) {
        const int row = layout.topDown ? y : lines - 1 - y;
        for (int x = 0; x < 512; ++x) {
            const Bgr p = pixel(x, y);
            std::uint8_t* at = &bytes[offset + row * rowBytes + 3 * x];
            at[0] = p.b;
            at[1] = p.g;
            at[2] = p.r;
        }
    }
    for (std::size_t i = 0; i < layout.trailingBytes; ++i)
        bytes[bytes.size() - 1 - i] = 0xA5;
    return bytes;
}

PixelFn randomPixels(std::uint32_t seed) {
    // The whole picture is drawn up front so that pixel(x, y) is a pure lookup.
    auto values = std::make_shared<std::vector<std::uint8_t>>(424 * 512 * 3);
    std::mt19937 random(seed);
    for (auto& v : *values)
        v = static_cast<std::uint8_t>(random());
    return [values](int x, int y) {
        const std::uint8_t* p = &(*values)[(y * 512 + x) * 3];
        return Bgr{p[0], p[1], p[2]};
    };
}

PixelFn gradientPixels() {
    return [](int x, int y) {
        return Bgr{static_cast<std::uint8_t>((x / 2 + y) & 0xFF),
                   static_cast<std::uint8_t>((x * y / 300 + 40) & 0xFF),
                   static_cast<std::uint8_t>((255 - x / 2 + (y % 37) * 3) & 0xFF)};
    };
}

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> oldKivFile() {
    std::vector<std::uint8_t> bytes(kivHeader().begin(), kivHeader().end());
    bytes.insert(bytes.end(), {'o', 'l', 'd'});
    return bytes;
}

std::vector<std::uint8_t> oldOutputFor(const std::string& name) {
    const std::string tail = name.size() >= 4 ? name.substr(name.size() - 4) : name;
    if (tail != ".bmp" && tail != ".png") return oldKivFile();
    constexpr std::size_t HEADERS = 54;  // file header and info header
    std::vector<std::uint8_t> bytes = makeBitmap(424, gradientPixels());
    bytes.resize(HEADERS);
    bytes.insert(bytes.end(), {'o', 'l', 'd'});
    return bytes;
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace linpal7::test
