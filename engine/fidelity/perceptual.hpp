// Colours as the eye compares them. Light adds up linearly, so error
// diffusion carries its error in linear light; but the eye judges colours
// apart in a space close to OKLab (Ottosson's, 2020): lightness L and two
// opponent axes a (green-red) and b (blue-yellow), in which equal distances
// look about equally different. The engine measures every distance there,
// with two changes that photos on this screen were measured to need:
//   - under diffusion, a and b weighted 13/16 against L: beside a fine
//     dither the eye forgives a shift of hue more than one of lightness;
//     without dithering, where every pixel shows its own colour, 14/16
//     (in full weight, a line's few colours went to hues its pixels
//     hardly need before the lightness they need: on 21 colour photos
//     butteraugli was higher on the mean, and the fields flickered more);
//   - below 0.9 % of full light the cube root gives way to a straight line
//     (as CIELAB's does), so that the noise of near-black shadows does not
//     look as far from black as the screen's first level is.
//
// Everything is integers: tables built once from exactly rounded
// operations, then fixed-point arithmetic, so that the same picture gives
// the same bytes on every machine.
#pragma once

#include <array>
#include <cstdint>

#include "formats/colour_code.hpp"

namespace linpal7::fidelity {

// Linear light of one component, 0 (black) to LINEAR_ONE (full).
inline constexpr int LINEAR_ONE = 65535;
// OKLab's lightness of white, in the units of every distance.
inline constexpr int LAB_ONE = 1024;
// The weight of a and b against L, in sixteenths: under diffusion, and
// without dithering.
inline constexpr int DITHERED_CHROMA = 13;
inline constexpr int PLAIN_CHROMA = 14;

// A colour in the weighted space: L, a, b in LAB_ONE units.
using Lab = std::array<std::int16_t, 3>;

// One weighting of the space: its weight of a and b, and what the screen
// shows for each colour code in it, with its squared length.
struct ColourSpace {
    int chroma = 16;
    std::array<Lab, CODE_COUNT> screen;
    std::array<std::int64_t, CODE_COUNT> squared;
    // The same as doubles, component by component (which hold them
    // exactly), for searches over every code in vector registers.
    struct Columns {
        alignas(32) std::array<double, CODE_COUNT> lightness, a, b, squared;
    } columns;
};

struct PerceptualTables {
    // The linear light of each 8-bit sRGB value, and of each screen level.
    std::array<std::uint16_t, 256> linearOfByte;
    std::array<std::uint16_t, LEVEL_COUNT> linearOfLevel;
    // The level nearest (in sRGB values) to linear light v, by v >> 4.
    std::array<std::uint8_t, (LINEAR_ONE >> 4) + 1> levelOfLinear;
    // The cube root with its straight foot, f(i / LINEAR_ONE) * LINEAR_ONE.
    std::array<std::uint16_t, LINEAR_ONE + 1> cubeRoot;
    // Its slope at i << 4, in 4096ths.
    std::array<std::uint16_t, (LINEAR_ONE >> 4) + 1> cubeRootSlope;
    ColourSpace dithered;  // DITHERED_CHROMA
    ColourSpace plain;     // PLAIN_CHROMA
};

// Built as the program starts; never changes afterwards.
extern const PerceptualTables PERCEPTUAL;

// The colour of linear red, green and blue (each 0 to LINEAR_ONE), with a
// and b weighted `chroma` sixteenths.
inline Lab labOfLinear(const PerceptualTables& t, int chroma, int red, int green, int blue) {
    // Linear sRGB to the cone responses (rows of 16384ths, each summing to
    // 16384, so that white stays white).
    const int l = (6754 * red + 8787 * green + 843 * blue + 8192) >> 14;
    const int m = (3472 * red + 11152 * green + 1760 * blue + 8192) >> 14;
    const int s = (1447 * red + 4616 * green + 10321 * blue + 8192) >> 14;
    const std::int64_t lc = t.cubeRoot[static_cast<std::size_t>(l)];
    const std::int64_t mc = t.cubeRoot[static_cast<std::size_t>(m)];
    const std::int64_t sc = t.cubeRoot[static_cast<std::size_t>(s)];
    // Their roots to L, a, b (rows of 16384ths; a's and b's sum to 0, so
    // greys have none), then to LAB_ONE units: 16384 * LINEAR_ONE / LAB_ONE
    // is 2^20 to within 0.002 %.
    const std::int64_t L = 3448 * lc + 13003 * mc - 67 * sc;
    const std::int64_t a = 32408 * lc - 39790 * mc + 7382 * sc;
    const std::int64_t b = 424 * lc + 12825 * mc - 13249 * sc;
    return {static_cast<std::int16_t>((L + (1 << 19)) >> 20),
            static_cast<std::int16_t>((a * chroma + (1 << 23)) >> 24),
            static_cast<std::int16_t>((b * chroma + (1 << 23)) >> 24)};
}

// Eight colours at once, each exactly as labOfLinear gives it, in 32-bit
// lanes (vector registers on every target); red, green and blue given and
// the colours written one after another. The cone responses and L are
// below 2^31; a and b lie within about 4 * 10^8 for every colour of the
// cube (their sums are taken modulo 2^32, which gives them exactly), and
// (x * chroma + 2^23) >> 24 is taken in two steps of 12 bits, which gives
// the same integer without 64-bit lanes.
using LinearLanes = std::int32_t __attribute__((vector_size(32)));
inline constexpr int LINEAR_LANES = 8;

[[gnu::always_inline]] inline void labsOfLinear(const PerceptualTables& t, int chroma,
                                                const LinearLanes& red, const LinearLanes& green,
                                                const LinearLanes& blue, Lab* out) {
    using Unsigned = std::uint32_t __attribute__((vector_size(32)));
    const LinearLanes l = (6754 * red + 8787 * green + 843 * blue + 8192) >> 14;
    const LinearLanes m = (3472 * red + 11152 * green + 1760 * blue + 8192) >> 14;
    const LinearLanes s = (1447 * red + 4616 * green + 10321 * blue + 8192) >> 14;
    Unsigned lc = {}, mc = {}, sc = {};
    for (int i = 0; i < LINEAR_LANES; ++i) {
        lc[i] = t.cubeRoot[static_cast<std::size_t>(l[i])];
        mc[i] = t.cubeRoot[static_cast<std::size_t>(m[i])];
        sc[i] = t.cubeRoot[static_cast<std::size_t>(s[i])];
    }
    const LinearLanes L = (LinearLanes)(3448 * lc + 13003 * mc - 67 * sc);
    const LinearLanes a = (LinearLanes)(32408 * lc - 39790 * mc + 7382 * sc);
    const LinearLanes b = (LinearLanes)(424 * lc + 12825 * mc - 13249 * sc);
    // (x * chroma + 2^23) >> 24 as
    // ((x >> 12) * chroma + ((x & 4095) * chroma + 2^23 >> 12)) >> 12.
    const LinearLanes lightness = (L + (1 << 19)) >> 20;
    const LinearLanes greenRed = ((a >> 12) * chroma + (((a & 4095) * chroma + (1 << 23)) >> 12)) >> 12;
    const LinearLanes blueYellow =
        ((b >> 12) * chroma + (((b & 4095) * chroma + (1 << 23)) >> 12)) >> 12;
    for (int i = 0; i < LINEAR_LANES; ++i) {
        out[i] = {static_cast<std::int16_t>(lightness[i]), static_cast<std::int16_t>(greenRed[i]),
                  static_cast<std::int16_t>(blueYellow[i])};
    }
}

}  // namespace linpal7::fidelity
