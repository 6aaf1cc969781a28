#include "engine/fidelity/pixel_mapping.hpp"

#include <algorithm>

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
// as 73, 185 as 182). Flat is no step in any component between neighbours
// over FLAT_REACH pixels either side (with 4, small flat runs in textured
// photos took it too and flickered more); a photo's colour that is one of
// the screen's asks for no dither, and there the error is let go as in the
// light. Passed
// along the line instead, as in the shadows, it streaked flat areas of
// colours the line cannot show (butteraugli 1.15 to 1.38 times fs-512's on
// one photo).
constexpr int FLAT_REACH = 12;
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

// The allowed slots with a colour, their colours component by component
// over all 16 places so that the distance loop has a fixed length and runs
// in vector registers, and their linear light. Places past `count` hold a
// colour too far away to be chosen.
struct Choices {
    int count = 0;
    int slot[SLOT_COUNT];
    // As floats, which hold every squared distance of two colours exactly
    // (below 2^24), so the search is exact and the same everywhere.
    alignas(16) float lightness[SLOT_COUNT];
    alignas(16) float a[SLOT_COUNT];
    alignas(16) float b[SLOT_COUNT];
    int linear[SLOT_COUNT][3];  // blue, green, red
};
constexpr float FAR_AWAY = 8 * LAB_ONE;

Choices choicesOf(const Palette& palette, SlotMask allowed, const ColourSpace& space) {
    Choices c;
    for (int i = 0; i < SLOT_COUNT; ++i) {
        c.slot[i] = 0;
        c.lightness[i] = c.a[i] = c.b[i] = FAR_AWAY;
    }
    for (int s = 0; s < SLOT_COUNT; ++s) {
        if (!hasSlot(allowed, s) || palette[s] < 0) continue;
        const ColourCode code = palette[s];
        const Lab& v = space.screen[code];
        c.slot[c.count] = s;
        c.lightness[c.count] = v[0];
        c.a[c.count] = v[1];
        c.b[c.count] = v[2];
        c.linear[c.count][0] = PERCEPTUAL.linearOfLevel[blueOf(code)];
        c.linear[c.count][1] = PERCEPTUAL.linearOfLevel[greenOf(code)];
        c.linear[c.count][2] = PERCEPTUAL.linearOfLevel[redOf(code)];
        ++c.count;
    }
    return c;
}

// Index into `choices` of the colour nearest to `lab`; the first of equals,
// so that ties always go the same way.
inline int nearest(const Choices& choices, const Lab& lab) {
    alignas(16) float distance[SLOT_COUNT];
    const float l = lab[0], a = lab[1], b = lab[2];
    for (int i = 0; i < SLOT_COUNT; ++i) {
        const float dl = l - choices.lightness[i], da = a - choices.a[i], db = b - choices.b[i];
        distance[i] = dl * dl + da * da + db * db;
    }
    int best = 0;
    for (int i = 1; i < SLOT_COUNT; ++i)
        best = distance[i] < distance[best] ? i : best;
    return best;
}

// Carried error in linear light, rounded to the nearest.
inline int carriedError(std::int32_t error) {
    return (error + (1 << (ERROR_SHIFT - 1))) >> ERROR_SHIFT;
}

}  // namespace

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

void diffusedTarget(std::span<const std::uint8_t, BITMAP_ROW_BYTES> row,
                    const FieldDiffusion& diffusion, TargetLine& target) {
    const auto& linear = PERCEPTUAL.linearOfByte;
    for (int x = 0; x < LINE_PIXELS; ++x) {
        int want[3];
        for (int i = 0; i < 3; ++i) {
            const int carried = carriedError(diffusion.below[3 * (x + 1) + i]);
            const int error = PALETTE_CARRY * carried + std::clamp(carried, -CARRY_LIMIT, CARRY_LIMIT);
            want[i] = std::clamp(linear[row[3 * x + i]] + error, 0, LINEAR_ONE);
        }
        target.lab[x] = labOfLinear(PERCEPTUAL, DITHERED_CHROMA, want[2], want[1], want[0]);
        target.code[x] = codeOf(nearestLevelOfLinear(want[0]), nearestLevelOfLinear(want[1]),
                                nearestLevelOfLinear(want[2]));
    }
}

