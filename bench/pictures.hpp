// Inputs of the benchmarks, the same on every machine.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace linpal7::bench {

// Bytes from a fixed-seed xorshift generator (no library distribution, whose
// output may differ between standard libraries).
inline std::vector<std::uint8_t> randomBytes(std::size_t count, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(count);
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// Synthetic pictures of the screen's size (512 x 424), as bitmap rows of
// blue, green, red from the top line down.
inline constexpr int PICTURE_WIDTH = 512, PICTURE_LINES = 424;

// Hue across (red, yellow, green, cyan, blue, magenta, red), from full
// light at the top down to a tenth at the bottom: every line a smooth
// run of many colours.
inline std::vector<std::uint8_t> hueRamp() {
    std::vector<std::uint8_t> bytes(std::size_t(PICTURE_WIDTH) * PICTURE_LINES * 3);
    for (int y = 0; y < PICTURE_LINES; ++y) {
        const double light = 1 - 0.9 * y / (PICTURE_LINES - 1);
        for (int x = 0; x < PICTURE_WIDTH; ++x) {
            const double hue = 6.0 * x / (PICTURE_WIDTH - 1);
            auto component = [&](double offset) {
                double k = hue + offset;
                while (k >= 6) k -= 6;
                const double v = k < 4 - k ? k : 4 - k;
                const double c = 1 - (v < 0 ? 0 : v > 1 ? 1 : v);
                return static_cast<std::uint8_t>((c * light + (1 - light) * 0.05) * 255 + 0.5);
            };
            std::uint8_t* p = &bytes[(std::size_t(y) * PICTURE_WIDTH + x) * 3];
            p[0] = component(1);  // blue
            p[1] = component(3);  // green
            p[2] = component(5);  // red
        }
    }
    return bytes;
}

// A colour chart as photographers use one: the 24 patches of the classic
// colour checker (their published sRGB values), 6 across and 4 down, on a
// dark grey surround. Each line crosses six colours that each need a
// dither of two or more of the screen's.
inline std::vector<std::uint8_t> colourChart() {
    static constexpr std::uint8_t PATCHES[24][3] = {  // red, green, blue
        {115, 82, 68},   {194, 150, 130}, {98, 122, 157},  {87, 108, 67},   {133, 128, 177},
        {103, 189, 170}, {214, 126, 44},  {80, 91, 166},   {193, 90, 99},   {94, 60, 108},
        {157, 188, 64},  {224, 163, 46},  {56, 61, 150},   {70, 148, 73},   {175, 54, 60},
        {231, 199, 31},  {187, 86, 149},  {8, 133, 161},   {243, 243, 242}, {200, 200, 200},
        {160, 160, 160}, {122, 122, 121}, {85, 85, 85},    {52, 52, 52}};
    constexpr int CELL_X = PICTURE_WIDTH / 6, CELL_Y = PICTURE_LINES / 4, GAP = 8;
    std::vector<std::uint8_t> bytes(std::size_t(PICTURE_WIDTH) * PICTURE_LINES * 3);
    for (int y = 0; y < PICTURE_LINES; ++y) {
        for (int x = 0; x < PICTURE_WIDTH; ++x) {
            const int column = std::min(x / CELL_X, 5), row = std::min(y / CELL_Y, 3);
            const bool inside = x % CELL_X >= GAP && x % CELL_X < CELL_X - GAP && y % CELL_Y >= GAP &&
                                y % CELL_Y < CELL_Y - GAP && x < 6 * CELL_X && y < 4 * CELL_Y;
            const std::uint8_t* rgb = PATCHES[row * 6 + column];
            std::uint8_t* p = &bytes[(std::size_t(y) * PICTURE_WIDTH + x) * 3];
            for (int i = 0; i < 3; ++i)
                p[i] = inside ? rgb[2 - i] : 30;
        }
    }
    return bytes;
}

}  // namespace linpal7::bench
