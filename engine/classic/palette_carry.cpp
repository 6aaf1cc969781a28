#include "engine/classic/palette_carry.hpp"

#include <algorithm>

#include "engine/classic/colour_merge.hpp"

namespace linpal7 {

namespace {

// First slot with the given flag in `flags`, or -1.
int firstSlotWith(const std::array<std::uint8_t, SLOT_COUNT>& flags, std::uint8_t flag) {
    for (int s = 0; s < SLOT_COUNT; ++s) {
        if (flags[s] == flag) return s;
    }
    return -1;
}

// Keeps, in frequency order, the line's colours that stand in an in-use slot
// of the previous line, in that same slot; returns how many. A code-to-slot
// table, filled from the last slot down, gives the first in-use slot that
// holds a colour at once.
int keepColours(LineState& state) {
    CodeSlots previousSlotOf;
    previousSlotOf.fill(NO_SLOT);
    for (int s = SLOT_COUNT - 1; s >= 0; --s) {
        if (state.slots.inUse[s] != 0 && state.slots.colour[s] >= 0) {
            previousSlotOf[state.slots.colour[s]] = static_cast<std::int8_t>(s);
        }
    }
    const LineCensus& census = state.census;
    int m = 0;
    for (int i = 0; i < census.n && m < KEEP_LIMIT; ++i) {
        const ColourCode c = census.frequencyList[i];
        const int s = previousSlotOf[c];
        if (s != NO_SLOT) {
            state.candidates[m++] = c;
            state.newSlots.inUse[s] = 1;
            state.newSlots.colour[s] = c;
            state.newSlotOf[c] = static_cast<std::int8_t>(s);
        }
    }
    return m;
}

// Appends the line's other colours after the m kept ones; returns the count.
// The kept colours are exactly those with a slot in the new palette so far.
int addOtherColours(LineState& state, int m) {
    const LineCensus& census = state.census;
    int count = m;
    for (int i = 0; i < census.n; ++i) {
        const ColourCode c = census.frequencyList[i];
        if (state.newSlotOf[c] == NO_SLOT) state.candidates[count++] = c;
    }
    return count;
}

// Maps every pixel to its representative and gives each representative not
// yet in the new palette the first slot that is still free. Slots go to the
// colours in the order their first pixels stand from the left, so walking
// the line's codes in order of first appearance hands them out exactly as a
// walk over all pixels would.
Result mapPixels(LineState& state) {
    SlotTable& current = state.slots;
    SlotTable& next = state.newSlots;
    const LineCensus& census = state.census;
    for (int i = 0; i < census.distinct; ++i) {
        const ColourCode c = state.remap.entry[census.appearanceOrder[i]];
        if (state.newSlotOf[c] != NO_SLOT) continue;
        const int s = firstSlotWith(current.inUse, 0);
        if (s < 0) return {Outcome::noSlotForColour};
        next.colour[s] = c;
        next.inUse[s] = 1;
        state.newSlotOf[c] = static_cast<std::int8_t>(s);
        // Taken for this line: no later colour may take it, and it counts as
        // changed when the records are written.
        current.colour[s] = NO_COLOUR;
        current.inUse[s] = 1;
    }
    for (int x = 0; x < LINE_PIXELS; ++x)
        state.mapped[x] = state.remap.entry[state.quantised[x]];
    return {};
}

Result emitPaletteData(int y, const LineState& state, FieldBuffers& buffers) {
    const SlotTable& current = state.slots;
    const SlotTable& next = state.newSlots;
    if (isFieldSecondLine(y)) {
        // The whole palette, which the screen shows on the field's first line
        // too. A slot this line leaves unused gets the first line's colour,
        // so that the first line shows exactly its own colours; this line
        // shows none of those slots, and the next line's records may take
        // them as free as before. Slots neither line uses stay white.
        Palette palette;
        for (int s = 0; s < SLOT_COUNT; ++s) {
            palette[s] = next.inUse[s] != 0      ? next.colour[s]
                         : current.inUse[s] != 0 ? current.colour[s]
                                                 : NO_COLOUR;
        }
        buffers.appendPalette(palette);
        return {};
    }
    int records = 0;
    for (int s = 0; s < SLOT_COUNT && records < CHANGES_PER_LINE; ++s) {
        if (next.inUse[s] != 0 && current.colour[s] != next.colour[s]) {
            buffers.appendChangeRecord(s, next.colour[s]);
            ++records;
        }
    }
    // The stream holds exactly two records per line: pad with a rewrite of a
    // slot that neither this line nor the previous one shows.
    while (records < CHANGES_PER_LINE) {
        const int s = firstSlotWith(current.inUse, 0);
        if (s < 0) return {Outcome::noSlotForFiller};
        buffers.appendChangeRecord(s, next.colour[s]);
        ++records;
    }
    return {};
}

}  // namespace

Result carryPalette(int y, LineState& state, FieldBuffers& buffers) {
    state.newSlots.colour.fill(NO_COLOUR);
    state.newSlots.inUse.fill(0);
    state.newSlotOf.fill(NO_SLOT);

    const int m = keepColours(state);
    const int candidateCount = addOtherColours(state, m);

    // New colours may only go into slots the previous line left free. That is
    // two on every line but a field's second, whose opening palette may have
    // used 15 slots when the merge folded black into another colour.
    const int freeSlots = static_cast<int>(
        std::count(state.slots.inUse.begin(), state.slots.inUse.end(), std::uint8_t{0}));
    const int limit = std::min(CHANGES_PER_LINE, freeSlots);

    setIdentityForLine(state.remap, state.census);
    if (candidateCount - m >= limit + 1) {
        mergeColours(state.candidates, candidateCount, carryOverMerge(m, limit),
                     state.census.histogram, state.remap, state.merge);
    }

    if (Result stop = mapPixels(state); !stop.ok()) return stop;
    if (Result stop = emitPaletteData(y, state, buffers); !stop.ok()) {
        return stop;
    }
    state.slots = state.newSlots;
    return {};
}

}  // namespace linpal7
