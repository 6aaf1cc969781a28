// First stage of every line: round each pixel to a colour code and count them.
#pragma once

#include <cstdint>
#include <span>

#include "engine/classic/line_state.hpp"
#include "formats/bitmap_reader.hpp"

namespace linpal7 {

// Fills state.quantised and state.census from the row of display line y.
//
// Each component keeps its top three bits, except that pixels where x + y
// is odd round instead: a component whose dropped five bits are 16 or
// more goes one level up, except from the top level. The alternation on a
// checkerboard makes flat areas between two levels read as the mean of both.
void readLineCensus(std::span<const std::uint8_t, BITMAP_ROW_BYTES> row, int y, LineState& state);

}  // namespace linpal7
