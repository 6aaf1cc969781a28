#include "engine/fidelity/line_choice.hpp"

#include <bit>
#include <limits>

#include "engine/fidelity/candidates.hpp"
#include "engine/fidelity/line_cells.hpp"

namespace linpal7::fidelity {

namespace {

SlotMask slotsWithColour(const Palette& palette) {
    SlotMask mask = 0;
    for (int s = 0; s < SLOT_COUNT; ++s) {
        if (palette[s] >= 0) mask |= static_cast<SlotMask>(1u << s);
    }
    return mask;
}

}  // namespace

void chooseLineColours(const LineCells& cells, const LineCells& next, SlotMask changeable,
                       Palette& palette, Assignment& assignment, Assignment& nextAssignment,
                       std::array<ChangeRecord, KIV_RECORDS_PER_LINE>& records) {
    changeable &= static_cast<SlotMask>(~1u);  // black stays in slot 0
    SlotMask changed = 0;
    std::array<std::int64_t, CODE_COUNT> error{};
    assignCells(cells, palette, slotsWithColour(palette), assignment);
    for (int n = 0; n < NEW_COLOURS && changeable != 0; ++n) {
        const auto cost = removalCosts(cells, assignment);
        // Give up the changeable slot whose colour the line misses least.
        int slot = -1;
        for (int s = 0; s < SLOT_COUNT; ++s) {
            if (!hasSlot(changeable, s)) continue;
            const std::int64_t c = palette[s] < 0 ? -1 : cost[s];
            if (slot < 0 || c < (palette[slot] < 0 ? -1 : cost[slot])) slot = s;
        }
        for (int k = 0; k < cells.count; ++k) {
            error[k] =
                assignment.best[k] == slot ? assignment.secondError[k] : assignment.bestError[k];
        }
        const std::int64_t lost = palette[slot] < 0 ? 0 : cost[slot];
        const Candidate pick = bestCandidate(cells, error, palette, slot);
        if (pick.gain <= lost) break;
        palette[slot] = pick.code;
        reassignSlot(cells, palette, slotsWithColour(palette), slot, assignment);
        changeable &= static_cast<SlotMask>(~(1u << slot));
        changed |= static_cast<SlotMask>(1u << slot);
    }
    if (changed != 0) {
        refineColours(cells, palette, changed, slotsWithColour(palette), REFINE_ROUNDS, assignment);
    }
    // A record this line does not need brings in, where this line shows
    // nothing, a colour for the field's next line: where a picture starts
    // under a black bar or a sharp edge, that line then has four new
    // colours instead of two.
    while (std::popcount(changed) < NEW_COLOURS && next.count > 0) {
        const auto cost = removalCosts(cells, assignment);
        int slot = -1;
        for (int s = 1; s < SLOT_COUNT && slot < 0; ++s) {
            if (hasSlot(changeable, s) && (palette[s] < 0 || cost[s] == 0)) slot = s;
        }
        if (slot < 0) break;
        const SlotMask others = static_cast<SlotMask>(slotsWithColour(palette) & ~(1u << slot));
        assignCells(next, palette, others, nextAssignment);
        std::array<std::int64_t, CODE_COUNT> nextError{};
        for (int k = 0; k < next.count; ++k)
            nextError[k] = nextAssignment.bestError[k];
        const Candidate pick = bestCandidate(next, nextError, palette, slot);
        if (pick.gain <= 0) break;
        palette[slot] = pick.code;
        reassignSlot(cells, palette, slotsWithColour(palette), slot, assignment);
        changeable &= static_cast<SlotMask>(~(1u << slot));
        changed |= static_cast<SlotMask>(1u << slot);
    }
    std::size_t r = 0;
    for (int s = 0; s < SLOT_COUNT; ++s) {
        if (hasSlot(changed, s)) records[r++] = {s, palette[s]};
    }
    while (r < records.size())
        records[r++] = {0, 0};
}

SlotMask chooseShownSlots(const LineCells& cells, const LineCells& next, const Palette& palette,
                          Assignment& assignment, Assignment& nextAssignment) {
    SlotMask shown = slotsWithColour(palette);
    int dark = 0;
    for (int s = 1; s < SLOT_COUNT; ++s)
        dark += hasSlot(shown, s) ? 0 : 1;
    std::array<std::int64_t, CODE_COUNT> nextError{};
    bool nextAssigned = false;
    assignCells(cells, palette, shown, assignment);
    for (; dark < DARK_SLOTS; ++dark) {
        const auto cost = removalCosts(cells, assignment);
        int slot = -1;
        for (int s = 1; s < SLOT_COUNT; ++s) {
            if (hasSlot(shown, s) && (slot < 0 || cost[s] < cost[slot])) slot = s;
        }
        // A slot is darkened only if a new colour there would serve the next
        // line more than the slot serves this one.
        if (next.count == 0) break;
        const SlotMask without = static_cast<SlotMask>(shown & ~(1u << slot));
        if (nextAssigned) {
            reassignSlot(next, palette, without, slot, nextAssignment);
        } else {
            assignCells(next, palette, without, nextAssignment);
            nextAssigned = true;
        }
        for (int k = 0; k < next.count; ++k)
            nextError[k] = nextAssignment.bestError[k];
        if (bestCandidate(next, nextError, palette, slot).gain <= cost[slot]) break;
        shown = without;
        reassignSlot(cells, palette, shown, slot, assignment);
    }
    return shown;
}

}  // namespace linpal7::fidelity
