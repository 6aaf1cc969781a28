// One line of the picture through the whole engine.
#pragma once

#include <span>

#include "engine/classic/line_census.hpp"
#include "engine/classic/line_state.hpp"
#include "formats/kiv_container.hpp"

namespace linpal7 {

// Converts display line y (counted from the top of the picture) from its
// bitmap row: census, then the opening palette on the field's first line
// (y < 2) or the carry-over on every later one, then packing. Appends the
// line's palette data and pixels to the field's buffers.
// An internal check that a valid run never trips ends the line:
// Outcome::noSlotForColour or Outcome::noSlotForFiller.
Result convertLine(int y, std::span<const std::uint8_t, BITMAP_ROW_BYTES> row, LineState& state,
                   FieldBuffers& buffers);

}  // namespace linpal7
