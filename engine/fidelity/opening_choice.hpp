// The palette of a field's first two lines: all 16 slots chosen afresh.
#pragma once

#include "engine/fidelity/fidelity_state.hpp"

namespace linpal7::fidelity {

// Chooses the palette for the cells of the field's lines 0 and 1: black in
// slot 0 (the border shows it), then one colour at a time the code that
// lowers the error most, then rounds that move each colour to the best code
// for the pixels it serves. Slots no colour is worth stay NO_COLOUR.
void chooseOpeningPalette(const LineCells& cells, Palette& palette, Assignment& assignment);

}  // namespace linpal7::fidelity
