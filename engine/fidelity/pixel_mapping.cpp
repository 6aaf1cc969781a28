#include "engine/fidelity/pixel_mapping.hpp"

#include <algorithm>
#include <limits>

#include "engine/fidelity/line_cells.hpp"

namespace linpal7::fidelity {

namespace {

// The allowed slots with a colour and their shown values, component by
// component over all 16 places so that the distance loop has a fixed length
// and runs in vector registers. Places past `count` hold a colour too far
// away to be chosen.
struct Choices {
    int count = 0;
    int slot[SLOT_COUNT];
    // As floats, which hold every sum of three squares of byte differences
    // exactly (below 2^24), so the search is exact and the same everywhere.
    alignas(16) float blue[SLOT_COUNT];
    alignas(16) float green[SLOT_COUNT];
    alignas(16) float red[SLOT_COUNT];
};
constexpr float FAR_AWAY = 2048;  // 3 * (2048 + 255)^2 is still below 2^24

Choices choicesOf(const Palette& palette, SlotMask allowed) {
    Choices c;
    for (int i = 0; i < SLOT_COUNT; ++i) {
        c.slot[i] = 0;
        c.blue[i] = c.green[i] = c.red[i] = FAR_AWAY;
    }
    for (int s = 0; s < SLOT_COUNT; ++s) {
        if (!hasSlot(allowed, s) || palette[s] < 0) continue;
        const auto& v = shownColours().bgr[palette[s]];
        c.slot[c.count] = s;
        c.blue[c.count] = static_cast<float>(v[0]);
        c.green[c.count] = static_cast<float>(v[1]);
        c.red[c.count] = static_cast<float>(v[2]);
        ++c.count;
    }
    return c;
}

// Index into `choices` of the colour nearest to (b, g, r); the first of
// equals, so that ties always go the same way.
inline int nearest(const Choices& choices, int b, int g, int r) {
    alignas(16) float distance[SLOT_COUNT];
    const auto fb = static_cast<float>(b), fg = static_cast<float>(g), fr = static_cast<float>(r);
    for (int i = 0; i < SLOT_COUNT; ++i) {
        const float db = fb - choices.blue[i], dg = fg - choices.green[i], dr = fr - choices.red[i];
        distance[i] = db * db + dg * dg + dr * dr;
    }
    int best = 0;
    for (int i = 1; i < SLOT_COUNT; ++i)
        best = distance[i] < distance[best] ? i : best;
    return best;
}

constexpr int ERROR_ONE = 16;  // diffusion weights are sixteenths

}  // namespace

SlotMask mapNearest(std::span<const std::uint8_t, BITMAP_ROW_BYTES> target, const Palette& palette,
                    SlotMask allowed, std::array<std::uint8_t, LINE_PIXELS>& slots) {
    const Choices choices = choicesOf(palette, allowed);
    SlotMask shown = 0;
    for (int x = 0; x < LINE_PIXELS; ++x) {
        const int i = nearest(choices, target[3 * x], target[3 * x + 1], target[3 * x + 2]);
        slots[x] = static_cast<std::uint8_t>(choices.slot[i]);
        shown |= static_cast<SlotMask>(1u << choices.slot[i]);
    }
    return shown;
}

void diffusedTarget(std::span<const std::uint8_t, BITMAP_ROW_BYTES> row, const FidelityState& state,
                    TargetRow& target) {
    for (int x = 0; x < LINE_PIXELS; ++x) {
        for (int i = 0; i < 3; ++i) {
            const int carried = state.errorBelow[3 * (x + 1) + i];
            const int v = (ERROR_ONE * row[3 * x + i] + carried + ERROR_ONE / 2) / ERROR_ONE;
            target[3 * x + i] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
        }
    }
}

SlotMask mapDiffused(std::span<const std::uint8_t, BITMAP_ROW_BYTES> row, int y,
                     const Palette& palette, SlotMask allowed, FidelityState& state) {
    const Choices choices = choicesOf(palette, allowed);
    // The line's own running error starts as what the line above left it;
    // the line below starts from nothing.
    auto& here = state.errorHere;
    auto& below = state.errorBelow;
    here = below;
    below.fill(0);
    const bool leftToRight = y % 2 == 0;
    const int step = leftToRight ? 1 : -1;
    SlotMask shown = 0;
    for (int n = 0; n < LINE_PIXELS; ++n) {
        const int x = leftToRight ? n : LINE_PIXELS - 1 - n;
        const int at = 3 * (x + 1);
        int want[3];
        for (int i = 0; i < 3; ++i) {
            // Rounded to the nearest unit; a negative sum clamps to 0
            // whichever way the division rounds it.
            const int v = ERROR_ONE * row[3 * x + i] + here[at + i] + ERROR_ONE / 2;
            want[i] = std::clamp(v / ERROR_ONE, 0, 255);
        }
        const int c = nearest(choices, want[0], want[1], want[2]);
        state.slots[x] = static_cast<std::uint8_t>(choices.slot[c]);
        shown |= static_cast<SlotMask>(1u << choices.slot[c]);
        for (int i = 0; i < 3; ++i) {
            const int level = static_cast<int>(i == 0   ? choices.blue[c]
                                               : i == 1 ? choices.green[c]
                                                        : choices.red[c]);
            const int e = want[i] - level;
            here[at + 3 * step + i] += 7 * e;
            below[at - 3 * step + i] += 3 * e;
            below[at + i] += 5 * e;
            below[at + 3 * step + i] += 1 * e;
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
