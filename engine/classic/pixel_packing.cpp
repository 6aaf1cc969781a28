#include "engine/classic/pixel_packing.hpp"

namespace linpal7 {

void packLine(const LineState& state, FieldBuffers& buffers) {
    // Slot per code: the first in-use slot holding it (filled from the last
    // slot down, so the first wins), slot 0 for a code in none.
    std::array<std::uint8_t, CODE_COUNT> slotOf{};
    for (int s = SLOT_COUNT - 1; s >= 0; --s) {
        if (state.slots.inUse[s] == 1 && state.slots.colour[s] >= 0) {
            slotOf[state.slots.colour[s]] = static_cast<std::uint8_t>(s);
        }
    }
    const auto out = buffers.appendLine();
    for (int x = 0; x < LINE_PIXELS; x += 2)
        out[x / 2] = packPixelPair(slotOf[state.mapped[x]], slotOf[state.mapped[x + 1]]);
}

}  // namespace linpal7
