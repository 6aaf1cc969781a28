// The palette of every later line of a field, carried over from the line before.
#pragma once

#include "engine/classic/line_state.hpp"
#include "formats/kiv_container.hpp"

namespace linpal7 {

// For display line y (y >= 2): keeps up to KEEP_LIMIT of the previous line's
// colours in their slots, folds the line's other colours down to the number
// of new ones it may bring in, gives those slots the previous line left free,
// maps every pixel, and appends the line's palette data to the stream: the
// whole palette on the field's second line, two change records later.
// On return state.slots is this line's palette.
// An internal check that a valid run never trips stops it:
// Outcome::noSlotForColour or Outcome::noSlotForFiller.
Result carryPalette(int y, LineState& state, FieldBuffers& buffers);

}  // namespace linpal7