LINPAL7_WIDE_PATHS
SlotMask mapDiffused(std::span<const std::uint8_t, BITMAP_ROW_BYTES> row, const Palette& palette,
                     SlotMask allowed, int strength, FieldDiffusion& diffusion,
                     std::array<std::uint8_t, LINE_PIXELS>& slots, TargetLine* wants) {
    const Choices choices = choicesOf(palette, allowed, PERCEPTUAL.dithered);
    const auto& linear = PERCEPTUAL.linearOfByte;
    // The line's own running error starts as what the line above left it;
    // the line below starts from nothing.
    auto& here = diffusion.here;
    auto& below = diffusion.below;
    here = below;
    below.fill(0);
    // The photo's light round each pixel (5 pixels across, the edge pixel
    // again past the ends): a shadow is an area, not a dark pixel among
    // light ones.
    std::array<int, LINE_PIXELS> around;
    std::array<bool, LINE_PIXELS> flat;
    {
        auto stepAt = [&](int x) {
            const int n = 3 * std::clamp(x, 1, LINE_PIXELS - 1);
            int step = 0;
            for (int i = 0; i < 3; ++i)
                step = std::max(step, std::abs(row[n + i] - row[n - 3 + i]));
            return step;
        };
        for (int x = 0; x < LINE_PIXELS; ++x) {
            int most = 0;
            for (int dx = 1 - FLAT_REACH; dx <= FLAT_REACH; ++dx)
                most = std::max(most, stepAt(x + dx));
            bool shown = true;
            for (int i = 0; i < 3; ++i)
                shown = shown && levelTo8Bit(nearestLevel(row[3 * x + i])) == row[3 * x + i];
            flat[x] = most == 0 && !shown;
        }
    }
    {
        auto lightAt = [&](int x) {
            const int n = 3 * std::clamp(x, 0, LINE_PIXELS - 1);
            return 74 * linear[row[n]] + 732 * linear[row[n + 1]] + 218 * linear[row[n + 2]];
        };
        int sum = 0;
        for (int dx = -2; dx <= 2; ++dx)
            sum += lightAt(dx);
        for (int x = 0; x < LINE_PIXELS; ++x) {
            around[x] = sum / 5 >> 10;
            sum += lightAt(x + 3) - lightAt(x - 2);
        }
    }
    SlotMask shown = 0;
    for (int x = 0; x < LINE_PIXELS; ++x) {
        const int at = 3 * (x + 1);
        int want[3];
        for (int i = 0; i < 3; ++i)
            want[i] = std::clamp(linear[row[3 * x + i]] + carriedError(here[at + i]), 0, LINEAR_ONE);
        const Lab lab = labOfLinear(PERCEPTUAL, DITHERED_CHROMA, want[2], want[1], want[0]);
        const int c = nearest(choices, lab);
        if (wants != nullptr) {
            wants->lab[x] = lab;
            wants->code[x] = codeOf(nearestLevelOfLinear(want[0]), nearestLevelOfLinear(want[1]),
                                    nearestLevelOfLinear(want[2]));
        }
        slots[x] = static_cast<std::uint8_t>(choices.slot[c]);
        shown |= static_cast<SlotMask>(1u << choices.slot[c]);
        int error[3];
        for (int i = 0; i < 3; ++i)
            error[i] = want[i] - choices.linear[c][i];
        // Its lightness (Rec. 709 luminance, in 1024ths) kept whole, the
        // colour around it in part.
        const int luminance = (74 * error[0] + 732 * error[1] + 218 * error[2]) >> 10;
        const int photoLight = around[x];
        const int along = ALONG + (KEPT_ALONG - ALONG) *
                                      std::clamp(SHADOW_END - photoLight, 0, SHADOW_END - SHADOW_START) /
                                      (SHADOW_END - SHADOW_START);
        // Where the photo is flat, what the shadows do not pass along goes
        // down besides, in 16ths of what goes down elsewhere.
        const int more = flat[x] ? 16 * (KEPT_ALONG - along) / (KEPT_ALONG - ALONG) : 0;
        for (int i = 0; i < 3; ++i) {
            const int e =
                (luminance * 16 + (error[i] - luminance) * ERROR_CHROMA) / 16 * strength;
            here[at + 3 + i] += along * e;
            below[at - 3 + i] += BEHIND * e + BEHIND * e / 16 * more;
            below[at + i] += UNDER * e + UNDER * e / 16 * more;
            below[at + 3 + i] += AHEAD * e + AHEAD * e / 16 * more;
        }
    }
    return shown;
}

void packSlots(const std::array<std::uint8_t, LINE_PIXELS>& slots, FieldBuffers& buffers) {
    const auto out = buffers.appendLine();
    for (int x = 0; x < LINE_PIXELS; x += 2)
        out[x / 2] = packPixelPair(slots[x], slots[x + 1]);
}

}  // namespace linpal7::fidelity
