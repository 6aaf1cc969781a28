// Grouping a line's pixels by nearest colour code, and the errors of
// showing them in a palette.
#pragma once

#include "engine/fidelity/fidelity_state.hpp"

namespace linpal7::fidelity {

// The level nearest to an 8-bit value, 0 to 7.
int nearestLevel(int value);

// Empties cells (and resets its code index).
void clearCells(LineCells& cells);
// Adds a line's pixels to cells.
void addRowToCells(std::span<const std::uint8_t, BITMAP_ROW_BYTES> row, LineCells& cells);

// Squared error of showing every pixel of cell k in colour c.
inline std::int64_t cellError(const LineCells& cells, int k, ColourCode c) {
    const auto& v = shownColours().bgr[c];
    const auto& s = cells.sum[k];
    return cells.squares[k] -
           2 * (std::int64_t{s[0]} * v[0] + std::int64_t{s[1]} * v[1] + std::int64_t{s[2]} * v[2]) +
           std::int64_t{cells.pixels[k]} * shownColours().squaredLength[c];
}

// The colour code that serves a group of pixels best: per component the
// shown level nearest to their mean.
ColourCode bestCodeFor(const std::array<std::int64_t, 3>& sum, std::int64_t pixels);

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
