// Without dithering, every pixel shows the nearest colour its line holds,
// so the error of a picture is the sum, over the pixels, of each one's
// distance to that colour. A slot's colour, once a record brings it in (or
// the opening palette holds it), stays for every line until the slot's
// next record: the line that chose it chose it for itself and the next,
// but the colour serves the pixels of all the lines it is held for. This
// moves each held colour to the code that serves all of them best, then
// maps every line again, as Lloyd's algorithm does: the records keep their
// slots and lines, only their colours change.
#pragma once

#include "engine/fidelity/fidelity_state.hpp"

namespace linpal7::fidelity {

// Rounds over one field of `fieldLines` lines: `source` every photo line
// (field f's line j is source[2j + f]) in `space`; `records` the slots each
// line's records change (slot 0 for none); `linePalette` and `slots` the
// plan, both refined in place. Each line may then show every slot but the
// ones the next line's records change.
void refineHeldColours(const std::array<TargetLine, SCREEN_LINES>& source, int f, int fieldLines,
                       const ColourSpace& space,
                       const std::array<LineRecords, FIELD_LINES>& records,
                       std::array<Palette, FIELD_LINES>& linePalette,
                       std::array<std::array<std::uint8_t, LINE_PIXELS>, FIELD_LINES>& slots,
                       int rounds);

}  // namespace linpal7::fidelity
