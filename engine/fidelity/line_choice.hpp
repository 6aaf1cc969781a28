// A later line's palette: which new colours it brings in, and which slots it
// leaves dark for the next line.
#pragma once

#include "engine/fidelity/fidelity_state.hpp"

namespace linpal7::fidelity {

// Brings up to NEW_COLOURS colours into slots of `changeable` (slots the
// previous line does not show; never slot 0), each where it lowers the
// line's error most, then refines them; a record left over brings in the
// colour that lowers the error of the field's next line (`next`, may be
// empty) most, into a slot this line does not use. Writes the line's two
// records: the changes, then fillers that rewrite black into slot 0, which
// changes nothing.
void chooseLineColours(const LineCells& cells, const LineCells& next, SlotMask changeable,
                       Palette& palette, Assignment& assignment, Assignment& nextAssignment,
                       std::array<ChangeRecord, KIV_RECORDS_PER_LINE>& records);

// The slots the line may show: all but DARK_SLOTS of slots 1-15 (empty slots
// count as dark), the ones whose loss costs least on this line and on the
// next (`next`, may be empty), so that the next line can refill them.
SlotMask chooseShownSlots(const LineCells& cells, const LineCells& next, const Palette& palette,
                          Assignment& assignment, Assignment& nextAssignment);

}  // namespace linpal7::fidelity
