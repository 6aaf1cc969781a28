#include "engine/classic/opening_palette.hpp"

#include <algorithm>

#include "engine/classic/colour_merge.hpp"

namespace linpal7 {

void buildOpeningPalette(LineState& state) {
    SlotTable& slots = state.slots;
    LineCensus& census = state.census;
    slots.colour.fill(0);
    slots.inUse.fill(0);

    if (census.n <= OPENING_COLOUR_LIMIT) {
        // Few enough colours: every pixel keeps its own, in frequency order.
        state.mapped = state.quantised;
        for (int s = 0; s < census.n; ++s) {
            slots.colour[s] = census.frequencyList[s];
            slots.inUse[s] = 1;
        }
        return;
    }

    setIdentityForLine(state.remap, census);
    mergeColours(census.frequencyList, census.n, openingMerge(), census.histogram, state.remap,
                 state.merge);

    // Black keeps slot 0 even if the merge folded it away, so that slot 0 is
    // black through the whole field; the representatives follow in the order
    // they first appear from the left.
    slots.colour[0] = 0;
    slots.inUse[0] = 1;
    int next = 1;
    for (int x = 0; x < LINE_PIXELS; ++x) {
        const ColourCode c = state.remap.entry[state.quantised[x]];
        int s = 0;
        while (s < next && slots.colour[s] != c)
            ++s;
        if (s == next) {
            slots.colour[next] = c;
            slots.inUse[next] = 1;
            ++next;
        }
        state.mapped[x] = c;
    }
}

}  // namespace linpal7
