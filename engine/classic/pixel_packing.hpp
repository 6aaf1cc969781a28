// Last stage of every line: slot numbers, two pixels per byte.
#pragma once

#include "engine/classic/line_state.hpp"
#include "formats/kiv_container.hpp"

namespace linpal7 {

// Appends the line's 256 bytes to the pixel plane: each pixel becomes the
// first in-use slot of state.slots that holds its mapped colour (slot 0 if
// none does), the left pixel of each pair in the high nibble.
void packLine(const LineState& state, FieldBuffers& buffers);

}  // namespace linpal7
