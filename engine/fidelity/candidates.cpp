#include "engine/fidelity/candidates.hpp"

#include <algorithm>

#include "engine/fidelity/line_cells.hpp"

namespace linpal7::fidelity {

Candidate bestCandidate(const LineCells& cells, const std::array<std::int64_t, CODE_COUNT>& error,
                        const Palette& palette, int replacing) {
    // The cells served worst, largest error first; ties by cell order, so
    // that every run picks the same.
    std::array<std::int16_t, CODE_COUNT> order;
    for (int k = 0; k < cells.count; ++k)
        order[k] = static_cast<std::int16_t>(k);
    const int tried = std::min(cells.count, CANDIDATE_CELLS);
    std::partial_sort(
        order.begin(), order.begin() + tried, order.begin() + cells.count,
        [&](int a, int b) { return error[a] != error[b] ? error[a] > error[b] : a < b; });

    std::int64_t before = 0;
    for (int k = 0; k < cells.count; ++k)
        before += error[k];

    Candidate best;
    for (int i = 0; i < tried; ++i) {
        const ColourCode c = cells.code[order[i]];
        bool shown = false;
        for (int s = 0; s < SLOT_COUNT; ++s)
            shown = shown || (s != replacing && palette[s] == c);
        if (shown) continue;
        std::int64_t after = 0;
        for (int k = 0; k < cells.count; ++k)
            after += std::min(error[k], cellError(cells, k, c));
        if (before - after > best.gain) best = {c, before - after};
    }
    return best;
}

void refineColours(const LineCells& cells, Palette& palette, SlotMask movable, SlotMask usable,
                   int rounds, Assignment& assignment) {
    assignCells(cells, palette, usable, assignment);
    for (int round = 0; round < rounds; ++round) {
        std::array<std::array<std::int64_t, 3>, SLOT_COUNT> sum{};
        std::array<std::int64_t, SLOT_COUNT> pixels{};
        SlotMask tinted = 0;  // slots that serve pixels of some colour
        for (int k = 0; k < cells.count; ++k) {
            const int s = assignment.best[k];
            for (int i = 0; i < 3; ++i)
                sum[s][i] += cells.sum[k][i];
            pixels[s] += cells.pixels[k];
            if (!isGrey(cells.code[k])) tinted |= static_cast<SlotMask>(1u << s);
        }
        int moved[SLOT_COUNT];
        int movedCount = 0;
        for (int s = 0; s < SLOT_COUNT; ++s) {
            if (!hasSlot(movable, s) || pixels[s] == 0) continue;
            const bool greys = !cells.tintedGreys && !hasSlot(tinted, s);
            const ColourCode c = bestCodeFor(*cells.space, sum[s], pixels[s], greys);
            if (c == palette[s] || std::find(palette.begin(), palette.end(), c) != palette.end()) {
                continue;
            }
            palette[s] = c;
            moved[movedCount++] = s;
        }
        if (movedCount == 0) break;
        // A few moved colours: only the cells they touch are looked at again.
        if (movedCount <= NEW_COLOURS) {
            for (int i = 0; i < movedCount; ++i)
                reassignSlot(cells, palette, usable, moved[i], assignment);
        } else {
            assignCells(cells, palette, usable, assignment);
        }
    }
}

}  // namespace linpal7::fidelity
