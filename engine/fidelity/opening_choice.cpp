#include "engine/fidelity/opening_choice.hpp"

#include <algorithm>

#include "engine/fidelity/candidates.hpp"
#include "engine/fidelity/line_cells.hpp"

namespace linpal7::fidelity {

void chooseOpeningPalette(const LineCells& cells, Palette& palette, Assignment& assignment) {
    palette.fill(NO_COLOUR);
    palette[0] = 0;
    SlotMask used = 1;
    std::array<std::int64_t, CODE_COUNT> error{};
    for (int k = 0; k < cells.count; ++k)
        error[k] = cellError(cells, k, 0);

    for (int s = 1; s < SLOT_COUNT; ++s) {
        const Candidate pick = bestCandidate(cells, error, palette, -1);
        if (pick.gain <= 0) break;
        palette[s] = pick.code;
        used |= static_cast<SlotMask>(1u << s);
        for (int k = 0; k < cells.count; ++k)
            error[k] = std::min(error[k], cellError(cells, k, pick.code));
    }
    refineColours(cells, palette, static_cast<SlotMask>(used & ~1u), ALL_SLOTS, OPENING_ROUNDS,
                  assignment);
}

}  // namespace linpal7::fidelity
