#include "engine/fidelity/perceptual.hpp"

#include <algorithm>

namespace linpal7::fidelity {

namespace {

// x^(1/5) for x in (0, 1] by Newton's method from above, with nothing but
// the four operations, which every IEEE 754 machine rounds alike.
double fifthRoot(double x) {
    double y = 1;
    for (int i = 0; i < 64; ++i) {
        const double y4 = y * y * y * y;
        y = (4 * y + x / y4) / 5;
    }
    return y;
}

// The sRGB transfer function's inverse: linear light of value v / 255.
double linearOf(int v) {
    const double x = v / 255.0;
    if (x <= 0.04045) return x / 12.92;
    const double t = (x + 0.055) / 1.055;
    return t * t * fifthRoot(t * t);  // t^2.4
}

PerceptualTables makeTables() {
    PerceptualTables t{};
    for (int v = 0; v < 256; ++v)
        t.linearOfByte[v] = static_cast<std::uint16_t>(linearOf(v) * LINEAR_ONE + 0.5);
    for (int l = 0; l < LEVEL_COUNT; ++l)
        t.linearOfLevel[l] = t.linearOfByte[levelTo8Bit(l)];
    for (std::size_t i = 0; i < t.levelOfLinear.size(); ++i) {
        // Level l + 1 starts at the 8-bit value halfway from level l.
        const int v = static_cast<int>(i << 4) + 8;
        int level = 0;
        for (int l = 0; l + 1 < LEVEL_COUNT; ++l) {
            const int upper = (levelTo8Bit(l) + levelTo8Bit(l + 1) + 2) / 2;
            level += v >= t.linearOfByte[upper] ? 1 : 0;
        }
        t.levelOfLinear[i] = static_cast<std::uint8_t>(level);
    }
    // The cube root in integers: r = round(cbrt(i * ONE^2)), found by
    // walking up (it only grows with i), rounded at (r + 1/2)^3. Below
    // (6/29)^3 of full light, the straight line 4/29 + i * 841/108 / ONE
    // that meets it there.
    constexpr std::int64_t ONE = LINEAR_ONE;
    std::int64_t r = 0;
    for (std::int64_t i = 0; i <= ONE; ++i) {
        const std::int64_t n = i * ONE * ONE;
        while ((r + 1) * (r + 1) * (r + 1) <= n)
            ++r;
        const std::int64_t half = 2 * r + 1;
        std::int64_t root = half * half * half <= 8 * n ? r + 1 : r;
        if (i * 29 * 29 * 29 <= ONE * 6 * 6 * 6) {
            const std::int64_t num = i * 841 * 29 + ONE * 4 * 108, den = 108 * 29;
            root = (num + den / 2) / den;
        }
        t.cubeRoot[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(root);
    }
    for (std::size_t i = 0; i < t.cubeRootSlope.size(); ++i) {
        // Across 32 steps round the point, within the table.
        const int at = static_cast<int>(i << 4);
        const int low = std::max(at - 16, 0), high = std::min(at + 16, LINEAR_ONE);
        const int rise = t.cubeRoot[static_cast<std::size_t>(high)] - t.cubeRoot[static_cast<std::size_t>(low)];
        t.cubeRootSlope[i] = static_cast<std::uint16_t>((rise * 4096 + (high - low) / 2) / (high - low));
    }
    for (ColourSpace* space : {&t.dithered, &t.plain}) {
        space->chroma = space == &t.dithered ? DITHERED_CHROMA : PLAIN_CHROMA;
        for (int c = 0; c < CODE_COUNT; ++c) {
            const auto code = static_cast<ColourCode>(c);
            const Lab lab = labOfLinear(t, space->chroma, t.linearOfLevel[redOf(code)],
                                        t.linearOfLevel[greenOf(code)],
                                        t.linearOfLevel[blueOf(code)]);
            space->screen[c] = lab;
            space->squared[c] = std::int64_t{lab[0]} * lab[0] + std::int64_t{lab[1]} * lab[1] +
                                std::int64_t{lab[2]} * lab[2];
            space->columns.lightness[c] = lab[0];
            space->columns.a[c] = lab[1];
            space->columns.b[c] = lab[2];
            space->columns.squared[c] = static_cast<double>(space->squared[c]);
        }
    }
    return t;
}

}  // namespace

const PerceptualTables PERCEPTUAL = makeTables();

}  // namespace linpal7::fidelity
