#include "engine/fidelity/pixel_mapping.hpp"

#include <algorithm>
#include <cstring>

#include "engine/fidelity/line_cells.hpp"
#include "engine/fidelity/wide_paths.hpp"

namespace linpal7::fidelity {

namespace {

// The carried error is linear light times 2^ERROR_SHIFT (kernel weights
// are 32ths, the strength STRENGTH_ONE-ths).
constexpr int ERROR_SHIFT = 12;

// How the error of a pixel is passed on, in 32ths of it at full strength:
// along the line as Floyd and Steinberg pass it, and half of what they pass
// to the next line, to the field's next line behind, under and ahead. A
// line's sixteen colours often cannot show what the error asks for; the
// full error then piles up into blotches that differ from field to field,
// and half of it down was measured to flicker least for the closest
// picture.
constexpr int ALONG = 14, BEHIND = 3, UNDER = 5, AHEAD = 1;
// In the photo's shadows the error left behind is the light itself: there
// it all goes on, the part not passed down passed along the line instead,
// so that a dark patch keeps its mean light (passed down, the whole error
// piles up into blotches; kept back, a shadow that lies between black and
// the first level the line has is shown black). The photo's luminance in
// linear light: below SHADOW_START (its sRGB 16) all goes on, from
// SHADOW_END (its sRGB 40) the part is dropped as in the light.
constexpr int KEPT_ALONG = 32 - BEHIND - UNDER - AHEAD;
constexpr int SHADOW_START = 341, SHADOW_END = 1380;
// Where the photo is flat the part dropped in the light goes down instead,
// as Floyd and Steinberg pass it: a flat area a few values above one of the
// screen's levels is a sparse dither of that level and the next, and with
// half of the error dropped the error never grew enough to ask for the next
// (no line took that colour, and a grey of 40 showed as the level 36, 77
// as 73, 185 as 182). Flat is flatAlongLine's; a photo's colour that is one
// of the screen's asks for no dither, and there the error is let go as in
// the light. Passed along the line instead, as in the shadows, it streaked
// flat areas of colours the line cannot show (butteraugli 1.15 to 1.38
// times fs-512's on one photo).
// The error passed on keeps its lightness and ERROR_CHROMA 16ths of the
// rest, which calms the coloured noise between the fields.
constexpr int ERROR_CHROMA = 13;
// A line's colours are chosen for the photo's line plus PALETTE_CARRY times
// the error carried down to it, and that error once more up to
// CARRY_LIMIT of linear light: the error along the line spreads what the
// pixels ask for further than the carried error alone shows, so colours
// chosen a little beyond it serve the dither better (photos and a hue ramp
// measured 2 and 8 % closer); where the error is large (noise, colours
// the line cannot show at all), more of it would only chase it.
constexpr int PALETTE_CARRY = 2;
constexpr int CARRY_LIMIT = 3000;

// Eight lanes of floats or of 32-bit integers: a distance loop written in
// them runs in vector registers on every target (two SSE2 registers, one
// AVX2 register, or WebAssembly's), without hoping for the vectoriser.
using Floats8 = float __attribute__((vector_size(32)));
using Ints8 = std::int32_t __attribute__((vector_size(32)));
// A pixel's blue, green and red (and a lane that rides along unused).
using Ints4 = std::int32_t __attribute__((vector_size(16)));
constexpr int LANES = 8;
constexpr int CHOICE_VECTORS = SLOT_COUNT / LANES;
static_assert(SLOT_COUNT == 2 * LANES && SLOT_COUNT == 16, "a place takes the low four bits");

// The allowed slots with a colour, their colours component by component
// over all 16 places so that the distance loop has a fixed length and runs
// in vector registers, and their linear light. Places past `count` hold a
// colour too far away to be chosen.
struct Choices {
    int count = 0;
    int slot[SLOT_COUNT];
    // As floats, which hold every squared distance of two colours exactly
    // (below 2^24), so the search is exact and the same everywhere.
    Floats8 lightness[CHOICE_VECTORS];
    Floats8 a[CHOICE_VECTORS];
    Floats8 b[CHOICE_VECTORS];
    Ints4 linear[SLOT_COUNT];  // blue, green, red, 0
};
// Far enough that its distance to any colour is larger than that of any two
// colours, near enough that (distance << 4 | place) stays below 2^31.
constexpr float FAR_AWAY = 4 * LAB_ONE;

Choices choicesOf(const Palette& palette, SlotMask allowed, const ColourSpace& space) {
    Choices c;
    for (int i = 0; i < SLOT_COUNT; ++i) {
        c.slot[i] = 0;
        c.lightness[i / LANES][i % LANES] = c.a[i / LANES][i % LANES] = c.b[i / LANES][i % LANES] =
            FAR_AWAY;
    }
    for (int s = 0; s < SLOT_COUNT; ++s) {
        if (!hasSlot(allowed, s) || palette[s] < 0) continue;
        const ColourCode code = palette[s];
        const Lab& v = space.screen[code];
        const int vector = c.count / LANES, lane = c.count % LANES;
        c.slot[c.count] = s;
        c.lightness[vector][lane] = v[0];
        c.a[vector][lane] = v[1];
        c.b[vector][lane] = v[2];
        c.linear[c.count] = Ints4{PERCEPTUAL.linearOfLevel[blueOf(code)],
                                  PERCEPTUAL.linearOfLevel[greenOf(code)],
                                  PERCEPTUAL.linearOfLevel[redOf(code)], 0};
        ++c.count;
    }
    return c;
}

// x becomes the lower of x and y, lane by lane (by reference: a vector
// passed by value would be passed differently by the two builds).
inline void keepLower(Ints8& x, const Ints8& y) {
    x = x < y ? x : y;
}

// Index into `choices` of the colour nearest to `lab`; the first of equals,
// so that ties always go the same way. Each distance (an integer, exact as a
// float and as an int) carries its place in its low four bits, so that the
// lowest of the sixteen is the nearest and, among equals, the first.
inline int nearest(const Choices& choices, const Lab& lab) {
    const float l = lab[0], a = lab[1], b = lab[2];
    const Floats8 ls = {l, l, l, l, l, l, l, l};
    const Floats8 as = {a, a, a, a, a, a, a, a};
    const Floats8 bs = {b, b, b, b, b, b, b, b};
    Ints8 key[CHOICE_VECTORS];
    for (int v = 0; v < CHOICE_VECTORS; ++v) {
        const Floats8 dl = ls - choices.lightness[v], da = as - choices.a[v], db = bs - choices.b[v];
        const Floats8 distance = dl * dl + da * da + db * db;
        const Ints8 place = {LANES * v,     LANES * v + 1, LANES * v + 2, LANES * v + 3,
                             LANES * v + 4, LANES * v + 5, LANES * v + 6, LANES * v + 7};
        key[v] = __builtin_convertvector(distance, Ints8) << 4 | place;
    }
    Ints8 k = key[0];
    keepLower(k, key[1]);
    keepLower(k, __builtin_shufflevector(k, k, 4, 5, 6, 7, 0, 1, 2, 3));
    keepLower(k, __builtin_shufflevector(k, k, 2, 3, 0, 1, 2, 3, 0, 1));
    keepLower(k, __builtin_shufflevector(k, k, 1, 0, 1, 0, 1, 0, 1, 0));
    return k[0] & (SLOT_COUNT - 1);
}

// Carried error in linear light, rounded to the nearest.
inline int carriedError(std::int32_t error) {
    return (error + (1 << (ERROR_SHIFT - 1))) >> ERROR_SHIFT;
}

}  // namespace

void flatAlongLine(std::span<const std::uint8_t, BITMAP_ROW_BYTES> row,
                   std::array<bool, LINE_PIXELS>& flat) {
    // The steps between neighbours counted from the line's start: a pixel
    // is flat where none lies within FLAT_REACH of it.
    std::array<int, LINE_PIXELS> stepsBefore;
    stepsBefore[0] = 0;
    for (int x = 1; x < LINE_PIXELS; ++x) {
        const int n = 3 * x;
        const bool step = row[n] != row[n - 3] || row[n + 1] != row[n - 2] || row[n + 2] != row[n - 1];
        stepsBefore[x] = stepsBefore[x - 1] + (step ? 1 : 0);
    }
    for (int x = 0; x < LINE_PIXELS; ++x) {
        const int first = std::max(x + 1 - FLAT_REACH, 1), last = std::min(x + FLAT_REACH, LINE_PIXELS - 1);
        flat[x] = stepsBefore[last] == stepsBefore[first - 1];
    }
}

SlotMask mapNearest(const TargetLine& target, const Palette& palette, SlotMask allowed,
                    const ColourSpace& space, std::array<std::uint8_t, LINE_PIXELS>& slots) {
    const Choices choices = choicesOf(palette, allowed, space);
    SlotMask shown = 0;
    for (int x = 0; x < LINE_PIXELS; ++x) {
        const int i = nearest(choices, target.lab[x]);
        slots[x] = static_cast<std::uint8_t>(choices.slot[i]);
        shown |= static_cast<SlotMask>(1u << choices.slot[i]);
    }
    return shown;
}

static_assert(LINE_PIXELS % LINEAR_LANES == 0, "a line is whole vectors of colours");

LINPAL7_WIDE_PATHS
void diffusedTarget(std::span<const std::uint8_t, BITMAP_ROW_BYTES> row,
                    const FieldDiffusion& diffusion, TargetLine& target) {
    const auto& linear = PERCEPTUAL.linearOfByte;
    // Component by component first (a loop the vector registers take), then
    // pixel by pixel.
    alignas(32) std::array<std::int32_t, BITMAP_ROW_BYTES> want;
    for (std::size_t j = 0; j < BITMAP_ROW_BYTES; ++j)
        want[j] = linear[row[j]];
    for (std::size_t j = 0; j < BITMAP_ROW_BYTES; ++j) {
        const int carried = carriedError(diffusion.below[3 + j]);
        const int error = PALETTE_CARRY * carried + std::clamp(carried, -CARRY_LIMIT, CARRY_LIMIT);
        want[j] = std::clamp(want[j] + error, 0, LINEAR_ONE);
    }
    for (int x = 0; x < LINE_PIXELS; x += LINEAR_LANES) {
        LinearLanes red, green, blue;
        for (int i = 0; i < LINEAR_LANES; ++i) {
            const int* w = &want[static_cast<std::size_t>(3 * (x + i))];
            blue[i] = w[0];
            green[i] = w[1];
            red[i] = w[2];
        }
        labsOfLinear(PERCEPTUAL, DITHERED_CHROMA, red, green, blue,
                     &target.lab[static_cast<std::size_t>(x)]);
    }
    for (int x = 0; x < LINE_PIXELS; ++x) {
        const int* w = &want[static_cast<std::size_t>(3 * x)];
        target.code[x] = codeOf(nearestLevelOfLinear(w[0]), nearestLevelOfLinear(w[1]),
                                nearestLevelOfLinear(w[2]));
    }
}

LINPAL7_WIDE_PATHS
SlotMask mapDiffused(std::span<const std::uint8_t, BITMAP_ROW_BYTES> row, const Palette& palette,
                     SlotMask allowed, int strength, FieldDiffusion& diffusion,
                     std::array<std::uint8_t, LINE_PIXELS>& slots, TargetLine* wants) {
    const Choices choices = choicesOf(palette, allowed, PERCEPTUAL.dithered);
    const auto& linear = PERCEPTUAL.linearOfByte;
    // The photo's light round each pixel (5 pixels across, the edge pixel
    // again past the ends): a shadow is an area, not a dark pixel among
    // light ones. From it, how much of each pixel's error goes on along the
    // line. Where the photo is flat, what the shadows do not pass along
    // goes down besides, in 16ths of what goes down elsewhere (`more`).
    std::array<int, LINE_PIXELS> along;
    std::array<int, LINE_PIXELS> more;
    std::array<bool, LINE_PIXELS> flat;
    flatAlongLine(row, flat);
    for (int x = 0; x < LINE_PIXELS; ++x) {
        bool shown = true;
        for (int i = 0; i < 3; ++i)
            shown = shown && levelTo8Bit(nearestLevel(row[3 * x + i])) == row[3 * x + i];
        flat[x] = flat[x] && !shown;
    }
    {
        std::array<int, LINE_PIXELS> light;
        for (int x = 0; x < LINE_PIXELS; ++x) {
            const int n = 3 * x;
            light[x] = 74 * linear[row[n]] + 732 * linear[row[n + 1]] + 218 * linear[row[n + 2]];
        }
        auto lightAt = [&](int x) {
            return light[static_cast<std::size_t>(std::clamp(x, 0, LINE_PIXELS - 1))];
        };
        std::array<int, LINE_PIXELS> around;
        int sum = 0;
        for (int dx = -2; dx <= 2; ++dx)
            sum += lightAt(dx);
        for (int x = 0; x < LINE_PIXELS; ++x) {
            around[x] = sum / 5 >> 10;
            sum += lightAt(x + 3) - lightAt(x - 2);
        }
        // Times the strength, which every part passed on is.
        for (int x = 0; x < LINE_PIXELS; ++x) {
            const int kept = ALONG + (KEPT_ALONG - ALONG) *
                                         std::clamp(SHADOW_END - around[x], 0, SHADOW_END - SHADOW_START) /
                                         (SHADOW_END - SHADOW_START);
            along[x] = kept * strength;
            more[x] = flat[x] ? 16 * (KEPT_ALONG - kept) / (KEPT_ALONG - ALONG) : 0;
        }
    }
    // The error from the field's line above is read at each pixel just
    // before the error for the line below is written over it, one pixel
    // behind: diffusion.below serves as both. The error along the line is
    // carried in `ahead` from pixel to pixel; what the line below gets at
    // the pixels round the one in hand waits in `under` and `next`, each a
    // pixel's three components in one vector; its fourth lane, nought,
    // lands on the first component of the pixel in hand, read already and
    // written again one pixel on (or, at the end, after the line).
    auto& below = diffusion.below;
    int ahead[3] = {0, 0, 0};
    Ints4 under = {0, 0, 0, 0}, next = {0, 0, 0, 0};
    SlotMask shown = 0;
    for (int x = 0; x < LINE_PIXELS; ++x) {
        const int at = 3 * (x + 1);
        int want[3];
        for (int i = 0; i < 3; ++i) {
            // Within the range as a rule: one test for both ends.
            want[i] = linear[row[3 * x + i]] + carriedError(below[at + i] + ahead[i]);
            if (static_cast<unsigned>(want[i]) > LINEAR_ONE) [[unlikely]]
                want[i] = want[i] < 0 ? 0 : LINEAR_ONE;
        }
        const Lab lab = labOfLinear(PERCEPTUAL, DITHERED_CHROMA, want[2], want[1], want[0]);
        const int c = nearest(choices, lab);
        if (wants != nullptr) {
            wants->lab[x] = lab;
            wants->code[x] = codeOf(nearestLevelOfLinear(want[0]), nearestLevelOfLinear(want[1]),
                                    nearestLevelOfLinear(want[2]));
        }
        const int slot = choices.slot[c];
        slots[x] = static_cast<std::uint8_t>(slot);
        shown |= static_cast<SlotMask>(1u << slot);
        int error[3];
        for (int i = 0; i < 3; ++i)
            error[i] = want[i] - choices.linear[c][i];
        // Its lightness (Rec. 709 luminance, in 1024ths) kept whole, the
        // colour around it in part: 16ths of the luminance plus
        // ERROR_CHROMA 16ths of the rest.
        const int luminance = (74 * error[0] + 732 * error[1] + 218 * error[2]) >> 10;
        const int light = luminance * (16 - ERROR_CHROMA);
        Ints4 part;
        for (int i = 0; i < 3; ++i) {
            part[i] = (error[i] * ERROR_CHROMA + light) / 16;
            ahead[i] = along[x] * part[i];
        }
        part[3] = 0;
        const Ints4 e = part * strength;
        Ints4 behind = e * BEHIND, down = e * UNDER, diagonal = e * AHEAD;
        if (more[x] != 0) {
            behind += behind / 16 * more[x];
            down += down / 16 * more[x];
            diagonal += diagonal / 16 * more[x];
        }
        const Ints4 done = under + behind;
        std::memcpy(&below[static_cast<std::size_t>(at - 3)], &done, sizeof done);
        under = next + down;
        next = diagonal;
    }
    for (int i = 0; i < 3; ++i) {
        below[3 * LINE_PIXELS + i] = under[i];
        below[3 * (LINE_PIXELS + 1) + i] = next[i];
    }
    return shown;
}

void packSlots(const std::array<std::uint8_t, LINE_PIXELS>& slots, FieldBuffers& buffers) {
    const auto out = buffers.appendLine();
    for (int x = 0; x < LINE_PIXELS; x += 2)
        out[x / 2] = packPixelPair(slots[x], slots[x + 1]);
}

}  // namespace linpal7::fidelity
