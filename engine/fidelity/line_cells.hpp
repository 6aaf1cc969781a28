// Grouping a line's pixels by nearest colour code, and the errors of
// showing them in a palette.
#pragma once

#include <algorithm>

#include "engine/fidelity/fidelity_state.hpp"

namespace linpal7::fidelity {

// The level nearest to every 8-bit value, 0 to 7, and to any value.
extern const std::array<std::uint8_t, 256> NEAREST_LEVEL;
inline int nearestLevel(int value) {
    return NEAREST_LEVEL[static_cast<std::size_t>(std::clamp(value, 0, 255))];
}
// The level nearest (in sRGB values) to a linear-light one.
inline int nearestLevelOfLinear(int linear) {
    return PERCEPTUAL.levelOfLinear[static_cast<std::size_t>(linear >> 4)];
}

// A line of the photo as the engine aims at it, in `space`.
void photoLine(std::span<const std::uint8_t, BITMAP_ROW_BYTES> row, const ColourSpace& space,
               TargetLine& line);

// Empties cells (and resets its code index).
void clearCells(LineCells& cells);
// Adds a line's pixels to cells, each counted `weight` times.
void addLineToCells(const TargetLine& line, LineCells& cells, int weight = 1);

// Squared distance of showing every pixel of cell k in colour c.
inline std::int64_t cellError(const LineCells& cells, int k, ColourCode c) {
    const Lab& v = cells.space->screen[c];
    const auto& s = cells.sum[k];
    return cells.squares[k] -
           2 * (std::int64_t{s[0]} * v[0] + std::int64_t{s[1]} * v[1] + std::int64_t{s[2]} * v[2]) +
           std::int64_t{cells.pixels[k]} * cells.space->squared[c];
}

// The colour code that serves a group of pixels best: the one nearest to
// their mean (the first of equals); with `greys`, the nearest grey. Pixels
// between two greys can be nearer to a tinted colour of their lightness
// than to either grey (see LineCells::tintedGreys).
ColourCode bestCodeFor(const ColourSpace& space, const std::array<std::int64_t, 3>& sum,
                       std::int64_t pixels, bool greys = false);

// Codes from one grey to the next: 0, 73, 146, ... 511.
inline constexpr int GREY_STEP = 1 + LEVEL_COUNT + LEVEL_COUNT * LEVEL_COUNT;
constexpr bool isGrey(ColourCode c) {
    return c % GREY_STEP == 0;
}

// Assigns every cell to its nearest and second nearest slot of `usable`
// (at least one slot), filling assignment.
void assignCells(const LineCells& cells, const Palette& palette, SlotMask usable,
                 Assignment& assignment);

// The same after slot `slot` alone changed: its colour (or whether it is
// usable) is new, every other slot's is as `assignment` was made with. Only
// the cells that held that slot are looked at afresh.
void reassignSlot(const LineCells& cells, const Palette& palette, SlotMask usable, int slot,
                  Assignment& assignment);

// How much the total grows for each usable slot if it were taken away.
std::array<std::int64_t, SLOT_COUNT> removalCosts(const LineCells& cells,
                                                  const Assignment& assignment);

}  // namespace linpal7::fidelity
