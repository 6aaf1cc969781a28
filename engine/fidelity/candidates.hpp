// The two moves both palette choices are made of: trying candidate colours
// for a slot, and refining chosen colours towards the pixels they serve.
#pragma once

#include "engine/fidelity/fidelity_state.hpp"

namespace linpal7::fidelity {

struct Candidate {
    ColourCode code = NO_COLOUR;
    std::int64_t gain = 0;  // how much the total error falls
};

// Of the codes of the CANDIDATE_CELLS cells with the largest error, the one
// that lowers the total of min(error[k], its error on k) most, skipping codes
// the palette already shows in a slot other than `replacing`.
Candidate bestCandidate(const LineCells& cells, const std::array<std::int64_t, CODE_COUNT>& error,
                        const Palette& palette, int replacing);

// Rounds of: assign every cell to its nearest slot of `usable`, then move the
// colour of each slot in `movable` to the best code for the cells it serves
// (unless another slot shows that code). Stops early when nothing moves.
// Leaves the final assignment in `assignment`.
void refineColours(const LineCells& cells, Palette& palette, SlotMask movable, SlotMask usable,
                   int rounds, Assignment& assignment);

}  // namespace linpal7::fidelity
