// The palette of a field's first line, chosen from scratch.
#pragma once

#include "engine/classic/line_state.hpp"

namespace linpal7 {

// Sets state.slots and state.mapped from the line's census: black in slot 0
// and at most OPENING_COLOUR_LIMIT colours in all, merging when the line has
// more. Writes nothing to the palette stream: the field's first palette in
// the file is the second line's.
void buildOpeningPalette(LineState& state);

}  // namespace linpal7
